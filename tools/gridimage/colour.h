// The colours of the pictures: a sequential scale of even perceived steps,
// and the fixed colours outside it.

#ifndef GRIDIMAGE_TOOL_COLOUR_H
#define GRIDIMAGE_TOOL_COLOUR_H

#include <array>
#include <cstdint>

namespace gridimage_tool {

using Rgb = std::array<std::uint8_t, 3>;
constexpr int SCALE_STEPS = 256;
using Colour_scale = std::array<Rgb, SCALE_STEPS>;

// Non-finite values: pure red, a hue the colour scale never reaches.
constexpr Rgb NON_FINITE = {255, 0, 0};
constexpr Rgb BACKGROUND = {255, 255, 255};
constexpr Rgb INK = {0, 0, 0};

// From dark violet through blue and teal to light yellow, lightness rising
// evenly; equal steps are equal distances in OKLab.
Colour_scale colour_scale();

// Which entry of a scale shows v, for lo < hi (lo == hi: the middle).
int scale_index(double v, double lo, double hi);

}  // namespace gridimage_tool

#endif
