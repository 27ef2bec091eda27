// A picture's pixels written as an 8-bit RGB PNG through libpng, tuned for
// speed over the last percent of size: a fast zlib level and one filter.

#ifndef GRIDIMAGE_TOOL_PNG_ENCODER_H
#define GRIDIMAGE_TOOL_PNG_ENCODER_H

#include <cstdint>

#include "output_file.h"

namespace gridimage_tool {

// Writes height rows of width pixels, each a word 0x..RRGGBB (Cairo's
// RGB24), row y at data + y * stride bytes, to out as a PNG. Returns false
// after saying why ("gridimage: NAME: ...").
bool encode_png(const unsigned char *data, int width, int height, int stride,
                Output_file *out, const char *name);

}  // namespace gridimage_tool

#endif
