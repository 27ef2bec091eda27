// The whole of an input file in memory, read through its descriptor: a named
// file, or standard input for "-".
#ifndef GRIDIMAGE_TOOL_INPUT_FILE_H
#define GRIDIMAGE_TOOL_INPUT_FILE_H

#include <cstddef>
#include <string>

namespace gridimage_tool {

// An input opened for reading: fd is standard input for "-". name is what
// messages call it ("standard input" for "-").
class Input_file {
 public:
  Input_file() = default;
  Input_file(const Input_file &) = delete;
  Input_file &operator=(const Input_file &) = delete;
  ~Input_file();

  // Opens path; false after saying why in error() ("gridimage: PATH: ..."). A
  // folder is refused here, not at its first read.
  bool open(const char *path);

  // Reads everything left into bytes (malloc'd, suitably aligned for
  // floats, released with the object); false after saying why in error().
  bool read_all();

  // Why the last call failed ("gridimage: NAME: ...\n"); nothing is printed.
  const std::string &error() const { return error_; }
  bool is_read() const { return read_; }

  int fd() const { return fd_; }
  const char *name() const { return name_.c_str(); }
  unsigned char *bytes() { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  std::string name_;
  int fd_ = -1;
  bool own_fd_ = false;
  unsigned char *bytes_ = nullptr;
  std::size_t size_ = 0;
  bool read_ = false;
  std::string error_;
};

// A descriptor that reads the size bytes at bytes from their start (a file
// in memory), for readers that read descriptors; -1 after saying why. The
// caller closes it.
int memory_file(const unsigned char *bytes, std::size_t size, const char *name,
                std::string *error);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_INPUT_FILE_H
