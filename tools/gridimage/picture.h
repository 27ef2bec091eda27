// The picture of a map, drawn with Cairo: the map with axes ticked in
// element indices (or in the units of a given pixel scale), a title of the
// map's name with its rms and pv over the valid values, and a colour bar
// with round ticks, its values' units, and a legend for the no-data and
// non-finite colours. Written as PNG, SVG or PDF, whole or not at all.
//
// Conventions, each also written on the picture:
// - element (x, y) is the value values[y * nx + x]; x rises to the right,
//   and row 0 is at the top unless origin_lower puts it at the bottom;
// - the axes count elements from 0 at the centre of the first one;
// - maps smaller than 256 on their shorter side are enlarged by the least
//   whole factor that reaches it (as long as the longer side stays within
//   1024 pixels), so that every element is an exact square of pixels;
// - maps longer than 1024 on a side are reduced by the least whole factor f
//   that brings them within it: a pixel then shows the mean of the valid
//   values of an f x f block, the non-finite colour if the block holds a
//   non-finite value, and the no-data grey if it holds nothing else.

#ifndef GRIDIMAGE_TOOL_PICTURE_H
#define GRIDIMAGE_TOOL_PICTURE_H

#include <string>

#include "statistics.h"

namespace gridimage_tool {

struct Picture_map {
  const float *values = nullptr;  // nx * ny of them, row 0 first
  int nx = 0;
  int ny = 0;
  No_data no_data;
  std::string units;  // of the values; empty: not known
  std::string title;  // the first line of the title, as a rule the file name
};

struct Picture_options {
  bool diverging = false;  // a scale symmetric about zero
  bool origin_lower = false;
  bool has_range = false;  // colour scale bounds; default the valid range
  double range_min = 0.0;
  double range_max = 0.0;
  double pixel_scale = 0.0;  // > 0: axes in pixel_unit, element i at i * scale
  std::string pixel_unit;
};

enum class Picture_format { png, svg, pdf, unknown };

// The format an output's name asks for: its extension .png, .svg or .pdf in
// any case; PNG for a name without one, such as - or /dev/stdout; unknown
// for any other extension.
Picture_format picture_format_of(const char *name);

// False in a build without Cairo, where write_picture only says so.
bool pictures_built_in();

// Draws map into the file output in the given format. Returns false after
// saying why ("gridimage: OUTPUT: ..."); an old file of that name then
// stays as it was.
bool write_picture(const Picture_map &map, const Picture_options &options,
                   Picture_format format, const char *output);

}  // namespace gridimage_tool

#endif
