// gridimage: looks inside raw image files, which have no header to say what
// they hold. `info` prints each file's shape and statistics, `png` draws the
// map with a colour bar. The reading goes through Read_image and the extremes
// through Min_max, so the tool sees a file as the library does.

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "misc.h"

#ifdef GRIDIMAGE_WITH_PNG
#include <png.h>
#endif

namespace {

// Reads raw float or complex files into a vector of floats, then either prints statistics or draws
// a picture. main calls run, which parses the options, checks the operands and passes them to info
// or png; both get their values from read_values, which has file_shape check the size against the
// options before it allocates memory. A failure is reported through say where it is found and
// travels upwards as false, an empty vector or an exit status, so callers add no second message.
// For a picture, draw maps the values through a colour table onto a Canvas, and write_png encodes
// that through libpng.
constexpr int FILE_ERROR = 1;
constexpr int USAGE_ERROR = 2;

const char HELP[] =
    "Usage: gridimage info [--nx N] [--ny N] [--complex] FILE...\n"
    "       gridimage png [--nx N] [--ny N] [--complex] [--range MIN:MAX] "
    "FILE OUT.png\n"
    "\n"
    "Looks at raw image files: rows of 4-byte floats (or 8-byte complex\n"
    "values with --complex), row 0 first, no header.\n"
    "\n"
    "  info      print size, shape, min, max and mean of the finite values,\n"
    "            and the counts of zeros and of non-finite values\n"
    "  png       draw the map (complex: its magnitude) with a colour bar\n"
    "\n"
    "  --nx N          row length; without --nx and --ny a file of n*n*4\n"
    "                  bytes (n*n*8 with --complex) is taken as n x n\n"
    "  --ny N          number of rows\n"
    "  --complex       the elements are complex (re, im float pairs)\n"
    "  --range MIN:MAX colour scale bounds for png (default: finite range)\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 if a file could not be read or written,\n"
    "2 on a usage error.\n";

// Formats a message into a buffer and sends it to stderr in one write.
[[gnu::format(printf, 1, 2)]] void say(const char *format, ...) {
  char line[1024];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the whole message would have had, so a message of 2000 bytes is
  // cut to the 1023 that fit before the terminator.
  const std::size_t length =
      static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1;
  std::fwrite(line, 1, length, stderr);
}

// The range bounds mean something only when has_range is set; parse_range sets all three together,
// with range_min < range_max and both finite.
struct Options {
  int nx = 0;  // 0: not given
  int ny = 0;
  bool complex = false;
  bool has_range = false;
  float range_min = 0.0f;
  float range_max = 0.0f;
};

struct Shape {
  int nx;
  int ny;
  bool complex;
};

const char *kind_name(bool complex) { return complex ? "complex" : "float"; }

// The shape of a file of size bytes under the options, or false after saying
// why it does not fit.
bool file_shape(const char *name, long long size, const Options &options,
                Shape *shape) {
  const long long element = options.complex ? 8 : 4;
  const char *const elements = options.complex ? "complex values" : "floats";
  // Must come first: size 0 would pass the square test below as 0 x 0, and read_values could not
  // tell its empty vector from a failure.
  if (size == 0) {
    say("gridimage: %s: empty file\n", name);
    return false;
  }
  // Under this bound a side worked out from the size fits in an int: there are at most 536870911
  // floats.
  if (size > 2147483647) {
    say("gridimage: %s: %lld bytes is more than a raw image file can hold "
        "(2147483647)\n",
        name, size);
    return false;
  }
  long long nx = options.nx;
  long long ny = options.ny;
  if (nx == 0 && ny == 0) {
    // The division drops a remainder and the root is rounded, so the product is checked against
    // the size. 400 bytes of floats give n = 10 and pass; 402 bytes also give 10, but 400 != 402;
    // 48 bytes give n = 3, and 36 != 48.
    long long n = std::llround(std::sqrt(static_cast<double>(size / element)));
    if (n * n * element != size) {
      say("gridimage: %s: %lld bytes is not a square %s image (n x n x %lld "
          "bytes); give --nx and --ny\n",
          name, size, kind_name(options.complex), element);
      return false;
    }
    nx = ny = n;
  } else if (nx == 0 || ny == 0) {
    // One side given, the other follows from the size: with --nx 40 a row of floats takes 160
    // bytes, so 4800 bytes make 30 rows, while 4900 bytes are refused.
    const long long side = nx != 0 ? nx : ny;
    if (size % (side * element) != 0) {
      say("gridimage: %s: %lld bytes is not a whole number of %s of %lld "
          "%s\n",
          name, size, nx != 0 ? "rows" : "columns", side, elements);
      return false;
    }
    (nx == 0 ? nx : ny) = size / (side * element);
  } else if (nx * ny * element != size) {
    say("gridimage: %s: %lld bytes, but %lld x %lld %s take %lld\n", name, size,
        nx, ny, elements, nx * ny * element);
    return false;
  }
  *shape = {static_cast<int>(nx), static_cast<int>(ny), options.complex};
  return true;
}

// The values of a file as floats (magnitudes for a complex file), read
// through the library, or an empty vector after saying what went wrong.
std::vector<float> read_values(const char *name, const Options &options,
                               Shape *shape, long long *size) {
  // stat tells a missing file from a misfit in size, and supplies the size from which the shape is
  // worked out.
  struct stat st;
  if (::stat(name, &st) != 0) {
    say("gridimage: %s: %s\n", name, std::strerror(errno));
    return {};
  }
  // Only for a regular file does st_size tell how many bytes can be read; a pipe or a folder stops
  // here.
  if (!S_ISREG(st.st_mode)) {
    say("gridimage: %s: not a regular file\n", name);
    return {};
  }
  *size = st.st_size;
  if (!file_shape(name, *size, options, shape)) return {};
  const std::size_t count = static_cast<std::size_t>(shape->nx) * shape->ny;
  // Allocated before the library's image, so that an exception here leaves no image behind
  // unfreed.
  std::vector<float> values(count);
  int read = 0;
  if (shape->complex) {
    Complex_image image = Alloc_complex_image(shape->nx, shape->ny);
    read = Read_image(name, image[0], shape->nx, shape->ny, 2);
    // image[0] is indexed across the whole map, which relies on the rows lying one after another.
    // After a failed read the loop does not run, and control goes straight to freeing the image.
    for (std::size_t i = 0; read && i < count; ++i) {
      // In double, so that no finite pair overflows or loses its magnitude.
      values[i] = static_cast<float>(
          std::hypot(static_cast<double>(image[0][i].re), image[0][i].im));
    }
    Free_complex_image(image);
  } else {
    Image image = Alloc_image(shape->nx, shape->ny);
    read = Read_image(name, image[0], shape->nx, shape->ny, 1);
    // Copied as bytes, so NaNs and the sign of -0 reach the statistics unchanged.
    if (read) std::memcpy(values.data(), image[0], count * sizeof(float));
    Free_image(image);
  }
  // Tested only after both branches have freed their image, so the failure path has nothing left
  // to release.
  if (!read) {
    say("gridimage: %s: cannot read %lld bytes\n", name, *size);
    return {};
  }
  return values;
}

// finite and non_finite add up to the number of elements, and zeros is a part of finite. For 0, 2
// and NaN: finite 2, zeros 1, non_finite 1, mean 1.
struct Stats {
  long long finite = 0;
  long long zeros = 0;
  long long non_finite = 0;
  float min = 0.0f;  // of the finite values, when there are any
  float max = 0.0f;
  double mean = 0.0;
};

// Min_max starts from the bounds 1e32 and -1e32, which a finite value beyond
// them never replaces. A bound that stands means every value lies beyond it;
// scaling by a power of two is then exact and brings them within reach.
void finite_extremes(const std::vector<float> &finite, float *min, float *max) {
  const int n = static_cast<int>(finite.size());
  Min_max(finite.data(), n, min, max);
  // Both bounds were replaced by real values, which is the usual case and needs no copy.
  if (*min < 1e32f && *max > -1e32f) return;
  constexpr float DOWN = 0x1p-64f;
  // A copy, since the caller's values must stay as they are.
  std::vector<float> scaled(finite);
  for (float &v : scaled) v *= DOWN;
  float scaled_min;
  float scaled_max;
  Min_max(scaled.data(), n, &scaled_min, &scaled_max);
  // Only a bound that stood is replaced. If all values are 2e33, min stays at 1e32 while max is
  // already 2e33; the scaled minimum, about 1.08e14, times 2^64 gives min = 2e33, and max is kept.
  if (*min >= 1e32f) *min = scaled_min * 0x1p64f;
  if (*max <= -1e32f) *max = scaled_max * 0x1p64f;
}

// Sorts out the non-finite values in one pass, so that neither the sum nor Min_max meets a NaN or
// an infinity. The sum is kept in double, where adding up large floats cannot overflow.
Stats statistics(const std::vector<float> &values) {
  Stats stats;
  std::vector<float> finite;
  finite.reserve(values.size());
  double sum = 0.0;
  for (const float v : values) {
    if (!std::isfinite(v)) {
      ++stats.non_finite;
      continue;
    }
    // -0 compares equal to 0 and is counted too.
    if (v == 0.0f) ++stats.zeros;
    finite.push_back(v);
    sum += v;
  }
  stats.finite = static_cast<long long>(finite.size());
  // Guards the division, and leaves min, max and mean at 0 when nothing is finite; callers must
  // look at finite before using them.
  if (stats.finite > 0) {
    finite_extremes(finite, &stats.min, &stats.max);
    stats.mean = sum / static_cast<double>(stats.finite);
  }
  return stats;
}

// Goes on to the next file after a failure, so one bad file does not hide the others; the status
// is FILE_ERROR if at least one failed.
int info(char *const *files, int count, const Options &options) {
  int status = 0;
  bool first = true;
  for (int k = 0; k < count; ++k) {
    Shape shape{};
    long long size = 0;
    const std::vector<float> values =
        read_values(files[k], options, &shape, &size);
    if (values.empty()) {
      status = FILE_ERROR;
      continue;
    }
    const Stats stats = statistics(values);
    std::string block;
    char line[256];
    // Each formatted line goes through the fixed buffer; the file name is appended directly
    // instead, since it may be longer than 256 bytes.
    auto add = [&](const char *format, auto... args) {
      std::snprintf(line, sizeof line, format, args...);
      block += line;
    };
    // The blank line separates printed blocks. A file that failed never gets here, so it leaves no
    // stray blank line.
    if (!first) block += "\n";
    first = false;
    block += "file: ";
    block += files[k];
    block += "\n";
    add("bytes: %lld\n", size);
    add("shape: %d x %d %s\n", shape.nx, shape.ny, kind_name(shape.complex));
    if (stats.finite > 0) {
      // Nine significant digits are enough to get the same float back from the text.
      add("min: %.9g\n", static_cast<double>(stats.min));
      add("max: %.9g\n", static_cast<double>(stats.max));
      add("mean: %.9g\n", stats.mean);
    } else {
      block += "min: none\nmax: none\nmean: none\n";
    }
    add("zeros: %lld\n", stats.zeros);
    add("non-finite: %lld\n", stats.non_finite);
    std::fwrite(block.data(), 1, block.size(), stdout);
  }
  return status;
}

#ifdef GRIDIMAGE_WITH_PNG

using Rgb = std::array<std::uint8_t, 3>;
constexpr int SCALE_STEPS = 256;
using Colour_scale = std::array<Rgb, SCALE_STEPS>;

// Non-finite values: pure red, a hue the colour scale never reaches.
constexpr Rgb NON_FINITE = {255, 0, 0};
constexpr Rgb BACKGROUND = {255, 255, 255};
constexpr Rgb INK = {0, 0, 0};

// A colour in OKLab: l is lightness, a and b the two colour axes. scale_path treats (a, b) as
// polar, with chroma as the radius and hue as the angle.
struct Lab {
  double l, a, b;
};

// OKLab to linear sRGB.
std::array<double, 3> linear_rgb(const Lab &c) {
  const double l_ = c.l + 0.3963377774 * c.a + 0.2158037573 * c.b;
  const double m_ = c.l - 0.1055613458 * c.a - 0.0638541728 * c.b;
  const double s_ = c.l - 0.0894841775 * c.a - 1.2914855480 * c.b;
  // The matrix above gives cube roots, so cubing restores linear cone responses; a negative one
  // keeps its sign.
  const double l = l_ * l_ * l_;
  const double m = m_ * m_ * m_;
  const double s = s_ * s_ * s_;
  // Channels may fall outside 0 to 1 when sRGB cannot show the colour, which is what in_gamut
  // tests. For l = 1, a = b = 0 each row of factors adds up to 1, which is white.
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

// The small tolerance keeps rounding errors from rejecting colours on the edge of the gamut;
// srgb_byte clamps the excess.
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
  // The hue runs from 300 degrees at t = 0 to 95 at t = 1, while lightness goes from 0.20 to 0.92.
  const double hue = (300.0 - 205.0 * t) * pi / 180.0;
  double chroma = 0.10 + 0.05 * t;
  double low = 0.0;
  double high = chroma;
  if (!in_gamut({l, chroma * std::cos(hue), chroma * std::sin(hue)})) {
    // Bisection for the largest chroma that fits: low always fits (0 is a grey), high does not.
    // Forty halvings shrink the interval from at most 0.15 to about 1e-13.
    for (int k = 0; k < 40; ++k) {
      chroma = (low + high) / 2.0;
      (in_gamut({l, chroma * std::cos(hue), chroma * std::sin(hue)}) ? low
                                                                     : high) =
          chroma;
    }
    // The last midpoint tried may have been out of gamut; low is the last one that passed.
    chroma = low;
  }
  return {l, chroma * std::cos(hue), chroma * std::sin(hue)};
}

// Clamps a linear channel, applies the sRGB transfer curve and rounds to a byte: 0.5 becomes about
// 0.7354, which gives 188.
std::uint8_t srgb_byte(double linear) {
  const double x = std::fmin(std::fmax(linear, 0.0), 1.0);
  const double encoded =
      x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(encoded * 255.0));
}

