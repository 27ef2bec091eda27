// Maps as text: numbers separated by white space (and in CSV by commas),
// read exactly as the converter reads its tables (the same bits as
// fscanf("%f") for each number), and written one image row a line, each
// value the shortest decimal that reads back to the same float.
//
// A "#" at a line's start or after a number starts a comment, to the end of
// its line. In CSV one comma stands between two numbers of a line; an empty
// field (",1", "1,,2", "1,") and two numbers with no comma between them are
// errors at their place.
//
// The shape: --nx and --ny when given; else a count of n * n numbers is n x
// n (line breaks then carry no meaning, as in the converter's tables of
// eight numbers a line); else, when two or more lines hold numbers and each
// holds the same count of two or more, the lines are the rows, as long as
// the map is at most 16 times longer than wide (a table one row short of
// the converter's, eight a line, is no map of 8 x 14749).
#ifndef GRIDIMAGE_TOOL_TEXT_FORMAT_H
#define GRIDIMAGE_TOOL_TEXT_FORMAT_H

#include <cstddef>
#include <string>

#include "input_file.h"
#include "map.h"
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
  // The lines that hold numbers, and the count each holds when that count
  // is the same on every such line (else 0).
  long long lines = 0;
  long long per_line = 0;
  long long first_length = 0;  // the count on the first of them
  long long uneven_line = 0;   // the first line with another count, if any
  long long uneven_length = 0;

  Number_table() = default;
  Number_table(const Number_table &) = delete;
  Number_table &operator=(const Number_table &) = delete;
  ~Number_table();
};

// Where the text comes from: size bytes at bytes, or (bytes null) the
// descriptor fd, read to its end.
struct Text_source {
  const unsigned char *bytes = nullptr;
  std::size_t size = 0;
  int fd = -1;
};

// Reads every number of the text into table, comments and (with csv)
// commas as above. At the first thing that is not a number it puts
// "gridimage: NAME: line L, column C: not a number" in *error and returns
// false. With wanted > 0 it keeps at most that many values, counting the
// rest without storing them, so memory stays within the map; with wanted 0
// the table grows as it reads, from first_capacity values (small ones are
// for tests). Also false, saying why, on a read error or when memory runs
// out.
bool read_text(const Text_source &source, const char *name, bool csv,
               std::size_t wanted, Number_table *table, std::string *error,
               std::size_t first_capacity = 64 * 1024);

// The shape of table under --nx and --ny (see above). False saying why;
// a count that fits no shape names the nearest ones.
bool text_shape(const char *name, const Number_table &table,
                const Shape_request &request, int *nx, int *ny,
                std::string *error);

// The format table's rows: text (space-separated) and csv.
bool read_text_format(Input_file *in, const Shape_request &request, Map *map,
                      std::string *error);
bool read_csv_format(Input_file *in, const Shape_request &request, Map *map,
                     std::string *error);
bool write_text_format(const char *name, const Map &map,
                       const Shape_request &request, Output_file *out,
                       std::string *error);
bool write_csv_format(const char *name, const Map &map,
                      const Shape_request &request, Output_file *out,
                      std::string *error);
// Whether every byte is text (printable ASCII or white space).
bool looks_like_text(const unsigned char *head, std::size_t size);

// Writes ny rows of nx values, one row a line, values separated by one
// space (a comma with csv): the shortest decimal that strtof and
// fscanf("%f") read back to the same float, and "-0", "inf", "-inf",
// "nan" (every NaN, whatever its sign and payload). False after the output
// has said why.
bool write_text(Output_file *out, const float *values, int nx, int ny,
                bool csv = false);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_TEXT_FORMAT_H
