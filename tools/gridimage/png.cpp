// `gridimage png`: the map drawn as a square of pixels an element, beside a
// colour bar with labelled ticks at round values.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colour.h"
#include "commands.h"
#include "map_file.h"
#include "output_file.h"
#include "statistics.h"

#ifdef GRIDIMAGE_WITH_PNG
#include <png.h>
#endif

namespace gridimage_tool {

#ifdef GRIDIMAGE_WITH_PNG

namespace {

// A 3 x 5 font for the numbers beside the bar, one row of three bits a line.
struct Glyph {
  char c;
  std::uint8_t rows[5];
};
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
constexpr int TICK_LENGTH = 4;                   // right of the bar
constexpr int LABEL_GAP = 2;                     // tick to number
constexpr int MARGIN = 2;                        // after the numbers
constexpr int LABEL_SPACING = GLYPH_HEIGHT + 4;  // least tick to tick

// Maps smaller than this on their shorter side are enlarged ...
constexpr long long SMALL_SIDE = 256;
// ... as far as the longer side stays within this.
constexpr long long LARGE_SIDE = 4096;

struct Canvas {
  int width;
  int height;
  std::vector<std::uint8_t> rgb;

  void set(int x, int y, const Rgb &c) {
    std::memcpy(&rgb[(static_cast<std::size_t>(y) * width + x) * 3], c.data(),
                3);
  }
  void text(int x, int y, const std::string &s) {
    for (const char ch : s) {
      for (const Glyph &g : FONT) {
        if (g.c != ch) continue;
        for (int r = 0; r < GLYPH_HEIGHT; ++r) {
          for (int c = 0; c < 3 * PIXEL; ++c) {
            if (g.rows[r / PIXEL] >> (2 - c / PIXEL) & 1)
              set(x + c, y + r, INK);
          }
        }
      }
      x += GLYPH_ADVANCE;
    }
  }
};

// The whole number of pixels a side of an element is drawn with.
int enlargement(int nx, int ny) {
  const long long shorter = std::min(nx, ny);
  const long long longer = std::max(nx, ny);
  if (shorter >= SMALL_SIDE) return 1;
  const long long wanted = (SMALL_SIDE + shorter - 1) / shorter;
  return static_cast<int>(std::max(1LL, std::min(wanted, LARGE_SIDE / longer)));
}

struct Tick {
  double value;
  std::string label;
};

// Round values in [lo, hi]: multiples of the largest step of 1, 2 or 5
// times a power of ten that gives at least wanted of them, each written with
// the digits that tell it from its neighbours.
std::vector<Tick> ticks(double lo, double hi, int wanted) {
  std::vector<Tick> result;
  if (!(hi > lo)) return result;
  const int top = static_cast<int>(std::floor(std::log10(hi - lo))) + 1;
  for (int e = top; e >= top - 4 && result.empty(); --e) {
    for (const int m : {5, 2, 1}) {
      // m * 10^e, formed from exact integers so that 0.2 is 2 / 10.
      const double power = std::pow(10.0, std::abs(e));
      const double step = e >= 0 ? m * power : m / power;
      const double first = std::ceil(lo / step - 1e-9);
      const double last = std::floor(hi / step + 1e-9);
      if (last - first + 1 < wanted) continue;
      const double largest = std::max(std::fabs(lo), std::fabs(hi));
      const int digits = std::clamp(
          static_cast<int>(std::floor(std::log10(largest))) - e + 1, 1, 17);
      for (double k = first; k <= last; ++k) {
        const double value = e >= 0 ? k * m * power : k * m / power;
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        result.push_back({value, k == 0 ? "0" : text});
      }
      break;
    }
  }
  return result;
}

struct Scale_choice {
  Colour_scale colours;
  bool ranged;  // false: no valid value and no --range, nothing to scale
  double lo;
  double hi;
};

Scale_choice choose_scale(const Map_file &map, const Options &options) {
  Scale_choice choice;
  choice.colours = options.diverging ? diverging_scale() : sequential_scale();
  choice.ranged = options.has_range;
  choice.lo = options.range_min;
  choice.hi = options.range_max;
  if (!choice.ranged) {
    const Stats stats =
        statistics(map.values, No_data{options.has_nodata, options.nodata});
    choice.ranged = stats.valid > 0;
    choice.lo = stats.min;
    choice.hi = stats.max;
  }
  if (options.diverging) {
    const double limit = std::max(std::fabs(choice.lo), std::fabs(choice.hi));
    choice.lo = -limit;
    choice.hi = limit;
  }
  return choice;
}

Canvas draw(const Map_file &map, const Options &options) {
  const Scale_choice scale = choose_scale(map, options);
  const No_data no_data{options.has_nodata, options.nodata};
  const int steps = static_cast<int>(scale.colours.size());
  const int k = enlargement(map.nx, map.ny);
  const int map_width = map.nx * k;
  const int height = map.ny * k;
  // At least three ticks; up to six where the bar is tall.
  const int wanted = std::clamp(height / (4 * LABEL_SPACING), 3, 6);
  std::vector<Tick> marks =
      scale.ranged ? ticks(scale.lo, scale.hi, wanted) : std::vector<Tick>{};
  if (scale.ranged && marks.empty()) {
    char text[40];  // a map of one value: the value itself, mid-bar
    std::snprintf(text, sizeof text, "%.6g", scale.lo);
    marks.push_back({scale.lo, text});
  }
  // Where each tick stands on the bar, top row the greatest value.
  auto row_of = [&](double v) {
    if (!(scale.hi > scale.lo)) return (height - 1) / 2;
    return static_cast<int>(
        std::lround((scale.hi - v) / (scale.hi - scale.lo) * (height - 1)));
  };
  // Labels only where they fit: on a short bar, every other one and so on.
  int every = 1;
  if (marks.size() > 1) {
    const double spacing = static_cast<double>(height - 1) *
                           (marks[1].value - marks[0].value) /
                           (scale.hi - scale.lo);
    while (every < static_cast<int>(marks.size()) &&
           spacing * every < LABEL_SPACING)
      ++every;
  }
  const bool labels = height >= GLYPH_HEIGHT;
  std::size_t label_chars = 0;
  for (const Tick &t : marks)
    label_chars = std::max(label_chars, t.label.size());

  const int bar_x = map_width + BAR_GAP;
  const int text_x = bar_x + BAR_WIDTH + TICK_LENGTH + LABEL_GAP;
  Canvas canvas;
  canvas.width =
      scale.ranged && labels
          ? text_x + GLYPH_ADVANCE * static_cast<int>(label_chars) + MARGIN
          : bar_x + BAR_WIDTH + TICK_LENGTH + MARGIN;
  canvas.height = height;
  canvas.rgb.resize(static_cast<std::size_t>(canvas.width) * canvas.height * 3);
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) canvas.set(x, y, BACKGROUND);
  }
  for (int row = 0; row < map.ny; ++row) {
    // --origin lower: row 0 at the bottom, as FITS viewers draw it.
    const int y0 = (options.origin_lower ? map.ny - 1 - row : row) * k;
    for (int x = 0; x < map.nx; ++x) {
      const float v = map.values[static_cast<std::size_t>(row) * map.nx + x];
      const Rgb &c =
          no_data.matches(v) ? NO_DATA
          : std::isfinite(v) && scale.ranged
              ? scale.colours[scale_index(v, scale.lo, scale.hi, steps)]
              : NON_FINITE;
      for (int dy = 0; dy < k; ++dy) {
        for (int dx = 0; dx < k; ++dx) canvas.set(x * k + dx, y0 + dy, c);
      }
    }
  }
  if (!scale.ranged) return canvas;  // nothing finite to scale
  for (int y = 0; y < height; ++y) {
    const double t =
        height > 1 ? static_cast<double>(height - 1 - y) / (height - 1) : 0.5;
    const Rgb &c = scale.colours[std::lround(t * (steps - 1))];
    for (int x = bar_x; x < bar_x + BAR_WIDTH; ++x) canvas.set(x, y, c);
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const int y = row_of(marks[i].value);
    for (int x = bar_x + BAR_WIDTH; x < bar_x + BAR_WIDTH + TICK_LENGTH; ++x)
      canvas.set(x, y, INK);
    if (!labels || i % every != 0) continue;
    const int top = std::clamp(y - GLYPH_HEIGHT / 2, 0, height - GLYPH_HEIGHT);
    canvas.text(text_x, top, marks[i].label);
  }
  return canvas;
}