// Equal steps along the scale are equal distances in OKLab: the path is
// sampled finely and the table entries are spaced evenly by arc length.
Colour_scale colour_scale() {
  constexpr int FINE = 4096;
  std::vector<Lab> points(FINE + 1);
  // length[k] is the distance along the path from its start to point k, so length[FINE] is the
  // whole path.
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
  Colour_scale scale;
  // Never reset between entries: want only grows with i, so one walk along the points serves the
  // whole table.
  int k = 0;
  for (int i = 0; i < SCALE_STEPS; ++i) {
    // Entry 0 falls on the start of the path and entry 255 on its end, since there are 255 steps
    // between 256 entries.
    const double want = length[FINE] * i / (SCALE_STEPS - 1);
    while (k < FINE - 1 && length[k + 1] < want) ++k;
    const double span = length[k + 1] - length[k];
    // How far want lies between points k and k + 1: lengths 1.0 and 1.2 with want 1.05 give 0.25.
    // Two points that coincide would divide by zero, so the first is taken.
    const double f = span > 0.0 ? (want - length[k]) / span : 0.0;
    const Lab &p = points[k];
    const Lab &q = points[k + 1];
    const std::array<double, 3> rgb = linear_rgb(
        {p.l + f * (q.l - p.l), p.a + f * (q.a - p.a), p.b + f * (q.b - p.b)});
    scale[i] = {srgb_byte(rgb[0]), srgb_byte(rgb[1]), srgb_byte(rgb[2])};
  }
  return scale;
}

