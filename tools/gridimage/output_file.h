// An output file that appears whole or not at all. The bytes go to a
// temporary file in the output's own folder (a hidden name that fits the
// folder's longest name), which is renamed over the output's name only once
// every byte has been written and the file closed; until then, and after
// any failure, an old file of that name stays exactly as it was, and
// SIGINT, SIGTERM or SIGHUP remove the temporary file before they end the
// program. A symbolic link is followed to the file it names, which is made
// if it does not exist. An existing file keeps its mode (and its owner and
// group where the user may set them); one the user may not write is
// refused, as the shell would refuse it. Standard output ("-"), a name of
// one of the process's descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), a device or a FIFO cannot be replaced that way: those
// are written in place.
#ifndef GRIDIMAGE_OUTPUT_FILE_H
#define GRIDIMAGE_OUTPUT_FILE_H

#include <cstddef>
#include <string>

namespace gridimage_tool {

// Writes all size bytes at data to fd, whatever each write(2) takes;
// false (errno set) on an error other than EINTR.
bool write_all(int fd, const void *data, std::size_t size);

class Output_file {
 public:
  Output_file() = default;
  Output_file(const Output_file &) = delete;
  Output_file &operator=(const Output_file &) = delete;
  // Removes the temporary file unless commit succeeded.
  ~Output_file();

  // Gets ready to write name ("-": standard output). Each call returns
  // false after putting why in error() ("gridimage: NAME: ...\n"); nothing
  // is printed. A program that writes big files ignores SIGXFSZ, so that a
  // write past the size limit fails with EFBIG instead of ending it.
  bool open(const char *name);

  // Appends size bytes. Small pieces are gathered into a buffer first.
  // Returns false after saying why in error(); every later call then fails
  // silently.
  bool write(const void *data, std::size_t size);

  // Writes what is buffered, closes, and puts the file in place. Returns
  // false after saying why in error(); the old file, if any, is then untouched.
  bool commit();

  // The name messages give the output.
  const char *name() const { return name_.c_str(); }
  const std::string &error() const { return error_; }
  bool is_open() const { return fd_ >= 0 || committed_; }

 private:
  bool flush();
  bool fail_with_errno();

  std::string name_;       // as given, for messages
  std::string target_;     // the path that is replaced
  std::string temporary_;  // empty when writing in place
  std::string error_;
  int fd_ = -1;
  bool own_fd_ = false;
  bool failed_ = false;
  bool committed_ = false;
  int slot_ = -1;  // the temporary's hold against signals
  std::size_t used_ = 0;
  static constexpr std::size_t BUFFER = 64 * 1024;
  char buffer_[BUFFER];
};

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_OUTPUT_FILE_H
