// `gridimage convert`: a map from one file format into another, every value
// scaled by the float nearest --scale as the converter scales its maps. The
// whole map is read (and checked) before the output is opened, and the
// output appears only once complete.

#include <string>

#include "commands.h"
#include "format.h"
#include "options.h"

namespace gridimage_tool {

namespace {

// Turns the option pairs of a call into Convert_options, then runs one conversion from them.
// convert_command offers each pair first to take_shape_option, which fills the input's request,
// and handles the rest in its switch; a bad argument ends the command before either file is
// touched. convert then works on one Map in place: read, scale, mark no data, remove terms, set
// units, write. The order matters, as --nodata and --remove both apply to the values after
// scaling.
struct Convert_options {
  Shape_request in;
  Shape_request out;
  bool out_type_given = false;   // --out-type
  bool out_order_given = false;  // --out-byte-order
  bool has_scale = false;
  float scale = 1.0f;
  bool has_nodata = false;
  float nodata = 0.0f;
  bool has_units = false;
  std::string units;
  Term_list remove;  // --remove TERMS
};

// A FITS string value: printable ASCII, at most 68 characters.
bool fits_string(const char *text) {
  // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it is
  // unsigned, it fails the second. The empty string passes, and so do exactly 68 characters.
  std::size_t n = 0;
  for (; text[n] != '\0'; ++n) {
    if (text[n] < 0x20 || text[n] > 0x7E) return false;
  }
  return n <= 68;
}

// Takes the options by value because it completes them: the output's type and byte order may be
// filled in from the input's once the input's format is known.
int convert(const char *in_name, const char *out_name,
            Convert_options options) {
  Map map;
  std::string error;
  // --type and --byte-order describe the input when it is raw, else the
  // output.
  options.in.raw_options_strict = false;
  if (!read_map(in_name, options.in, &map, &error)) {
    say_line(error);
    return FILE_ERROR;
  }
  // Asks for the format read_map settled on, not the one requested, since without --from it is
  // known only after reading. Comparing pointers works because format_named gives the table's own
  // entry.
  const bool raw_in = map.format == format_named("raw");
  if (!raw_in) {
    // With a FITS input, --type f8 alone makes the output f8; with --out-type c8 as well, c8
    // stands. type_given is copied along with the type, so that write_map can still tell a request
    // from a default.
    if (!options.out_type_given) {
      options.out.type = options.in.type;
      options.out.type_given = options.in.type_given;
    }
    if (!options.out_order_given) options.out.order = options.in.order;
  }
  if (options.has_scale) {
    // In single precision, value by value, as the converter scales. In
    // blocks of eight, which the compiler makes vector multiplies of:
    // each product is still that of one float and the factor.
    const std::size_t n = map.values.size();
    const float scale = options.scale;
    float *const values = map.values.data();
    std::size_t k = 0;
    // For 20 values the blocks start at 0 and 8 and the loop below takes 16 to 19; for fewer than
    // 8 that loop does all the work. Written as k + 8 <= n because n - 8 would wrap round for a
    // small unsigned n.
    for (; k + 8 <= n; k += 8) {
      for (std::size_t j = 0; j < 8; ++j) values[k + j] *= scale;
    }
    for (; k < n; ++k) values[k] *= scale;
  }
  // Replaces whatever no-data value the map came with. Set after the scaling, so V is compared
  // with scaled values: with --scale 2 --nodata 6, an input value of 3 holds no data.
  if (options.has_nodata) {
    map.has_nodata = true;
    map.nodata = options.nodata;
  }
  // Needs the no-data value settled above, or blank points would take part in the fit. It is
  // handed the input's name and no error string, so nothing is printed here when it fails.
  if (options.remove.given &&
      !remove_terms(in_name, map.values.data(), map.nx, map.ny, map.has_nodata,
                    map.nodata, options.remove))
    return FILE_ERROR;
  // Without --units the map keeps the units it was read with, even when --scale changed its
  // values. An empty --units counts as given and clears them.
  if (options.has_units) map.units = options.units;
  if (!write_map(out_name, map, options.out, &error)) {
    say_line(error);
    return FILE_ERROR;
  }
  return 0;
}

// Returns the exit status: that of the first bad option, else convert's. Options are taken in the
// order given, so the last of a repeated --to or --scale wins.
int convert_command(const Invocation &call) {
  const char *const name = call.command->name;
  Convert_options options;
  for (const auto &[key, arg] : call.options) {
    // Three answers: above 0 is an exit status to return, below 0 means the option was taken, and
    // 0 means it is not a shape option and the switch must handle it.
    const int taken = take_shape_option(name, key, arg, &options.in);
    if (taken > 0) return taken;
    if (taken < 0) continue;
    switch (key) {
      case TO:
        options.out.format = format_named(arg);
        if (options.out.format == nullptr) {
          return usage_error(
              name, "--to wants " + format_names() + ", not '" + arg + "'");
        }
        break;
      case OUT_TYPE:
        if (!parse_type(arg, &options.out.type)) {
          return usage_error(
              name,
              std::string("--out-type wants f4, f8 or c8, not '") + arg + "'");
        }
        // Two flags for two readers: type_given travels with the request to write_map, while
        // out_type_given stops convert from copying the input's type over this one.
        options.out.type_given = options.out_type_given = true;
        break;
      case OUT_ORDER:
        if (!parse_byte_order(arg, &options.out.order)) {
          return usage_error(name, std::string("--out-byte-order wants native, "
                                               "little or big, not '") +
                                       arg + "'");
        }
        options.out_order_given = true;
        break;
      case SCALE:
        // A finite number less itself is 0, while an infinity or a NaN less itself is NaN, which
        // equals nothing. Zero and negative factors pass.
        if (!parse_float(arg, &options.scale) ||
            !(options.scale - options.scale == 0.0f)) {
          return usage_error(
              name,
              std::string("--scale wants a finite number, not '") + arg + "'");
        }
        options.has_scale = true;
        break;
      // Here 0 also ends the command, unlike with take_shape_option: a negative result alone means
      // the value was taken.
      case NODATA:
        if (const int s =
                take_nodata(name, arg, &options.has_nodata, &options.nodata);
            s >= 0)
          return s;
        break;
      case REMOVE:
        if (const int s = take_remove(name, arg, &options.remove); s >= 0)
          return s;
        break;
      case UNITS:
        // Checked whatever the output's format, so a string that FITS could not hold is refused
        // for a raw output too.
        if (!fits_string(arg)) {
          return usage_error(name,
                             std::string("--units wants at most 68 printable "
                                         "ASCII characters, not '") +
                                 arg + "'");
        }
        options.has_units = true;
        options.units = arg;
        break;
    }
  }
  // Both operands exist only because the row below sets the least and the greatest count to 2,
  // which the caller must have checked.
  return convert(call.operands[0], call.operands[1], options);
}

}  // namespace

// A new option needs its key in this list as well as a case in convert_command, unless
// take_shape_option handles it. The 13 keys leave three zeros at the end of the array, so 0 cannot
// serve as a key.
const Command CONVERT_COMMAND = {
    "convert",
    convert_command,
    2,
    2,
    "IN and OUT",
    {NX, NY, TYPE, ORDER, COMPLEX, SCALE, NODATA, UNITS, FROM, TO, OUT_TYPE,
     OUT_ORDER, REMOVE},
    "Usage: gridimage convert [--nx N] [--ny N] [--type f4|f8|c8]\n"
    "                         [--byte-order native|little|big] [--scale S]\n"
    "                         [--nodata V] [--units U] [--from FORMAT]\n"
    "                         [--to FORMAT] [--out-type f4|f8|c8]\n"
    "                         [--out-byte-order native|little|big]\n"
    "                         [--remove TERMS] IN OUT\n",
    "Writes the map in IN to OUT in the format --to or OUT's extension names\n"
    "(an extension that names none is an error); - is standard input (its\n"
    "content decides) or output (raw unless --to says otherwise, as for\n"
    "/dev/stdout, a device or a FIFO). The whole map is read and checked\n"
    "first, and OUT appears only once complete.\n"
    "\n"
    "  --nx N, --ny N  the shape of a raw or text IN (see gridimage info\n"
    "                  --help); a text IN whose lines all hold the same\n"
    "                  count of numbers has its lines as rows\n"
    "  --type T        elements of f4 (default), f8 or c8 (see gridimage\n"
    "                  info --help): IN's when it is raw, else OUT's\n"
    "  --byte-order O  native (default), little or big: IN's when it is\n"
    "                  raw, else OUT's\n"
    "  --out-type T, --out-byte-order O\n"
    "                  the same for a raw or .npy OUT (default native f4)\n"
    "  --scale S       multiply every value by the float nearest S, in\n"
    "                  single precision (--scale 1.1568556 writes\n"
    "                  map_convert's bytes from a table)\n"
    "  --nodata V      values equal to V hold no data: a FITS OUT holds\n"
    "                  them as NaN, the FITS way to blank floats\n"
    "  --units U       the values' units, written as a FITS OUT's BUNIT\n"
    "  --remove TERMS  fit and subtract these Zernike terms first (see\n"
    "                  gridimage figure --help)\n"
    "  --from FORMAT   IN's format; --to FORMAT: OUT's (see gridimage\n"
    "                  --help)\n"};

}  // namespace gridimage_tool
