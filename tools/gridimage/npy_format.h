// Maps as .npy files, numpy's own format (versions 1.0, 2.0 and 3.0): a
// magic string, a header that is a Python dict literal ({'descr': '<f4',
// 'fortran_order': False, 'shape': (ny, nx), }) and the array's bytes.
// Read: 2-D arrays of '<f4', '>f4', '<f8', '>f8' (as the float nearest each
// value; a double beyond the float range is refused), '<c8' or '>c8' (as
// magnitudes), in C or Fortran order; an object array, which would need a
// pickle, is refused and nothing of it is run or loaded. Written: version
// 1.0, C order, shape (ny, nx), f4 in this machine's byte order unless the
// request asks for another type or order.
#ifndef GRIDIMAGE_TOOL_NPY_FORMAT_H
#define GRIDIMAGE_TOOL_NPY_FORMAT_H

#include <cstddef>
#include <string>

#include "input_file.h"
#include "map.h"
#include "output_file.h"

namespace gridimage_tool {

bool looks_like_npy(const unsigned char *head, std::size_t size);

// Reads the .npy file of size bytes at bytes into map (name for messages).
bool read_npy(const char *name, const unsigned char *bytes, std::size_t size,
              Map *map, std::string *error);

bool read_npy_format(Input_file *in, const Shape_request &request, Map *map,
                     std::string *error);
bool write_npy_format(const char *name, const Map &map,
                      const Shape_request &request, Output_file *out,
                      std::string *error);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_NPY_FORMAT_H
