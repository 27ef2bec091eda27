// `gridimage png`: loads the map through the format table and hands it to
// the picture renderer (picture.h), which writes PNG, SVG or PDF by the
// output's extension.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "format.h"
#include "options.h"
#include "picture.h"
#include "remove_terms.h"
#include "statistics.h"

namespace gridimage_tool {

namespace {

// Gathers what the option loop reads before any file is opened. The drawing member goes to
// write_picture as it is, while the rest steers how draw loads and prepares the map. The has_
// flags stand apart from their values because 0 is a valid no-data value and an empty string a
// valid unit.
struct Png_options {
  Shape_request shape;
  bool has_nodata = false;
  float nodata = 0.0f;
  Picture_options drawing;
  bool has_units = false;  // --units U: of the values, over the file's own
  std::string units;
  Term_list remove;  // --remove TERMS
};

// Reads S[UNIT], S a positive finite number and UNIT any text after it
// (0.5mm, 2 um, 1e-3).
bool parse_pixel_scale(const char *text, double *scale, std::string *unit) {
  // strtod skips leading white space by itself, so without this test " 2um" would pass.
  if (std::isspace(static_cast<unsigned char>(*text))) return false;
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  // Refuses text with no number in front, inf and nan, a number too large for a double (1e999
  // reads as infinity), zero and negatives. Zero has to stay out because a pixel_scale of 0 means
  // axes in element indices.
  if (end == text || !std::isfinite(v) || !(v > 0.0)) return false;
  // One space between number and unit is dropped: "2 um" gives 2 and "um", "0.5mm" gives 0.5 and
  // "mm", and a bare "2" leaves the unit empty.
  if (*end == ' ') ++end;
  *scale = v;
  *unit = end;
  return true;
}

// Checks the output side first, so that a build without Cairo or a bad extension is reported
// before the input is read. Then it loads the map, removes terms if asked, and hands the renderer
// a view of the result. Returns the command's exit status.
int draw(const char *input, const char *output, const Png_options &options) {
  const Picture_format format = picture_format_of(output);
  // Tested ahead of the format, so a build without Cairo gives its own message whatever the
  // extension. The empty map is harmless, since write_picture does no drawing in such a build.
  if (!pictures_built_in()) {
    // Says what the build lacks.
    write_picture({}, {}, format, output);
    return FILE_ERROR;
  }
  if (format == Picture_format::unknown) {
    say("gridimage: %s: a picture's name ends in .png, .svg or .pdf\n", output);
    return USAGE_ERROR;
  }
  Map map;
  std::string error;
  if (!read_map(input, options.shape, &map, &error)) {
    say_line(error);
    return FILE_ERROR;
  }
  // Settled before the removal, which needs the same no-data rule as the drawing to leave those
  // elements out of the fit.
  const No_data no_data = no_data_of(map, options.has_nodata, options.nodata);
  // Changes map.values in place, so the picture and the rms and pv in its title describe what is
  // left after the removal. A failure has already been reported by remove_terms, unlike one of
  // read_map, whose text is printed above.
  if (options.remove.given &&
      !remove_terms(input, map.values.data(), map.nx, map.ny, no_data.given,
                    no_data.value, options.remove))
    return FILE_ERROR;
  Picture_map picture;
  // Borrowed, not copied: map has to stay alive and its vector unresized until write_picture
  // returns.
  picture.values = map.values.data();
  picture.nx = map.nx;
  picture.ny = map.ny;
  picture.no_data = no_data;
  // Tests the flag and not the string, so --units with an empty argument hides the units the file
  // gives.
  picture.units = options.has_units ? options.units : map.units;
  picture.title = input;
  if (map.complex) picture.title += " (magnitude)";
  return write_picture(picture, options.drawing, format, output) ? 0
                                                                 : FILE_ERROR;
}

// Turns the parsed options into a Png_options and runs draw. The first bad option ends the command
// with its usage error, before any file is touched.
int png_command(const Invocation &call) {
  const char *const name = call.command->name;
  Png_options options;
  Picture_options &drawing = options.drawing;
  for (const auto &[key, arg] : call.options) {
    // A positive result is an exit status to return, a negative one means the option was taken
    // here, and 0 means it is not a shape option and goes on to the switch.
    const int taken = take_shape_option(name, key, arg, &options.shape);
    if (taken > 0) return taken;
    if (taken < 0) continue;
    switch (key) {
      case NODATA:
        // The convention differs from take_shape_option: a result of 0 or more ends the command,
        // and a negative one carries on.
        if (const int s =
                take_nodata(name, arg, &options.has_nodata, &options.nodata);
            s >= 0)
          return s;
        break;
      case RANGE: {
        float lo = 0.0f, hi = 0.0f;
        if (!parse_range(arg, &lo, &hi)) {
          return usage_error(name,
                             std::string("--range wants MIN:MAX, finite, MIN "
                                         "< MAX, not '") +
                                 arg + "'");
        }
        drawing.has_range = true;
        drawing.range_min = lo;
        drawing.range_max = hi;
        break;
      }
      case DIVERGING:
        drawing.diverging = true;
        break;
      case ORIGIN:
        // Both words are checked here, so the assignment below needs to test for lower alone.
        // Since it assigns either way, a later --origin upper undoes an earlier lower.
        if (std::strcmp(arg, "lower") != 0 && std::strcmp(arg, "upper") != 0) {
          return usage_error(
              name,
              std::string("--origin wants lower or upper, not '") + arg + "'");
        }
        drawing.origin_lower = std::strcmp(arg, "lower") == 0;
        break;
      case UNITS:
        options.has_units = true;
        options.units = arg;
        break;
      case PIXEL_SCALE:
        if (!parse_pixel_scale(arg, &drawing.pixel_scale,
                               &drawing.pixel_unit)) {
          return usage_error(name, std::string("--pixel-scale wants a positive "
                                               "number and a unit, not '") +
                                       arg + "'");
        }
        break;
      case REMOVE:
        if (const int s = take_remove(name, arg, &options.remove); s >= 0)
          return s;
        break;
    }
  }
  // Uses two operands without counting them, so the call must arrive with both, FILE first and OUT
  // second.
  return draw(call.operands[0], call.operands[1], options);
}

}  // namespace

// An option listed here that neither take_shape_option nor the switch in png_command handles would
// be passed over in silence. A new one therefore needs a handler as well as its entry and its help
// text.
const Command PNG_COMMAND = {
    "png",
    png_command,
    2,
    2,
    "FILE and OUT.png",
    {NX, NY, TYPE, ORDER, COMPLEX, RANGE, NODATA, DIVERGING, ORIGIN, FROM,
     UNITS, PIXEL_SCALE, REMOVE},
    "Usage: gridimage png [--nx N] [--ny N] [--type f4|f8|c8]\n"
    "                     [--byte-order native|little|big] [--nodata V]\n"
    "                     [--range MIN:MAX] [--diverging] "
    "[--origin lower|upper]\n"
    "                     [--units U] [--pixel-scale S[UNIT]] [--from FORMAT]\n"
    "                     [--remove TERMS] FILE OUT.png|OUT.svg|OUT.pdf\n",
    "Draws the map in FILE (complex: its magnitude) with axes, a title (the\n"
    "file name, rms and pv) and a colour bar, as PNG, SVG or PDF by the\n"
    "extension of OUT.\n"
    "\n"
    "  --nx N, --ny N  the shape of a raw FILE (see gridimage info --help)\n"
    "  --type T        a raw FILE's elements: f4 (default), f8, c8\n"
    "  --byte-order O  a raw FILE's byte order: native (default), little, big\n"
    "  --nodata V      values equal to V hold no data: drawn grey, left out\n"
    "                  of the scale (a float FITS file's NaNs always are)\n"
    "  --range MIN:MAX colour scale bounds (default: the valid finite range)\n"
    "  --diverging     a scale symmetric about zero, blue below, red above,\n"
    "                  zero a light neutral at its centre\n"
    "  --origin lower  row 0 at the bottom, as FITS viewers show it\n"
    "                  (default upper: row 0 at the top)\n"
    "  --units U       the units of the values, for the title and the bar\n"
    "                  (default: a FITS file's BUNIT)\n"
    "  --pixel-scale S[UNIT]  axes in UNIT, element i at i * S (default:\n"
    "                  element indices from 0)\n"
    "  --from FORMAT   FILE's format\n"
    "  --remove TERMS  fit and subtract these Zernike terms first (see\n"
    "                  gridimage figure --help)\n"
    "\n"
    "Values without data are mid grey (128, 128, 128) and non-finite values\n"
    "pure red (255, 0, 0); neither scale comes near either colour, and the\n"
    "legend names both. Maps under 256 elements on a side are enlarged by a\n"
    "whole factor; maps over 1024 are reduced by one, each pixel the mean of\n"
    "the valid values of its block.\n"};

}  // namespace gridimage_tool
