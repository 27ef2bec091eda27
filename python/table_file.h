// read_table's work, apart from Python: a text table read from a file by
// the exact reader (the same bits as fscanf("%f")) into a block of floats
// of the shape asked, or a failure that says what went wrong. Nothing here
// touches Python, so it runs without the GIL.
#ifndef GRIDIMAGE_PYTHON_TABLE_FILE_H
#define GRIDIMAGE_PYTHON_TABLE_FILE_H

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace gridimage_python {

struct Free_deleter {
  void operator()(float *p) const { std::free(p); }
};
using Float_block = std::unique_ptr<float, Free_deleter>;

struct Table_file {
  Float_block values;  // rows * columns floats, row 0 first
  std::size_t rows = 0;
  std::size_t columns = 0;
  // A failure: errno of the file system's error (OSError), or 0 and a
  // message (ValueError). On success both are empty.
  int error_number = 0;
  std::string message;
};

// Reads the table at path (named name in messages) as rows x columns
// values. Either side may be 0 (not given): with one given the count must be
// a whole number of its rows or columns; with neither, a square. A text
// that is not numbers and white space throws nothing: message says
// "NAME: line L, column C: not a number".
Table_file read_table_file(const char *path, const std::string &name,
                           std::size_t rows, std::size_t columns);

}  // namespace gridimage_python

#endif  // GRIDIMAGE_PYTHON_TABLE_FILE_H
