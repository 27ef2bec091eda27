// `gridimage png`: the map drawn pixel for pixel, beside a colour bar with
// its bounds written out.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "colour.h"
#include "commands.h"
#include "map_file.h"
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
constexpr int LABEL_GAP = 4;  // bar to numbers
constexpr int MARGIN = 2;     // after the numbers

struct Canvas {
  int width;
  int height;
  std::vector<std::uint8_t> rgb;

  void set(int x, int y, const Rgb &c) {
    std::memcpy(&rgb[(static_cast<std::size_t>(y) * width + x) * 3], c.data(),
                3);
  }
  void text(int x, int y, const char *s) {
    for (; *s != '\0'; ++s, x += GLYPH_ADVANCE) {
      for (const Glyph &g : FONT) {
        if (g.c != *s) continue;
        for (int r = 0; r < GLYPH_HEIGHT; ++r) {
          for (int c = 0; c < 3 * PIXEL; ++c) {
            if (g.rows[r / PIXEL] >> (2 - c / PIXEL) & 1)
              set(x + c, y + r, INK);
          }
        }
      }
    }
  }
};

Canvas draw(const Map_file &map, bool ranged, float lo, float hi) {
  const Colour_scale scale = colour_scale();
  char low_label[32];
  char high_label[32];
  std::snprintf(low_label, sizeof low_label, "%.4g", static_cast<double>(lo));
  std::snprintf(high_label, sizeof high_label, "%.4g", static_cast<double>(hi));
  const bool labels = ranged && map.ny >= 2 * GLYPH_HEIGHT + 4;
  const int label_width =
      GLYPH_ADVANCE * static_cast<int>(std::max(std::strlen(low_label),
                                                std::strlen(high_label)));
  const int bar_x = map.nx + BAR_GAP;
  Canvas canvas;
  canvas.width =
      bar_x + BAR_WIDTH + (labels ? LABEL_GAP + label_width + MARGIN : MARGIN);
  canvas.height = map.ny;
  canvas.rgb.resize(static_cast<std::size_t>(canvas.width) * canvas.height * 3);
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) canvas.set(x, y, BACKGROUND);
  }
  for (int y = 0; y < map.ny; ++y) {
    for (int x = 0; x < map.nx; ++x) {
      const float v = map.values[static_cast<std::size_t>(y) * map.nx + x];
      canvas.set(x, y,
                 std::isfinite(v) && ranged ? scale[scale_index(v, lo, hi)]
                                            : NON_FINITE);
    }
  }
  if (!ranged) return canvas;  // nothing finite to scale
  for (int y = 0; y < map.ny; ++y) {
    const double t =
        map.ny > 1 ? static_cast<double>(map.ny - 1 - y) / (map.ny - 1) : 0.5;
    const Rgb &c = scale[std::lround(t * (SCALE_STEPS - 1))];
    for (int x = bar_x; x < bar_x + BAR_WIDTH; ++x) canvas.set(x, y, c);
  }
  if (labels) {
    const int text_x = bar_x + BAR_WIDTH + LABEL_GAP;
    canvas.text(text_x, 0, high_label);
    canvas.text(text_x, map.ny - GLYPH_HEIGHT, low_label);
  }
  return canvas;
}

struct Png_failure {
  const char *name;
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  const Png_failure *failure =
      static_cast<const Png_failure *>(png_get_error_ptr(png));
  say("gridimage: %s: %s\n", failure->name, message);
  png_longjmp(png, 1);
}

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
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    say("gridimage: %s: out of memory\n", name);
    return false;
  }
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
  if (std::ferror(file) != 0 || std::fclose(file) != 0) {
    say("gridimage: %s: write failed\n", name);
    return false;
  }
  return true;
}

}  // namespace

int png(const char *input, const char *output, const Options &options) {
  Map_file map;
  if (!load_map(input, options, &map)) return FILE_ERROR;
  float lo = options.range_min;
  float hi = options.range_max;
  bool ranged = options.has_range;
  if (!ranged) {
    const Stats stats =
        statistics(map.values, No_data{options.has_nodata, options.nodata});
    ranged = stats.valid > 0;
    lo = stats.min;
    hi = stats.max;
  }
  return write_png(output, draw(map, ranged, lo, hi)) ? 0 : FILE_ERROR;
}

#else

int png(const char *, const char *, const Options &) {
  say("gridimage: png: this gridimage was built without PNG support\n");
  return FILE_ERROR;
}

#endif

}  // namespace gridimage_tool
