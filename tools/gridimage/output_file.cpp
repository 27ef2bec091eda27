#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "message.h"
#include "temporary_files.h"

namespace gridimage_tool {

namespace {

// The folder part of path, "." when it has none.
std::string folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets from open(2) with 0666: the umask can only be
// read by setting it.
mode_t new_file_mode() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

// The descriptor N when path names one of this process's own
// (/dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N, where /dev/stdout and
// /dev/stderr lead), else -1.
int own_descriptor(const std::string &path) {
  const std::string forms[] = {"/dev/fd/", "/proc/self/fd/",
                               "/proc/thread-self/fd/",
                               "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string &form : forms) {
    if (path.size() <= form.size() || path.compare(0, form.size(), form) != 0)
      continue;
    int fd = 0;
    const char *digits = path.c_str() + form.size();
    const std::from_chars_result r =
        std::from_chars(digits, path.c_str() + path.size(), fd);
    if (r.ec == std::errc() && *r.ptr == '\0' && fd >= 0) return fd;
  }
  return -1;
}

// A hidden name beside target that fits in the folder's longest name
// (NAME_MAX), whatever target's length: the base is cut short if need be.
std::string temporary_name(const std::string &target) {
  const std::string folder = folder_of(target);
  const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t room =
      static_cast<std::size_t>(most > 8 ? most : NAME_MAX) - 8;
  std::string base = base_of(target);
  if (base.size() > room) base.resize(room);
  return folder + "/." + base + ".XXXXXX";
}

}  // namespace

bool write_all(int fd, const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, p, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

Output_file::~Output_file() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
  release_temporary(slot_);
}

bool Output_file::fail_with_errno() {
  fail(&error_, "gridimage: %s: %s\n", name_.c_str(),
       errno == ENOMEM ? "out of memory" : std::strerror(errno));
  failed_ = true;
  return false;
}

bool Output_file::open(const char *name) {
  name_ = name;
  if (name_ == "-") {
    name_ = "standard output";
    fd_ = 1;
    return true;
  }
  // Symbolic links are followed here, one at a time, so that a link that
  // names no file yet makes the file it names, and a link to one of this
  // process's descriptors (/dev/stdout) is seen for what it is.
  std::string path = name_;
  struct stat st;
  bool exists = false;
  for (int links = 0;; ++links) {
    const int own = own_descriptor(path);
    if (own >= 0) {
      // Written in place through the descriptor itself: reopened, or
      // renamed over, a log that stdout appends to would be replaced.
      if (::fcntl(own, F_GETFL) < 0) return fail_with_errno();
      fd_ = own;
      return true;
    }
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail_with_errno();
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (links == 40) {
      errno = ELOOP;
      return fail_with_errno();
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return fail_with_errno();
    link.resize(static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : folder_of(path) + "/" + link;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail_with_errno();
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or FIFO: renaming over it would replace the device itself.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    own_fd_ = fd_ >= 0;
    return own_fd_ || fail_with_errno();
  }
  // A file the user may not write is not replaced either, as the shell's
  // > would not write it (root may write any).
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return fail_with_errno();
  target_ = path;
  // Named before it exists, so that nothing that can fail (or throw) lies
  // between making the file and knowing to remove it; and made with the
  // signals that remove it held off until it is held for them.
  temporary_ = temporary_name(target_);
  {
    Signals_blocked blocked;
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ >= 0) slot_ = hold_temporary(temporary_.c_str(), false);
  }
  if (fd_ < 0) {
    temporary_.clear();
    return fail_with_errno();
  }
  own_fd_ = true;
  const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
  // The owner and group stay where the user may keep them (root may); a
  // failure leaves the user's own.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
    [[maybe_unused]] const int ignored =
        ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
  }
  if (::fchmod(fd_, mode) != 0) return fail_with_errno();
  return true;
}

bool Output_file::flush() {
  const std::size_t size = used_;
  used_ = 0;
  return write_all(fd_, buffer_, size) || fail_with_errno();
}

bool Output_file::write(const void *data, std::size_t size) {
  if (failed_ || fd_ < 0) return false;
  const char *bytes = static_cast<const char *>(data);
  if (used_ + size <= BUFFER) {
    std::memcpy(buffer_ + used_, bytes, size);
    used_ += size;
    return true;
  }
  if (!flush()) return false;
  if (size < BUFFER) {
    std::memcpy(buffer_, bytes, size);
    used_ = size;
    return true;
  }
  return write_all(fd_, bytes, size) || fail_with_errno();
}

bool Output_file::commit() {
  if (failed_ || fd_ < 0) return false;
  if (!flush()) return false;
  if (own_fd_) {
    const int fd = fd_;
    fd_ = -1;
    own_fd_ = false;
    if (::close(fd) != 0) return fail_with_errno();
  }
  if (!temporary_.empty()) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
      return fail_with_errno();
    release_temporary(slot_);
    slot_ = -1;
  }
  committed_ = true;
  return true;
}

}  // namespace gridimage_tool
