// `gridimage info`: a block of shape and statistics a file, one "key: value"
// a line.

#include <charconv>
#include <cstdio>
#include <string>

#include "commands.h"
#include "format.h"
#include "options.h"
#include "raw_format.h"
#include "statistics.h"

namespace gridimage_tool {
namespace {

// Filled once by info_command, then applied alike to each file. The has_nodata flag is needed
// because 0 is itself a legitimate no-data value.
struct Info_options {
  Shape_request shape;
  bool has_nodata = false;
  float nodata = 0.0f;
  Term_list remove;  // --remove TERMS
};

// The shortest decimal that reads back (strtof, scanf "%f") as the float
// nearest x.
std::string figure(double x) {
  char text[64];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, static_cast<float>(x));
  return std::string(text, r.ptr);
}

std::string nodata_text(const No_data &no_data) {
  std::string text;
  if (no_data.given) text = figure(no_data.value);
  // A value unequal to itself is NaN; in that case it is already in the text, and this test avoids
  // "nan and nan". A given 0 together with NaNs reads "0 and nan", NaNs alone read "nan".
  if (no_data.nan_too && !(no_data.given && no_data.value != no_data.value))
    text += text.empty() ? "nan" : " and nan";
  return text;
}

// A file that fails is skipped and the rest are still reported, but the status stays FILE_ERROR
// even when later files succeed.
int info(const Invocation &call, const Info_options &options) {
  int status = 0;
  bool first = true;
  for (char *const file : call.operands) {
    Map map;
    std::string error;
    if (!read_map(file, options.shape, &map, &error)) {
      say_line(error);
      status = FILE_ERROR;
      continue;
    }
    // Must come before the removal, which needs to know the no-data value, and the same result
    // then serves the statistics.
    const No_data no_data = no_data_of(map, options.has_nodata, options.nodata);
    // Works on map.values in place, so the figures below describe what is left after the
    // subtraction, not the file's own values.
    if (options.remove.given &&
        !remove_terms(file, map.values.data(), map.nx, map.ny, no_data.given,
                      no_data.value, options.remove)) {
      status = FILE_ERROR;
      continue;
    }
    const Stats stats = statistics(map.values, no_data);
    // The blank line goes before each block but the first one printed. As first is cleared only
    // here, a failed leading file does not cause a stray blank line.
    std::string block = first ? "" : "\n";
    first = false;
    auto add = [&block](const char *key, const std::string &value) {
      block += key;
      block += ": ";
      block += value;
      block += '\n';
    };
    add("file", file);
    add("bytes", std::to_string(map.bytes));
    add("shape", std::to_string(map.nx) + " x " + std::to_string(map.ny) + " " +
                     (map.complex ? "complex" : "float"));
    if (!map.units.empty()) add("units", map.units);
    add("valid", std::to_string(stats.valid));
    // With no valid value there is no minimum or mean to show, so these keys say "none"; the keys
    // themselves stay, and the counts are still printed.
    const bool any = stats.valid > 0;
    add("min", any ? figure(stats.min) : "none");
    add("max", any ? figure(stats.max) : "none");
    add("mean", any ? figure(stats.mean) : "none");
    add("rms", any ? figure(stats.rms) : "none");
    add("std", any ? figure(stats.std) : "none");
    add("pv", any ? figure(stats.pv) : "none");
    add("zeros", std::to_string(stats.zeros));
    add("non-finite", std::to_string(stats.non_finite));
    if (no_data.given || no_data.nan_too) {
      add("nodata", std::to_string(stats.no_data));
      add("nodata-value", nodata_text(no_data));
    }
    // The block is built whole and written by length, so a skipped file leaves no partial output
    // and a percent sign in a file name is plain text.
    std::fwrite(block.data(), 1, block.size(), stdout);
  }
  return status;
}

// Goes through all the options before any file is read, so an option error ends the command
// without output from info.
int info_command(const Invocation &call) {
  const char *const name = call.command->name;
  Info_options options;
  for (const auto &[key, arg] : call.options) {
    const int taken = take_shape_option(name, key, arg, &options.shape);
    if (taken > 0) return taken;
    // Negative means the option was taken, and positive ends the command with that status. Zero
    // falls through to the keys tested below.
    if (taken < 0) continue;
    if (key == NODATA) {
      const int s =
          take_nodata(name, arg, &options.has_nodata, &options.nodata);
      // Unlike above, zero also ends the command here, and only a negative result goes on to the
      // next option.
      if (s >= 0) return s;
    } else if (key == REMOVE) {
      const int s = take_remove(name, arg, &options.remove);
      if (s >= 0) return s;
    }
  }
  return info(call, options);
}

}  // namespace

// The option list has to agree with info_command: NODATA and REMOVE are handled there and the
// others are left to take_shape_option. A key added here but handled in neither place would be
// ignored without a message.
const Command INFO_COMMAND = {
    "info",
    info_command,
    1,
    -1,
    "at least one FILE",
    {NX, NY, TYPE, ORDER, COMPLEX, NODATA, FROM, REMOVE},
    "Usage: gridimage info [--nx N] [--ny N] [--type f4|f8|c8]\n"
    "                      [--byte-order native|little|big] [--nodata V]\n"
    "                      [--from FORMAT] [--remove TERMS] FILE...\n",
    "Prints a block for each FILE: its size in bytes, its shape (nx x ny),\n"
    "its units when the file holds them, and over the valid values (finite\n"
    "and not without data) their count, min, max, mean, rms (root mean\n"
    "square), std (standard deviation about the mean, over the count) and\n"
    "pv (max - min); also the counts of zeros and of non-finite values, and\n"
    "with no-data values their count and which they are.\n"
    "\n"
    "  --nx N          row length of a raw FILE; without --nx and --ny a raw\n"
    "                  file of n*n elements is taken as n x n\n"
    "  --ny N          number of rows\n"
    "  --type T        a raw FILE's elements: f4 (4-byte floats, the\n"
    "                  default), f8 (8-byte doubles, read as the nearest\n"
    "                  float), c8 (complex: pairs of 4-byte floats, shown\n"
    "                  by their magnitude); --complex is --type c8\n"
    "  --byte-order O  a raw FILE's byte order: native (default), little,\n"
    "                  big\n"
    "  --nodata V      values equal to V hold no data (e.g. 0 outside an\n"
    "                  aperture): left out of every figure; a float FITS\n"
    "                  file's NaNs (its blanks) always are\n"
    "  --from FORMAT   the format of each FILE (see gridimage --help)\n"
    "  --remove TERMS  fit and subtract these Zernike terms first (see\n"
    "                  gridimage figure --help)\n"};

}  // namespace gridimage_tool
