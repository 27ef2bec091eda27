// An output file that appears whole or not at all. The bytes go to a
// temporary file in the output's own folder, which is renamed over the
// output's name only once every byte has been written and the file closed;
// until then, and after any failure, an old file of that name stays exactly
// as it was. Standard output ("-"), a device or a FIFO cannot be replaced
// that way: those are written in place.
#ifndef GRIDIMAGE_OUTPUT_FILE_H
#define GRIDIMAGE_OUTPUT_FILE_H

#include <cstddef>
#include <string>

namespace gridimage_tool {

class Output_file {
 public:
  Output_file() = default;
  Output_file(const Output_file &) = delete;
  Output_file &operator=(const Output_file &) = delete;
  // Removes the temporary file unless commit succeeded.
  ~Output_file();

  // Gets ready to write name ("-": standard output). Returns false after
  // saying why on stderr ("gridimage: NAME: ...").
  bool open(const char *name);

  // Appends size bytes. Small pieces are gathered into a buffer first.
  // Returns false after saying why; every later call then fails silently.
  bool write(const void *data, std::size_t size);

  // Writes what is buffered, closes, and puts the file in place. Returns
  // false after saying why; the old file, if any, is then untouched.
  bool commit();

 private:
  bool flush();
  bool fail_with_errno();

  std::string name_;       // as given, for messages
  std::string target_;     // the path that is replaced
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
  bool own_fd_ = false;
  bool failed_ = false;
  bool committed_ = false;
  std::size_t used_ = 0;
  static constexpr std::size_t BUFFER = 64 * 1024;
  char buffer_[BUFFER];
};

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_OUTPUT_FILE_H
