// Maps as text: numbers separated by white space, read exactly as the
// converter reads its tables (the same bits as fscanf("%f")), and written one
// image row a line, each value the shortest decimal that reads back to the
// same float.
#ifndef GRIDIMAGE_TOOL_TEXT_FORMAT_H
#define GRIDIMAGE_TOOL_TEXT_FORMAT_H

#include <cstddef>

#include "options.h"
#include "output_file.h"

namespace gridimage_tool {

// The numbers of a table, in the order they stand; values is malloc'd and
// released with the table.
struct Number_table {
  float *values = nullptr;
  std::size_t count = 0;  // all the numbers read, kept or not
  // Where the first thing that is not a number starts (from 1); 0 when
  // the text held only numbers.
  long long bad_line = 0;
  long long bad_column = 0;

  Number_table() = default;
  Number_table(const Number_table &) = delete;
  Number_table &operator=(const Number_table &) = delete;
  ~Number_table();
};

// The most values a map may hold: its floats fit in 2^31 - 1 bytes, as a raw
// image file's must.
constexpr std::size_t MAX_MAP_VALUES = 2147483647 / 4;

// Reads every number of the text on fd (named name in messages) into table.
// The text must hold numbers and white space only: at the first thing that
// is not a number it says "gridimage: NAME: line L, column C: not a number"
// and returns false. With wanted > 0 it keeps at most that many values,
// counting the rest without storing them, so memory stays within the map;
// with wanted 0 the table grows as it reads, from first_capacity values
// (small ones are for tests). Also false, after saying why, on a read error
// or when memory runs out.
bool read_text(int fd, const char *name, std::size_t wanted,
               Number_table *table, std::size_t first_capacity = 64 * 1024);

// The shape of a table of count numbers under --nx and --ny: both given,
// count must be nx * ny; one, a whole number of rows (or columns); neither,
// count must be a square n * n. False after saying why.
bool text_shape(const char *name, std::size_t count, const Options &options,
                int *nx, int *ny);

// Reads the table on fd as a map of the shape --nx and --ny give or its
// count implies (read_text, then text_shape): when both are given, no more
// than nx * ny values are kept. False after saying why.
bool read_text_map(int fd, const char *name, const Options &options,
                   Number_table *table, int *nx, int *ny);

// Writes ny rows of nx values, one row a line, values separated by one
// space: the shortest decimal that strtof and fscanf("%f") read back to the
// same float, and "-0", "inf", "-inf", "nan" (every NaN, whatever its sign
// and payload). False after the output has said why.
bool write_text(Output_file *out, const float *values, int nx, int ny);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_TEXT_FORMAT_H
