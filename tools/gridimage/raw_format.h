// Raw maps: ny rows of nx elements, row 0 first, no header. The elements are
// 4-byte floats (f4), 8-byte doubles (f8) or the library's complex values,
// pairs of 4-byte floats (c8), in this machine's byte order unless asked
// for another. With no shape given, a size of n * n elements is n x n.
#ifndef GRIDIMAGE_TOOL_RAW_FORMAT_H
#define GRIDIMAGE_TOOL_RAW_FORMAT_H

#include <string>

#include "input_file.h"
#include "map.h"
#include "output_file.h"

namespace gridimage_tool {

// "f4", "f8", "c8"; and the kind info prints ("float", "double", "complex").
const char *type_name(Value_type type);
const char *kind_name(Value_type type);

// The shape of a raw file of size bytes under the request, or false saying
// why the size does not fit (and, for an 8-byte element size, both the
// readings that would fit).
bool raw_shape(const char *name, long long size, const Shape_request &request,
               int *nx, int *ny, std::string *error);

bool read_raw_format(Input_file *in, const Shape_request &request, Map *map,
                     std::string *error);
// Writes the values as the request's type (c8: each value the real part,
// imaginary 0) and byte order.
bool write_raw_format(const char *name, const Map &map,
                      const Shape_request &request, Output_file *out,
                      std::string *error);

// The same into an output already open.
bool write_raw_values(const Map &map, const Shape_request &request,
                      Output_file *out, std::string *error);

// Whether elements in this byte order must be reversed on this machine.
bool needs_swap(Byte_order order);

// Reverses each of count elements of width bytes (4 or 8) at data.
void swap_bytes(void *data, std::size_t count, int width);

// Reads the values of count elements of type at bytes (in this machine's
// order) into values as floats: f8 rounded to the nearest float, c8 as
// magnitudes (in double, so that no finite pair overflows). values may be
// bytes itself. False, saying why, on a finite double beyond the float
// range (index is the element).
bool to_floats(const void *bytes, std::size_t count, Value_type type,
               float *values, const char *name, std::string *error);

// Fills exactly size bytes at data from fd (at its position), or false
// saying why ("cannot read N bytes" when it ends early).
bool read_exactly(int fd, void *data, std::size_t size, const char *name,
                  std::string *error);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_RAW_FORMAT_H