// A 3 x 5 font for the numbers beside the bar, one row of three bits a line.
struct Glyph {
  // In each row value bit 2 is the left column and bit 0 the right: 5 is on, off, on.
  char c;
  std::uint8_t rows[5];
};
// Holds the characters that %.4g uses for finite numbers, which is all that draw prints. A label
// in another format needs its new characters added here.
constexpr Glyph FONT[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
    {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}}, {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}}, {'-', {0, 0, 7, 0, 0}}, {'+', {0, 2, 7, 2, 0}},
    {'.', {0, 0, 0, 0, 2}}, {'e', {2, 5, 7, 4, 3}},
};
constexpr int PIXEL = 2;                  // font pixels are 2 x 2
constexpr int GLYPH_HEIGHT = 5 * PIXEL;   // 10
constexpr int GLYPH_ADVANCE = 4 * PIXEL;  // 3 columns and a gap
constexpr int BAR_GAP = 6;                // map to bar
constexpr int BAR_WIDTH = 10;
constexpr int LABEL_GAP = 4;  // bar to numbers
constexpr int MARGIN = 2;     // after the numbers

// Pixels are stored row by row from the top, three bytes each, with no padding. set does not check
// bounds, so callers must keep x and y inside width and height.
struct Canvas {
  int width;
  int height;
  std::vector<std::uint8_t> rgb;