struct Png_sink {
  const char *name;
  Output_file *out;
  bool reported;  // the output has said what went wrong
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  const Png_sink *sink = static_cast<const Png_sink *>(png_get_error_ptr(png));
  if (!sink->reported) say("gridimage: %s: %s\n", sink->name, message);
  png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

void png_wrote(png_structp png, png_bytep data, png_size_t size) {
  Png_sink *sink = static_cast<Png_sink *>(png_get_io_ptr(png));
  if (!sink->out->write(data, size)) {
    sink->reported = true;
    png_error(png, "write failed");
  }
}

void png_flushed(png_structp) {}

// Only plain data lives in this frame, so the longjmp of a libpng error
// skips no destructor.
bool encode_png(const Canvas &canvas, Png_sink *sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink,
                                            png_failed, png_warned);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    say("gridimage: %s: out of memory\n", sink->name);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, png_wrote, png_flushed);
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
  return true;
}

}  // namespace

int png(const char *input, const char *output, const Options &options) {
  Map_file map;
  if (!load_map(input, options, &map)) return FILE_ERROR;
  const Canvas canvas = draw(map, options);
  // Whole or not at all: an old picture of that name stays until the new
  // one is complete.
  Output_file out;
  if (!out.open(output)) return FILE_ERROR;
  Png_sink sink{output, &out, false};
  if (!encode_png(canvas, &sink) || !out.commit()) return FILE_ERROR;
  return 0;
}

#else

int png(const char *, const char *, const Options &) {
  say("gridimage: png: this gridimage was built without PNG support\n");
  return FILE_ERROR;
}

#endif

}  // namespace gridimage_tool
