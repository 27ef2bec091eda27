// `gridimage figure`: a map's surface figure over its aperture. The
// command's work takes a map already loaded and its own options, so that
// any loader can hand it one.

#ifndef GRIDIMAGE_TOOL_FIGURE_COMMAND_H
#define GRIDIMAGE_TOOL_FIGURE_COMMAND_H

#include <string>

#include "figure.h"
#include "remove_terms.h"

namespace gridimage_tool {

struct Figure_options {
  Term_list remove;  // not given: piston,tilt
  int fit = 36;      // --fit N: the map's own first N terms
  int ordering = FIGURE_NOLL;
  int normalization = FIGURE_RMS;
  bool has_center = false;  // --center X,Y: column, row
  double center_x = 0.0;
  double center_y = 0.0;
  bool has_radius = false;  // --radius R, in columns
  double radius = 0.0;
  double obscuration = 0.0;  // --obscuration E
  bool has_wavelength = false;
  double wavelength = 0.0;  // --wavelength L, in the map's units
  bool wavefront = false;   // the map is a wavefront, not a surface
  bool json = false;
};

enum class Figure_key {
  remove,
  fit,
  ordering,
  normalization,
  center,
  radius,
  obscuration,
  wavelength,
  wavefront,
  json
};

// Reads one option (arg is null for --wavefront and --json); returns the
// empty string, or what is wrong for a usage error.
std::string parse_figure_option(Figure_key key, const char *arg,
                                Figure_options *options);

// A loaded map: nx * ny values, row 0 first. figure() works on the values
// in place: they are the caller's to discard afterwards.
struct Map_view {
  float *values = nullptr;
  int nx = 0;
  int ny = 0;
  bool has_nodata = false;
  float nodata = 0.0f;
  std::string units;  // of the values (a FITS file's BUNIT); empty: unknown
};

// Prints the figure of the map from the file name; returns the exit
// status, after saying what went wrong (nothing on stdout then). The map's
// values end as the residual, NaN outside the aperture.
int figure(const char *name, const Map_view &map,
           const Figure_options &options);

}  // namespace gridimage_tool

#endif
