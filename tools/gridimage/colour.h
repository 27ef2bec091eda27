// The colours of the pictures: a sequential scale and a diverging one, each
// of even perceived steps, and the fixed colours that neither reaches.

#ifndef GRIDIMAGE_TOOL_COLOUR_H
#define GRIDIMAGE_TOOL_COLOUR_H

#include <array>
#include <cstdint>
#include <vector>

namespace gridimage_tool {

using Rgb = std::array<std::uint8_t, 3>;
using Colour_scale = std::vector<Rgb>;  // low values first

constexpr int SEQUENTIAL_STEPS = 256;
constexpr int DIVERGING_STEPS = 257;  // odd, so that zero has its own entry

// Non-finite values: pure red, far more saturated than any entry of either
// scale. Values without data: a mid grey, which neither scale passes near.
constexpr Rgb NON_FINITE = {255, 0, 0};
constexpr Rgb NO_DATA = {128, 128, 128};
constexpr Rgb BACKGROUND = {255, 255, 255};
constexpr Rgb INK = {0, 0, 0};

// From dark violet through blue and teal to light yellow, lightness rising
// evenly; equal steps are equal distances in OKLab.
Colour_scale sequential_scale();

// From dark blue through a light neutral grey at the centre entry to dark
// red. The two arms are straight lines in OKLab of the same lightness and
// chroma at the same distance from the centre, so that equal steps are equal
// distances and neither side looks stronger.
Colour_scale diverging_scale();

// Which of steps entries shows v, for lo < hi (lo == hi: the middle one).
int scale_index(double v, double lo, double hi, int steps);

}  // namespace gridimage_tool

#endif
