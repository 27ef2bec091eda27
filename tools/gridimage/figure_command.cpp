// The figure command's row: its options, and the map loaded through the
// format table for figure() (figure.cpp).

#include "figure_command.h"

#include <string>

#include "commands.h"
#include "format.h"
#include "options.h"

namespace gridimage_tool {

namespace {

// Runs the command in three stages: it sorts the options into a shape request, a no-data value and
// the figure's own options, loads the map with the shape request, then hands figure() a view of
// it. An option error returns before the file is read, and a failed read returns FILE_ERROR before
// figure() is called. Otherwise figure()'s result is the exit status.
int figure_command(const Invocation &call) {
  const char *const name = call.command->name;
  Shape_request shape;
  bool has_nodata = false;
  float nodata = 0.0f;
  Figure_options options;
  for (const auto &[key, arg] : call.options) {
    // Three outcomes: positive is an exit status to return, negative means the option was taken,
    // and zero leaves the key to the branches below.
    const int taken = take_shape_option(name, key, arg, &shape);
    if (taken > 0) return taken;
    if (taken < 0) continue;
    if (key == NODATA) {
      // Unlike above, zero also ends the command here; only a negative result goes on to the next
      // option.
      if (const int s = take_nodata(name, arg, &has_nodata, &nodata); s >= 0)
        return s;
    } else if (key >= REMOVE && key <= JSON) {
      // The subtraction relies on the keys from REMOVE to JSON being consecutive and in
      // Figure_key's order: REMOVE gives 0, Figure_key::remove, and the key after it 1,
      // Figure_key::fit. Reordering one enumeration alone would parse an argument as another
      // option's.
      const std::string wrong = parse_figure_option(
          static_cast<Figure_key>(key - REMOVE), arg, &options);
      if (!wrong.empty()) return usage_error(name, wrong);
    }
  }
  Map map;
  std::string error;
  if (!read_map(call.operands[0], shape, &map, &error)) {
    say_line(error);
    return FILE_ERROR;
  }
  Map_view view;
  // The view borrows the values, so map has to outlive the call to figure(), which overwrites them
  // with the residual.
  view.values = map.values.data();
  view.nx = map.nx;
  view.ny = map.ny;
  // A FITS file's blanks are NaN, which the figure leaves out as it leaves
  // out every value that is not finite.
  view.has_nodata = has_nodata || (map.has_nodata && map.nodata == map.nodata);
  // The option wins over the map's own value: with --nodata -1 on a map whose nodata is NaN, the
  // view gets true and -1. Without the option, NaN is copied but has_nodata stays false, since NaN
  // never equals itself.
  view.nodata = has_nodata ? nodata : map.nodata;
  view.units = map.units;
  return figure(call.operands[0], view, options);
}

}  // namespace

// A new figure option needs its key in this list and inside the REMOVE to JSON range, plus a
// Figure_key at the same offset.
const Command FIGURE_COMMAND = {
    "figure",
    figure_command,
    1,
    1,
    "one MAP",
    {NX, NY, TYPE, ORDER, NODATA, FROM, REMOVE, FIT, ORDERING, NORMALIZATION,
     CENTER, RADIUS, OBSCURATION, WAVELENGTH, WAVEFRONT, JSON},
    "Usage: gridimage figure [--nx N] [--ny N] [--type f4|f8|c8]\n"
    "                        [--byte-order native|little|big] [--nodata V]\n"
    "                        [--from FORMAT] [--remove TERMS] [--fit N]\n"
    "                        [--ordering noll|ansi|fringe]\n"
    "                        [--normalization rms|peak] [--center X,Y]\n"
    "                        [--radius R] [--obscuration E] [--wavelength L]\n"
    "                        [--wavefront] [--json] MAP\n",
    "Prints the surface figure of MAP over its aperture (the valid values\n"
    "with rho <= 1): the terms removed, the residual's mean, rms, std, pv\n"
    "and PVr, the Strehl ratio, and the map's own Zernike terms.\n"
    "\n"
    "  --nx N, --ny N, --type T, --byte-order O, --from FORMAT\n"
    "                  how MAP is read (see gridimage info --help)\n"
    "  --nodata V      values equal to V hold no data (a float FITS file's\n"
    "                  NaNs always do)\n"
    "  --remove TERMS  fit and subtract these Zernike terms first: piston,\n"
    "                  tilt, power, astigmatism, coma, trefoil, spherical,\n"
    "                  N (the first N of the ordering) or none, comma-\n"
    "                  separated (default: piston,tilt)\n"
    "  --fit N         how many of the map's own terms (default 36)\n"
    "  --ordering O    noll (default, from 1), ansi (from 0), fringe (1-37)\n"
    "  --normalization rms (default: a coefficient is the term's RMS) or\n"
    "                  peak (each term 1 at the edge)\n"
    "  --center X,Y    the aperture's centre, column and row (default: the\n"
    "                  centroid of the valid values)\n"
    "  --radius R      its radius in columns (default: the farthest valid\n"
    "                  value from the centre)\n"
    "  --obscuration E leave out rho < E (default 0)\n"
    "  --wavelength L  give the Strehl ratio at L, in the map's units\n"
    "  --wavefront     the map is a wavefront (default: a surface, W = 2 x\n"
    "                  map)\n"
    "  --json          one JSON object\n"};

}  // namespace gridimage_tool