  void set(int x, int y, const Rgb &c) {
    std::memcpy(&rgb[(static_cast<std::size_t>(y) * width + x) * 3], c.data(),
                3);
  }
  // x and y are the top left corner of the first character. A character without a glyph is left
  // blank but still moves x on.
  void text(int x, int y, const char *s) {
    for (; *s != '\0'; ++s, x += GLYPH_ADVANCE) {
      for (const Glyph &g : FONT) {
        if (g.c != *s) continue;
        for (int r = 0; r < GLYPH_HEIGHT; ++r) {
          for (int c = 0; c < 3 * PIXEL; ++c) {
            // Dividing by PIXEL makes every font bit a 2 x 2 block: c = 0 and 1 read bit 2, c = 4
            // and 5 read bit 0.
            if (g.rows[r / PIXEL] >> (2 - c / PIXEL) & 1)
              set(x + c, y + r, INK);
          }
        }
      }
    }
  }
};

// Which entry of the scale shows v, for lo < hi (lo == hi: the middle).
int scale_index(double v, double lo, double hi) {
  // Written as a negation so that equal bounds, as in a constant map, return before the division
  // by hi - lo.
  if (!(hi > lo)) return SCALE_STEPS / 2;
  // Values beyond a range given by the user take the colour at the nearer end. With bounds 0 and
  // 10, v = 5 gives t = 0.5, and 127.5 rounds to entry 128.
  const double t = std::fmin(std::fmax((v - lo) / (hi - lo), 0.0), 1.0);
  return static_cast<int>(std::lround(t * (SCALE_STEPS - 1)));
}

