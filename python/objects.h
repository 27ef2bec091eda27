// The Python objects the module's functions share: paths, shapes, and the
// float32 arrays they return.
#ifndef GRIDIMAGE_PYTHON_OBJECTS_H
#define GRIDIMAGE_PYTHON_OBJECTS_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "table_file.h"

namespace gridimage_python {

// A path as os.fspath gives it: its bytes in the file system's encoding,
// its text for messages, and the object for OSError's filename.
struct Path {
  std::string bytes;
  std::string name;
  pybind11::object object;
};

// str, bytes or os.PathLike; TypeError for anything else, ValueError for a
// path holding a NUL.
Path file_path(const pybind11::object &path);

// Raises OSError (FileNotFoundError and the like) for errno error_number.
[[noreturn]] void raise_os_error(int error_number, const Path &path);

// shape=None, (rows, columns), or one side -1 for "what the count gives":
// (rows, columns) with 0 for each side not given.
std::pair<std::size_t, std::size_t> shape_of(const char *function,
                                             const pybind11::object &shape);

// The float32 nearest a Python number (a map's values are floats, so only a
// float can equal one); TypeError naming function and argument otherwise.
float float32_of(const char *function, const char *argument,
                 const pybind11::object &number);

// A new float32 array of shape (rows, columns) over the values, which it
// takes over without a copy.
pybind11::object float32_array(Float_block block, std::size_t rows,
                               std::size_t columns);
pybind11::object float32_array(std::vector<float> values, std::size_t rows,
                               std::size_t columns);

// Registers the type that holds such values (the array's base).
void add_values_type(pybind11::module_ &m);

}  // namespace gridimage_python

#endif  // GRIDIMAGE_PYTHON_OBJECTS_H
