// The tool's shared vocabulary: exit statuses, the option keys, the one way
// a message leaves the tool (whole, in one write), and the readers of option
// values that more than one command takes.

#ifndef GRIDIMAGE_TOOL_OPTIONS_H
#define GRIDIMAGE_TOOL_OPTIONS_H

#include <string>

#include "map.h"
#include "remove_terms.h"

namespace gridimage_tool {

constexpr int FILE_ERROR = 1;
constexpr int USAGE_ERROR = 2;

// Every long option's key (short options are their letter).
enum Key {
  NX = 256,
  NY,
  TYPE,
  ORDER,
  COMPLEX,
  RANGE,
  NODATA,
  DIVERGING,
  ORIGIN,
  SCALE,
  UNITS,
  FROM,
  TO,
  OUT_TYPE,
  OUT_ORDER,
  PIXEL_SCALE,
  // figure's, in the order of Figure_key; --remove also info's, png's and
  // convert's.
  REMOVE,
  FIT,
  ORDERING,
  NORMALIZATION,
  CENTER,
  RADIUS,
  OBSCURATION,
  WAVELENGTH,
  WAVEFRONT,
  JSON,
  HELP_KEY = 'h',
  VERSION_KEY = 'V',
};

// Formats a message into a buffer and sends it to stderr in one write.
[[gnu::format(printf, 1, 2)]] void say(const char *format, ...);

// Sends a whole message line (as the format code makes them) to stderr.
void say_line(const std::string &line);

// Says "gridimage: WHAT (see gridimage COMMAND --help)" (without a
// command: "see gridimage --help") and returns USAGE_ERROR.
int usage_error(const char *command, const std::string &what);

// Reads a positive side length; false if text is anything else.
bool parse_side(const char *text, int *side);

// Reads a number as the float nearest it (strtof); false if text holds
// anything else.
bool parse_float(const char *text, float *value);

// Reads MIN:MAX, both finite and MIN < MAX.
bool parse_range(const char *text, float *lo, float *hi);

// Takes one of the options that describe an input's shape and storage
// (--nx, --ny, --type, --complex, --byte-order, --from) into request.
// Returns -1 when taken, USAGE_ERROR after saying what is wrong with its
// value, or 0 when key is not one of them.
int take_shape_option(const char *command, int key, const char *arg,
                      Shape_request *request);

// Reads --type and --byte-order values; false if text is neither.
bool parse_type(const char *text, Value_type *type);
bool parse_byte_order(const char *text, Byte_order *order);

// Reads --remove TERMS (figure's Figure_key::remove).
int take_remove(const char *command, const char *arg, Term_list *terms);

// Reads --nodata V into a map's no-data value.
int take_nodata(const char *command, const char *arg, bool *has, float *value);

}  // namespace gridimage_tool

#endif