// Lays out the map at the left, then a gap, the bar and the numbers, all as high as the map.
// ranged is false when there are no finite values to take bounds from; lo and hi then go unused
// for colours, and the map is drawn without a bar.
Canvas draw(const std::vector<float> &values, const Shape &shape, bool ranged,
            float lo, float hi) {
  const Colour_scale scale = colour_scale();
  char low_label[32];
  char high_label[32];
  std::snprintf(low_label, sizeof low_label, "%.4g", static_cast<double>(lo));
  std::snprintf(high_label, sizeof high_label, "%.4g", static_cast<double>(hi));
  // Two numbers of 10 pixels and 4 pixels between them need 24 rows; on a lower map they would
  // collide or run off the canvas, so they are left out.
  const bool labels = ranged && shape.ny >= 2 * GLYPH_HEIGHT + 4;
  const int label_width =
      GLYPH_ADVANCE * static_cast<int>(std::max(std::strlen(low_label),
                                                std::strlen(high_label)));
  // For a map 100 wide the bar starts at x = 106. With the labels "0" and "1.5" the numbers take 3
  // * 8 = 24 pixels, and the canvas is 106 + 10 + 4 + 24 + 2 = 146 wide.
  const int bar_x = shape.nx + BAR_GAP;
  Canvas canvas;
  canvas.width =
      bar_x + BAR_WIDTH + (labels ? LABEL_GAP + label_width + MARGIN : MARGIN);
  canvas.height = shape.ny;
  canvas.rgb.resize(static_cast<std::size_t>(canvas.width) * canvas.height * 3);
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) canvas.set(x, y, BACKGROUND);
  }
  for (int y = 0; y < shape.ny; ++y) {
    for (int x = 0; x < shape.nx; ++x) {
      const float v = values[static_cast<std::size_t>(y) * shape.nx + x];
      canvas.set(x, y,
                 std::isfinite(v) && ranged ? scale[scale_index(v, lo, hi)]
                                            : NON_FINITE);
    }
  }
  if (!ranged) return canvas;  // nothing finite to scale
  for (int y = 0; y < shape.ny; ++y) {
    // The top row shows the highest colour: with 11 rows, y = 0 gives entry 255 and y = 10 entry
    // 0. A single row would divide by zero, so it shows the middle.
    const double t =
        shape.ny > 1 ? static_cast<double>(shape.ny - 1 - y) / (shape.ny - 1)
                     : 0.5;
    const Rgb &c = scale[std::lround(t * (SCALE_STEPS - 1))];
    for (int x = bar_x; x < bar_x + BAR_WIDTH; ++x) canvas.set(x, y, c);
  }
  if (labels) {
    const int text_x = bar_x + BAR_WIDTH + LABEL_GAP;
    canvas.text(text_x, 0, high_label);
    canvas.text(text_x, shape.ny - GLYPH_HEIGHT, low_label);
  }
  return canvas;
}

