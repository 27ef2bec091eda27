#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "options.h"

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

// Writes all size bytes at data to fd, whatever each write(2) takes;
// false (errno set) on an error other than EINTR.
bool write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

Output_file::~Output_file() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

bool Output_file::fail_with_errno() {
  say("gridimage: %s: %s\n", name_.c_str(),
      errno == ENOMEM ? "out of memory" : std::strerror(errno));
  failed_ = true;
  return false;
}

bool Output_file::open(const char *name) {
  name_ = name;
  // A write past the file size limit then fails with EFBIG, which is
  // reported and cleaned up, instead of ending the process half done.
  std::signal(SIGXFSZ, SIG_IGN);
  if (name_ == "-") {
    name_ = "standard output";
    fd_ = 1;
    return true;
  }
  struct stat st;
  const bool exists = ::stat(name, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail_with_errno();
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or FIFO: renaming over it would replace the device itself.
    fd_ = ::open(name, O_WRONLY | O_CLOEXEC);
    own_fd_ = fd_ >= 0;
    return own_fd_ || fail_with_errno();
  }
  target_ = name_;
  if (exists) {
    // Through a symbolic link the file it names is replaced, not the link.
    char *real = ::realpath(name, nullptr);
    if (real == nullptr) return fail_with_errno();
    target_ = real;
    std::free(real);
  }
  // Named before it exists, so that nothing that can fail (or throw) lies
  // between making the file and knowing to remove it.
  temporary_ = folder_of(target_) + "/." + base_of(target_) + ".XXXXXX";
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temporary_.clear();
    return fail_with_errno();
  }
  own_fd_ = true;
  const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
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
  }
  committed_ = true;
  return true;
}

}  // namespace gridimage_tool
