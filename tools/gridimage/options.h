// The tool's shared vocabulary: exit statuses, the options every command
// reads, and the one way a message leaves the tool (whole, in one write).

#ifndef GRIDIMAGE_TOOL_OPTIONS_H
#define GRIDIMAGE_TOOL_OPTIONS_H

namespace gridimage_tool {

constexpr int FILE_ERROR = 1;
constexpr int USAGE_ERROR = 2;

// A file format by name; guess: from the file name.
enum class Format { guess, text, raw, fits };

struct Options {
  int nx = 0;  // 0: not given
  int ny = 0;
  bool complex = false;
  bool has_range = false;  // png --range MIN:MAX
  float range_min = 0.0f;
  float range_max = 0.0f;
  bool has_nodata = false;    // --nodata V: values equal to V hold no data
  float nodata = 0.0f;        // NaN: the NaNs are the ones without data
  bool diverging = false;     // png --diverging
  bool origin_lower = false;  // png --origin lower: row 0 at the bottom
  bool has_scale = false;     // convert --scale S, as the float nearest S
  float scale = 1.0f;
  Format from = Format::guess;  // convert --from, --to
  Format to = Format::guess;
};

// Formats a message into a buffer and sends it to stderr in one write.
[[gnu::format(printf, 1, 2)]] void say(const char *format, ...);

// Says "gridimage: WHAT (see gridimage --help)" and returns USAGE_ERROR.
int usage_error(const char *what);

// Reads a positive side length; false if text is anything else.
bool parse_side(const char *text, int *side);

// Reads a number as the float nearest it (strtof); false if text holds
// anything else.
bool parse_float(const char *text, float *value);

// Reads "text", "raw" or "fits".
bool parse_format(const char *text, Format *format);

// Reads MIN:MAX, both finite and MIN < MAX, into the range of options.
bool parse_range(const char *text, Options *options);

}  // namespace gridimage_tool

#endif