// Handed to libpng as its error pointer, so that png_failed can name the output file.
struct Png_failure {
  const char *name;
};

// libpng requires that an error handler does not return. This one reports the message and jumps
// back to the setjmp in write_png, which cleans up.
[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  const Png_failure *failure =
      static_cast<const Png_failure *>(png_get_error_ptr(png));
  say("gridimage: %s: %s\n", failure->name, message);
  png_longjmp(png, 1);
}

// Drops libpng's warnings, which do not stop the writing, instead of letting the library print
// them.
void png_warned(png_structp, png_const_charp) {}

// Only plain data lives in this frame, so the longjmp of a libpng error
// skips no destructor.
bool write_png(const char *name, const Canvas &canvas) {
  std::FILE *file = std::fopen(name, "wb");
  if (file == nullptr) {
    say("gridimage: %s: %s\n", name, std::strerror(errno));
    return false;
  }
  Png_failure failure{name};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure,
                                            png_failed, png_warned);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Covers both failed allocations, since info stays null when png is null.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
  // Has to be set before the calls below, as an error in one of them lands here with a nonzero
  // value. The message has been printed by then, and file, png and info have not changed since
  // setjmp, so they can still be used.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, canvas.width, canvas.height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < canvas.height; ++y) {
    png_write_row(png,
                  &canvas.rgb[static_cast<std::size_t>(y) * canvas.width * 3]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only in fclose, so its result counts as part of the write.
  if (std::ferror(file) != 0 || std::fclose(file) != 0) {
    say("gridimage: %s: write failed\n", name);
    return false;
  }
  return true;
}

// The input is read and the canvas drawn before write_png opens the output, so an input that
// cannot be read leaves an existing output file untouched.
int png(const char *input, const char *output, const Options &options) {
  Shape shape{};
  long long size = 0;
  const std::vector<float> values = read_values(input, options, &shape, &size);
  if (values.empty()) return FILE_ERROR;
  float lo = options.range_min;
  float hi = options.range_max;
  bool ranged = options.has_range;
  // Without --range the finite extremes become the bounds; if there are none, ranged stays false
  // and draw marks every pixel as non-finite.
  if (!ranged) {
    const Stats stats = statistics(values);
    ranged = stats.finite > 0;
    lo = stats.min;
    hi = stats.max;
  }
  return write_png(output, draw(values, shape, ranged, lo, hi)) ? 0
                                                                : FILE_ERROR;
}

#else

// Stands in with the same signature, so run needs no condition and the command fails with a clear
// message instead of being unknown.
int png(const char *, const char *, const Options &) {
  say("gridimage: png: this gridimage was built without PNG support\n");
  return FILE_ERROR;
}

#endif

// Returns the exit status, so a caller can report and leave in one statement.
int usage_error(const char *what) {
  say("gridimage: %s (see gridimage --help)\n", what);
  return USAGE_ERROR;
}

// Accepts a whole decimal number from 1 to 2147483647. Zero is refused because Options uses it for
// "not given".
bool parse_side(const char *text, int *side) {
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise make a good
  // number fail.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // end == text catches text without digits, and *end catches a tail as in "12x".
  if (end == text || *end != '\0' || errno != 0 || v < 1 || v > 2147483647) {
    return false;
  }
  *side = static_cast<int>(v);
  return true;
}

