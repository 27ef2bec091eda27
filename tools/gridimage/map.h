// The thing the tool moves: one map, which owns its values, its shape, the
// value that marks an element without data and its units. Every format reads
// into a Map and writes from one; every command works on one.
#ifndef GRIDIMAGE_TOOL_MAP_H
#define GRIDIMAGE_TOOL_MAP_H

#include <cstddef>
#include <string>
#include <vector>

namespace gridimage_tool {

// The most values a map may hold: its floats fit in 2^31 - 1 bytes, as a raw
// image file's must.
constexpr std::size_t MAX_MAP_VALUES = 2147483647 / 4;

// How the elements of a raw file (and a map's values in it) are stored.
enum class Value_type {
  f4,  // 4-byte IEEE floats
  f8,  // 8-byte IEEE doubles, read as the float nearest each
  c8,  // the library's Complex: pairs of 4-byte floats (re, im)
};

enum class Byte_order { native, little, big };

struct Format;  // format.h

struct Map {
  int nx = 0;  // row length
  int ny = 0;  // number of rows
  // Row 0 first, nx values a row; for complex elements, their magnitudes.
  std::vector<float> values;
  bool complex = false;
  long long bytes = 0;  // the size of the file it came from
  // Values equal to nodata hold no data (NaN: the NaNs; -0 and 0 are the
  // same value). A float FITS file's blanks are its NaNs.
  bool has_nodata = false;
  float nodata = 0.0f;
  std::string units;               // empty: not known
  const Format *format = nullptr;  // the one it was read in
};

// What a command asks of a file beyond its name: the shape of a headerless
// file and how its elements are stored, or the format itself. Zeros and
// nulls mean "not given": the name, the content or the size decide.
struct Shape_request {
  int nx = 0;
  int ny = 0;
  bool type_given = false;
  Value_type type = Value_type::f4;
  Byte_order order = Byte_order::native;
  const Format *format = nullptr;
  // When false, --type and --byte-order given for a file that is not raw
  // are left for the caller (convert gives them to its output) instead of
  // being refused.
  bool raw_options_strict = true;
};

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_MAP_H
