// A map as the commands see it: its shape and its values as floats, loaded
// from a file. A raw file has no header, so its shape comes from the options
// or, failing them, from a square size.

#ifndef GRIDIMAGE_TOOL_MAP_FILE_H
#define GRIDIMAGE_TOOL_MAP_FILE_H

#include <vector>

#include "options.h"

namespace gridimage_tool {

struct Map_file {
  int nx = 0;
  int ny = 0;
  bool complex = false;       // values then holds the elements' magnitudes
  long long bytes = 0;        // the file's size
  std::vector<float> values;  // row 0 first, nx values a row
};

// "complex" or "float".
const char *kind_name(bool complex);

// The shape of a raw file of size bytes under --nx, --ny and --complex, or
// false after saying why the size does not fit.
bool raw_shape(const char *name, long long size, const Options &options,
               int *nx, int *ny);

// Loads the raw file name through the library, or returns false after
// saying what went wrong ("gridimage: NAME: ...").
bool load_raw(const char *name, const Options &options, Map_file *map);

// The format given, or (Format::guess) the one name implies: .fits, .fit
// and .fts (in any case) are fits, .tab and .txt text, anything else raw,
// standard input ("-") too.
Format format_of(const char *name, Format given);

// Loads name ("-": standard input) in the format --from gives or its name
// implies, or returns false after saying what went wrong.
bool load_map(const char *name, const Options &options, Map_file *map);

}  // namespace gridimage_tool

#endif
