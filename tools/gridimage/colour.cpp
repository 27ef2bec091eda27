#include "colour.h"

#include <cmath>

namespace gridimage_tool {
namespace {

struct Lab {
  double l, a, b;
};

// OKLab to linear sRGB.
std::array<double, 3> linear_rgb(const Lab &c) {
  const double l_ = c.l + 0.3963377774 * c.a + 0.2158037573 * c.b;
  const double m_ = c.l - 0.1055613458 * c.a - 0.0638541728 * c.b;
  const double s_ = c.l - 0.0894841775 * c.a - 1.2914855480 * c.b;
  const double l = l_ * l_ * l_;
  const double m = m_ * m_ * m_;
  const double s = s_ * s_ * s_;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

bool in_gamut(const Lab &c) {
  for (const double x : linear_rgb(c)) {
    if (x < -1e-9 || x > 1.0 + 1e-9) return false;
  }
  return true;
}

// The path of the scale through OKLab at t in [0, 1]: lightness rises evenly
// from dark violet through blue and teal to light yellow, the chroma given
// up where sRGB cannot show it.
Lab scale_path(double t) {
  const double pi = 3.14159265358979323846;
  const double l = 0.20 + 0.72 * t;
  const double hue = (300.0 - 205.0 * t) * pi / 180.0;
  double chroma = 0.10 + 0.05 * t;
  double low = 0.0;
  double high = chroma;
  if (!in_gamut({l, chroma * std::cos(hue), chroma * std::sin(hue)})) {
    for (int k = 0; k < 40; ++k) {
      chroma = (low + high) / 2.0;
      (in_gamut({l, chroma * std::cos(hue), chroma * std::sin(hue)}) ? low
                                                                     : high) =
          chroma;
    }
    chroma = low;
  }
  return {l, chroma * std::cos(hue), chroma * std::sin(hue)};
}

std::uint8_t srgb_byte(double linear) {
  const double x = std::fmin(std::fmax(linear, 0.0), 1.0);
  const double encoded =
      x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(encoded * 255.0));
}

Rgb srgb(const Lab &c) {
  const std::array<double, 3> rgb = linear_rgb(c);
  return {srgb_byte(rgb[0]), srgb_byte(rgb[1]), srgb_byte(rgb[2])};
}

}  // namespace

// The path is sampled finely and the table entries are spaced evenly by arc
// length.
Colour_scale sequential_scale() {
  constexpr int FINE = 4096;
  std::vector<Lab> points(FINE + 1);
  std::vector<double> length(FINE + 1, 0.0);
  for (int k = 0; k <= FINE; ++k) {
    points[k] = scale_path(static_cast<double>(k) / FINE);
    if (k > 0) {
      const Lab &p = points[k - 1];
      const Lab &q = points[k];
      length[k] = length[k - 1] + std::sqrt((q.l - p.l) * (q.l - p.l) +
                                            (q.a - p.a) * (q.a - p.a) +
                                            (q.b - p.b) * (q.b - p.b));
    }
  }
  Colour_scale scale(SEQUENTIAL_STEPS);
  int k = 0;
  for (int i = 0; i < SEQUENTIAL_STEPS; ++i) {
    const double want = length[FINE] * i / (SEQUENTIAL_STEPS - 1);
    while (k < FINE - 1 && length[k + 1] < want) ++k;
    const double span = length[k + 1] - length[k];
    const double f = span > 0.0 ? (want - length[k]) / span : 0.0;
    const Lab &p = points[k];
    const Lab &q = points[k + 1];
    scale[i] = srgb(
        {p.l + f * (q.l - p.l), p.a + f * (q.a - p.a), p.b + f * (q.b - p.b)});
  }
  return scale;
}

Colour_scale diverging_scale() {
  const double pi = 3.14159265358979323846;
  // Lightness 0.95 at the centre, 0.45 at the ends; the chroma at the ends
  // stays inside sRGB along both arms with room to spare.
  constexpr double CENTRE = 0.95;
  constexpr double DROP = 0.50;
  constexpr double CHROMA = 0.16;
  const double blue = 260.0 * pi / 180.0;
  const double red = 28.0 * pi / 180.0;
  constexpr int HALF = (DIVERGING_STEPS - 1) / 2;
  Colour_scale scale(DIVERGING_STEPS);
  for (int i = 0; i < DIVERGING_STEPS; ++i) {
    const double s = static_cast<double>(i - HALF) / HALF;
    const double d = std::fabs(s);
    const double hue = s < 0.0 ? blue : red;
    scale[i] = srgb({CENTRE - DROP * d, CHROMA * d * std::cos(hue),
                     CHROMA * d * std::sin(hue)});
  }
  return scale;
}

int scale_index(double v, double lo, double hi, int steps) {
  if (!(hi > lo)) return steps / 2;
  // In halves, exact, so that floats near both ends of their range do not
  // overflow the difference.
  const double t =
      std::fmin(std::fmax((v / 2 - lo / 2) / (hi / 2 - lo / 2), 0.0), 1.0);
  return static_cast<int>(std::lround(t * (steps - 1)));
}

}  // namespace gridimage_tool
