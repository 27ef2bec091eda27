/*
 * Opens a named file or borrows standard input, then gathers what is left on the descriptor into
 * one malloc'd buffer that the object owns. open must succeed before read_all, which reads from
 * the descriptor that open leaves in fd_. memory_file goes the other way, turning bytes in memory
 * into a descriptor whose closing falls to the caller. Failures are formatted into an error string
 * and reported by the return value.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "message.h"

namespace gridimage_tool {

namespace {

// The most an input may hold: a map of 2^31 - 1 bytes and a header.
constexpr std::size_t MAX_INPUT = std::size_t{2147483647};

}  // namespace

Input_file::~Input_file() {
  // Descriptor 0 is borrowed, so own_fd_ stays false for it and it is left open for the rest of
  // the process.
  if (own_fd_) ::close(fd_);
  std::free(bytes_);
}

bool Input_file::open(const char *path) {
  if (std::strcmp(path, "-") == 0) {
    name_ = "standard input";
    fd_ = 0;
    return true;
  }
  name_ = path;
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    fail(&error_, "gridimage: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  own_fd_ = true;
  struct stat st;
  // Opening a folder with O_RDONLY succeeds and a read would fail later, hence this test. The
  // descriptor is already owned here, so the destructor closes it.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    fail(&error_, "gridimage: %s: %s\n", path, std::strerror(EISDIR));
    return false;
  }
  return true;
}

bool Input_file::read_all() {
  struct stat st;
  std::size_t capacity = 64 * 1024;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte more than the file holds, so that its end shows at once.
    capacity = static_cast<unsigned long long>(st.st_size) < MAX_INPUT
                   ? static_cast<std::size_t>(st.st_size) + 1
                   : MAX_INPUT + 1;
  }
  unsigned char *bytes = static_cast<unsigned char *>(std::malloc(capacity));
  if (bytes == nullptr) {
    fail(&error_, "gridimage: %s: out of memory\n", name());
    return false;
  }
  std::size_t size = 0;
  for (;;) {
    // A full buffer does not mean the end was reached, so it grows and reads again. A pipe starts
    // at 65536 bytes and doubles up to 2^30, then goes to MAX_INPUT + 1 = 2^31. Filling that last
    // size proves the input too long, while exactly 2^31 - 1 bytes leave one byte free for the
    // read that returns 0.
    if (size == capacity) {
      if (capacity > MAX_INPUT) {
        std::free(bytes);
        fail(&error_,
             "gridimage: %s: more than %zu bytes, more than a map can hold\n",
             name(), MAX_INPUT);
        return false;
      }
      const std::size_t grown =
          capacity < MAX_INPUT / 2 + 1 ? 2 * capacity : MAX_INPUT + 1;
      unsigned char *more =
          static_cast<unsigned char *>(std::realloc(bytes, grown));
      // A failed realloc leaves the old block allocated, so it has to be freed here.
      if (more == nullptr) {
        std::free(bytes);
        fail(&error_, "gridimage: %s: out of memory\n", name());
        return false;
      }
      bytes = more;
      capacity = grown;
    }
    const ssize_t got = ::read(fd_, bytes + size, capacity - size);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      std::free(bytes);
      fail(&error_, "gridimage: %s: %s\n", name(), std::strerror(error));
      return false;
    }
    size += static_cast<std::size_t>(got);
  }
  // The earlier buffer goes only once the new one is complete, so a failed call leaves bytes() and
  // size() as they were.
  std::free(bytes_);
  bytes_ = bytes;
  size_ = size;
  read_ = true;
  return true;
}

int memory_file(const unsigned char *bytes, std::size_t size, const char *name,
                std::string *error) {
  const int fd = ::memfd_create("gridimage", MFD_CLOEXEC);
  if (fd < 0) {
    fail(error, "gridimage: %s: %s\n", name, std::strerror(errno));
    return -1;
  }
  // A write may take fewer bytes than asked, so the loop goes on from done. With size 0 it does
  // not run and the file stays empty.
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(error, "gridimage: %s: %s\n", name,
           n < 0 && errno == ENOMEM ? "out of memory" : std::strerror(errno));
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // Writing left the offset at the end, where a reader would see an empty file.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    fail(error, "gridimage: %s: %s\n", name, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace gridimage_tool