// Splits at the first colon, so "-1:2.5" gives -1 and 2.5, and "1:2:3" fails because the second
// number stops at a colon. The options are changed only after every check has passed.
bool parse_range(const char *text, Options *options) {
  const char *colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  const std::string low(text, colon);
  char *end = nullptr;
  const float lo = std::strtof(low.c_str(), &end);
  // An empty text needs its own test: strtof stops at once, and *end is already the terminator.
  if (low.empty() || *end != '\0') return false;
  const float hi = std::strtof(colon + 1, &end);
  if (colon[1] == '\0' || *end != '\0') return false;
  // Refuses "inf" and "nan", which strtof accepts, and numbers too large for a float, which it
  // turns into infinity. lo < hi also keeps scale_index from a zero span.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return false;
  options->has_range = true;
  options->range_min = lo;
  options->range_max = hi;
  return true;
}

// Options are taken in order: --help and --version end the run at once, but a bad option before
// them is reported first.
int run(int argc, char **argv) {
  static const option LONG_OPTIONS[] = {
      {"nx", required_argument, nullptr, 'x'},
      {"ny", required_argument, nullptr, 'y'},
      {"complex", no_argument, nullptr, 'c'},
      {"range", required_argument, nullptr, 'r'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  std::string problem;
  // Keeps getopt from printing its own messages; the cases below word them.
  opterr = 0;
  for (;;) {
    // The leading colon makes a missing argument come back as ':' rather than '?', so it gets its
    // own message. Long options return the letters in the table, though only h and V work as short
    // options.
    const int c = getopt_long(argc, argv, ":hV", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'x':
      case 'y':
        if (!parse_side(optarg, c == 'x' ? &options.nx : &options.ny)) {
          problem = std::string(c == 'x' ? "--nx" : "--ny") +
                    " wants a positive whole number, not '" + optarg + "'";
          return usage_error(problem.c_str());
        }
        break;
      case 'c':
        options.complex = true;
        break;
      case 'r':
        if (!parse_range(optarg, &options)) {
          problem = std::string(
                        "--range wants MIN:MAX, finite, MIN < MAX, "
                        "not '") +
                    optarg + "'";
          return usage_error(problem.c_str());
        }
        break;
      case 'h':
        std::fwrite(HELP, 1, sizeof HELP - 1, stdout);
        return 0;
      case 'V':
        std::fputs("gridimage " GRIDIMAGE_VERSION
                   "\nCopyright (c) 2026 the gridimage authors; MIT licence\n",
                   stdout);
        return 0;
      case ':':
        problem =
            std::string("option '") + argv[optind - 1] + "' wants an argument";
        return usage_error(problem.c_str());
      default:
        // optopt holds the letter of an unknown short option; for an unknown long one it is 0, and
        // the text is the word getopt has just passed.
        problem = optopt != 0 ? std::string("unknown option '-") +
                                    static_cast<char>(optopt) + "'"
                              : std::string("unknown option '") +
                                    argv[optind - 1] + "'";
        return usage_error(problem.c_str());
    }
  }
  if (optind >= argc) return usage_error("no command given");
  const std::string command = argv[optind];
  char **operands = argv + optind + 1;
  const int count = argc - optind - 1;
  if (command == "info") {
    // Refused rather than ignored, so that nobody takes the statistics to be limited to the range.
    if (options.has_range) return usage_error("--range is for png only");
    if (count < 1) return usage_error("info wants at least one FILE");
    return info(operands, count, options);
  }
  if (command == "png") {
    if (count != 2) return usage_error("png wants FILE and OUT.png");
    return png(operands[0], operands[1], options);
  }
  problem = "unknown command '" + command + "'";
  return usage_error(problem.c_str());
}

}  // namespace

// stdout is buffered, so a full disk may show only at this flush; ferror also catches a write that
// failed earlier. Either one replaces the status from run.
int main(int argc, char **argv) {
  const int status = run(argc, argv);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    say("gridimage: cannot write to standard output\n");
    return FILE_ERROR;
  }
  return status;
}
