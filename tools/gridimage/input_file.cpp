#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "options.h"

namespace gridimage_tool {

namespace {

// The most an input may hold: a map of 2^31 - 1 bytes and a header.
constexpr std::size_t MAX_INPUT = std::size_t{2147483647};

}  // namespace

Input_file::~Input_file() {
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
    say("gridimage: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  own_fd_ = true;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    say("gridimage: %s: %s\n", path, std::strerror(EISDIR));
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
    say("gridimage: %s: out of memory\n", name());
    return false;
  }
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      if (capacity > MAX_INPUT) {
        std::free(bytes);
        say("gridimage: %s: more than %zu bytes, more than a map can hold\n",
            name(), MAX_INPUT);
        return false;
      }
      const std::size_t grown =
          capacity < MAX_INPUT / 2 + 1 ? 2 * capacity : MAX_INPUT + 1;
      unsigned char *more =
          static_cast<unsigned char *>(std::realloc(bytes, grown));
      if (more == nullptr) {
        std::free(bytes);
        say("gridimage: %s: out of memory\n", name());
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
      say("gridimage: %s: %s\n", name(), std::strerror(error));
      return false;
    }
    size += static_cast<std::size_t>(got);
  }
  std::free(bytes_);
  bytes_ = bytes;
  size_ = size;
  return true;
}

}  // namespace gridimage_tool
