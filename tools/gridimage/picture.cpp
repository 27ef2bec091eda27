/*
 * Draws a map of float values as a captioned picture with axes, a colour bar and a legend, and
 * writes it as PNG, SVG or PDF through a Cairo library loaded at run time. write_picture drives
 * the work: it takes statistics, fixes the colour scale, measures text on a scratch surface to get
 * a layout, renders map and bar to image surfaces, and then paints it all on the target. Layout
 * and drawing are separate passes that share one Layout, so positions are settled before the
 * output's size is chosen. The output file is opened only after those steps succeed and committed
 * last. Without Cairo in the build, the writer only reports that and returns false.
 */
#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "colour.h"
#include "options.h"
#include "output_file.h"
#include "ticks.h"
#ifdef GRIDIMAGE_WITH_PNG
#include "png_encoder.h"
#endif

#ifdef GRIDIMAGE_WITH_CAIRO
#include "cairo_library.h"
#endif

namespace gridimage_tool {

// Takes the format from the letters after the last dot, in any case: "a.SVG" gives svg. A name
// with no dot in its last path component, such as "out.d/map", counts as png, while one that ends
// in a dot is unknown.
Picture_format picture_format_of(const char *name) {
  const char *dot = std::strrchr(name, '.');
  const char *slash = std::strrchr(name, '/');
  // Both pointers lie in the same string, so a dot before the last slash belongs to a directory
  // name and is no extension.
  if (dot == nullptr || (slash != nullptr && dot < slash))
    return Picture_format::png;
  std::string ext;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can be.
  for (const char *p = dot + 1; *p != '\0'; ++p)
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (ext == "png") return Picture_format::png;
  if (ext == "svg") return Picture_format::svg;
  if (ext == "pdf") return Picture_format::pdf;
  return Picture_format::unknown;
}

#ifdef GRIDIMAGE_WITH_CAIRO

namespace {

// Maps shorter than this are enlarged ...
constexpr int SMALL_SIDE = 256;
// ... while no side of the drawn map passes this; longer maps are reduced.
constexpr int LARGE_SIDE = 1024;

const char FONT[] = "DejaVu Sans";

// How the map's elements become pixels: each element k x k pixels, or each
// pixel an f x f block of elements.
struct Display {
  int k = 1;
  int f = 1;
  // Both sizes are a count of display elements times k, so dividing them by k elsewhere is exact.
  int width = 0;  // in pixels
  int height = 0;
  double pixels_per_element() const { return static_cast<double>(k) / f; }
};

// At most one of k and f leaves 1. A 100 x 50 map gets k = min(ceil(256 / 50), 1024 / 100) = 6 and
// is drawn 600 x 300; a 3000 x 2000 map gets f = 3 and is drawn 1000 x 667. Both sides must be at
// least 1, since the shorter and the longer are divisors.
Display display_of(int nx, int ny) {
  Display d;
  const int shorter = std::min(nx, ny);
  const int longer = std::max(nx, ny);
  if (longer > LARGE_SIDE) {
    d.f = (longer + LARGE_SIDE - 1) / LARGE_SIDE;
  } else if (shorter < SMALL_SIDE) {
    // The factor that brings the shorter side to SMALL_SIDE is capped by the one that keeps the
    // longer within LARGE_SIDE. For 1000 x 10 that is min(26, 1), so such a strip stays at one
    // pixel an element.
    d.k = std::max(
        1, std::min((SMALL_SIDE + shorter - 1) / shorter, LARGE_SIDE / longer));
  }
  // Rounded up, so that a partial block at the far edge still gets a pixel: 1025 elements with f =
  // 2 make 513.
  d.width = (nx + d.f - 1) / d.f * d.k;
  d.height = (ny + d.f - 1) / d.f * d.k;
  return d;
}

struct Scale_choice {
  Colour_scale colours;
  bool ranged = false;  // false: no valid value and no range, no bar
  double lo = 0.0;
  double hi = 0.0;
};

// A given range takes precedence over the data's extremes. When ranged comes out false, lo and hi
// carry no meaning and must not be used.
Scale_choice choose_scale(const Stats &stats, const Picture_options &options) {
  Scale_choice choice;
  choice.colours = options.diverging ? diverging_scale() : sequential_scale();
  choice.ranged = options.has_range || stats.valid > 0;
  choice.lo = options.has_range ? options.range_min : stats.min;
  choice.hi = options.has_range ? options.range_max : stats.max;
  if (options.diverging) {
    // Widens the range to be symmetric, so that 0 falls on the middle of the diverging scale: -3
    // to 5 becomes -5 to 5. This applies to a given range too.
    const double limit = std::max(std::fabs(choice.lo), std::fabs(choice.hi));
    choice.lo = -limit;
    choice.hi = limit;
  }
  return choice;
}

// text with each byte that does not begin or continue a well-formed UTF-8
// sequence replaced by U+FFFD: Cairo draws nothing of a string that is not
// UTF-8, and a file's name need not be.
std::string as_utf8(const std::string &text) {
  std::string out;
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    // Bytes 80 to BF only continue a sequence, C0 and C1 could only start overlong forms, and F5
    // upwards would pass U+10FFFF; all of them get length 0 and are replaced.
    int length = b < 0x80                 ? 1
                 : b >= 0xC2 && b <= 0xDF ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    // The length check comes before the continuation bytes are read, so a sequence cut off at the
    // end of the text is rejected without reading past it.
    bool ok = length > 0 && i + length <= n;
    for (int k = 1; ok && k < length; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && length >= 3) {
      // No overlong forms, surrogates or values past U+10FFFF.
      const unsigned char c = p[i + 1];
      ok = !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c >= 0xA0) &&
           !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c >= 0x90);
    }
    if (ok) {
      out.append(text, i, length);
      i += length;
    } else {
      // Only one byte is skipped, so the next is judged afresh: E2 followed by 41 gives U+FFFD and
      // then "A", and no good character is lost after a bad one.
      out += "\uFFFD";
      ++i;
    }
  }
  return out;
}

// Packs a colour as Cairo's RGB24 word, a native-endian 32-bit value with red in bits 16 to 23.
// Components 0x12, 0x34, 0x56 give 0xFF123456; RGB24 ignores the top byte.
std::uint32_t word(const Rgb &c) {
  return 0xFF000000u | std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 |
         c[2];
}

// The drawing, through the Cairo loaded at run time.
struct Painter {
  const Cairo &c;

  void set_rgb(cairo_t *cr, const Rgb &rgb) const {
    c.set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
  }

  // The map at one pixel a display element, as Cairo's image words; null
  // when Cairo has no memory for it.
  cairo_surface_t *map_image(const Picture_map &map,
                             const Picture_options &options,
                             const Scale_choice &scale, const Display &d) {
    cairo_surface_t *image = c.image_surface_create(
        CAIRO_FORMAT_RGB24, d.width / d.k, d.height / d.k);
    // Cairo signals failure through the surface's status, so the failed surface is handed back for
    // the caller to check and destroy. Its pixels must not be touched.
    if (c.surface_status(image) != CAIRO_STATUS_SUCCESS) return image;
    // Cairo requires a flush before its pixels are accessed directly and a mark_dirty after they
    // are changed; otherwise it may work from stale contents.
    c.surface_flush(image);
    map_pixels(map, options, scale, d, c.image_surface_get_data(image),
               c.image_surface_get_stride(image));
    c.surface_mark_dirty(image);
    return image;
  }

  // The map at one pixel a display element into the rows of image words
  // at data, stride bytes apart.
  void map_pixels(const Picture_map &map, const Picture_options &options,
                  const Scale_choice &scale, const Display &d,
                  unsigned char *data, int stride) {
    const int f = d.f;
    const int w = d.width / d.k;
    const int h = d.height / d.k;
    const int steps = static_cast<int>(scale.colours.size());
    const std::uint32_t no_data = word(NO_DATA);
    const std::uint32_t non_finite = word(NON_FINITE);
    std::vector<std::uint32_t> palette;
    for (const Rgb &c : scale.colours) palette.push_back(word(c));
    // Without a range there is no scale to index, so lo and hi are left alone and the non-finite
    // colour is given instead.
    auto colour_of = [&](double v) {
      return scale.ranged ? palette[scale_index(v, scale.lo, scale.hi, steps)]
                          : non_finite;
    };
    for (int by = 0; by < h; ++by) {
      // --origin lower: row 0 at the bottom, as FITS viewers draw it.
      const int out_row = options.origin_lower ? h - 1 - by : by;
      // The stride is in bytes and may exceed 4 * w, so the row is found on the byte pointer
      // before the cast to words.
      auto *out = reinterpret_cast<std::uint32_t *>(
          data + static_cast<std::size_t>(out_row) * stride);
      if (f == 1) {
        const float *row = map.values + static_cast<std::size_t>(by) * map.nx;
        for (int x = 0; x < w; ++x) {
          const float v = row[x];
          // The no-data test comes first, so a value that matches the marker counts as no data
          // whether or not it is finite.
          out[x] = map.no_data.matches(v) ? no_data
                   : std::isfinite(v)     ? colour_of(v)
                                          : non_finite;
        }
        continue;
      }
      // A block: the mean of its valid values, in double and in row order.
      const int y0 = by * f;
      // Blocks at the right and bottom edges are clipped to the map. With 1025 columns and f = 2,
      // the last block covers column 1024 alone.
      const int y1 = std::min(map.ny, y0 + f);
      for (int bx = 0; bx < w; ++bx) {
        const int x0 = bx * f;
        const int x1 = std::min(map.nx, x0 + f);
        double sum = 0.0;
        long long count = 0;
        bool bad = false;
        for (int y = y0; y < y1; ++y) {
          const float *row = map.values + static_cast<std::size_t>(y) * map.nx;
          for (int x = x0; x < x1; ++x) {
            const float v = row[x];
            if (map.no_data.matches(v)) continue;
            if (!std::isfinite(v)) {
              bad = true;
              continue;
            }
            sum += v;
            ++count;
          }
        }
        // One non-finite value marks the whole block, so it cannot vanish in a reduced picture.
        // No-data values are merely left out: a block of 1, 3, 5 and no data averages 9 / 3 = 3,
        // and only a block without a single valid value takes the no-data colour.
        out[bx] = bad          ? non_finite
                  : count == 0 ? no_data
                               : colour_of(sum / static_cast<double>(count));
      }
    }
  }

  // The bar, top row the greatest value.
  cairo_surface_t *bar_image(const Scale_choice &scale, int width, int height) {
    cairo_surface_t *image =
        c.image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (c.surface_status(image) != CAIRO_STATUS_SUCCESS) return image;
    c.surface_flush(image);
    unsigned char *data = c.image_surface_get_data(image);
    const int stride = c.image_surface_get_stride(image);
    const int steps = static_cast<int>(scale.colours.size());
    for (int y = 0; y < height; ++y) {
      // t runs from 1 in the top row to 0 in the bottom one. With 101 rows and 11 colours, row 50
      // has t = 0.5 and takes colour 5. A single row would divide by zero and takes the middle
      // instead.
      const double t =
          height > 1 ? static_cast<double>(height - 1 - y) / (height - 1) : 0.5;
      // Within this loop c is the row's colour and hides the library member of that name, so no
      // Cairo call can be made here.
      const std::uint32_t c = word(scale.colours[std::lround(t * (steps - 1))]);
      auto *out = reinterpret_cast<std::uint32_t *>(
          data + static_cast<std::size_t>(y) * stride);
      for (int x = 0; x < width; ++x) out[x] = c;
    }
    c.surface_mark_dirty(image);
    return image;
  }

  struct Text_style {
    double size;
    bool bold;
  };

  void use(cairo_t *cr, const Text_style &style) {
    c.select_font_face(
        cr, FONT, CAIRO_FONT_SLANT_NORMAL,
        style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    c.set_font_size(cr, style.size);
  }

  // Also leaves the style's font selected on cr, which text relies on before it shows the string.
  // The result is the advance, in the units of cr's current transformation.
  double text_width(cairo_t *cr, const Text_style &style,
                    const std::string &s) {
    use(cr, style);
    cairo_text_extents_t e;
    c.text_extents(cr, s.c_str(), &e);
    return e.x_advance;
  }

  // Writes s with its left, centre or right (align 0, 0.5, 1) at x and its
  // digits centred on y.
  void text(cairo_t *cr, const Text_style &style, const std::string &s,
            double x, double y, double align) {
    const double w = text_width(cr, style, s);
    // Cairo places text by its baseline, which has to lie below the wanted centre by about half a
    // digit's height. At size 12 and y = 100 the baseline is at 104.32.
    c.move_to(cr, x - align * w, y + 0.36 * style.size);
    c.show_text(cr, s.c_str());
  }

  // Text turned a quarter anticlockwise, centred on (x, y).
  void text_up(cairo_t *cr, const Text_style &style, const std::string &s,
               double x, double y) {
    c.save(cr);
    c.translate(cr, x, y);
    // Cairo's y axis points down, so a negative angle turns anticlockwise and the text reads
    // upwards. The origin has been moved to (x, y) first, so the turn is about that point.
    c.rotate(cr, -M_PI / 2);
    text(cr, style, s, 0.0, 0.0, 0.5);
    c.restore(cr);
  }

  // A one-pixel line from pixel (x0, y0) to (x1, y1), inclusive, on whole
  // pixels.
  void line(cairo_t *cr, int x0, int y0, int x1, int y1) {
    // Half a pixel is added because whole coordinates are pixel corners. Covering both end pixels
    // in full depends on the square line cap and width 1 that draw sets beforehand.
    c.move_to(cr, x0 + 0.5, y0 + 0.5);
    c.line_to(cr, x1 + 0.5, y1 + 0.5);
    // Cairo does not draw a segment of no length with square caps, as it has no direction, so a
    // single pixel gets a tiny one.
    if (x0 == x1 && y0 == y1) c.line_to(cr, x1 + 0.5, y1 + 0.5 + 1e-3);
    c.stroke(cr);
  }

  // A frame one pixel outside the w x h area at (x, y).
  void frame(cairo_t *cr, int x, int y, int w, int h) {
    // The stroke runs through the centres of the surrounding pixels: with x = 10 and w = 5 it
    // covers columns 9 and 15 and leaves 10 to 14 free.
    c.rectangle(cr, x - 0.5, y - 0.5, w + 1, h + 1);
    c.stroke(cr);
  }

  std::string join(const std::vector<std::string> &parts, const char *between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += between;
      out += parts[i];
    }
    return out;
  }

  // Round ticks along a side of length pixels: the most, up to most of them,
  // whose labels keep clear of each other (across: labels side by side), a
  // step of least at the least.
  Ticks spaced_ticks(cairo_t *cr, const Text_style &style, double lo, double hi,
                     double pixels, bool across, int most, double least = 0.0) {
    // The fallback is a single tick, which needs no spacing. Values and labels are parallel lists
    // and must be cut together.
    Ticks best = round_ticks(lo, hi, 1);
    if (best.values.size() > 1) {  // one at least, the least value
      best.values.erase(best.values.begin() + 1, best.values.end());
      best.labels.erase(best.labels.begin() + 1, best.labels.end());
    }
    // Asks for more ticks each time and stops at the first set that fails a test, keeping the last
    // that passed. A range that yields fewer than two ticks leaves the loop before the spacing
    // divides by its extent.
    for (int wanted = 2; wanted <= most; ++wanted) {
      const Ticks ticks = round_ticks(lo, hi, wanted);
      if (ticks.values.size() < 2) break;
      if (ticks.values.size() > static_cast<std::size_t>(most)) break;
      if (ticks.values[1] - ticks.values[0] < least) break;
      double widest = 0.0;
      for (const std::string &l : ticks.labels)
        widest = std::max(widest, text_width(cr, style, l));
      // Side by side, labels need the widest one plus a character size between them; stacked,
      // their widths do not matter and 1.4 sizes of height are enough.
      const double room = across ? widest + style.size : 1.4 * style.size;
      // Values are halved before they are subtracted because hi - lo can overflow for ranges near
      // the limits of double. Over 600 pixels, a step of 20 in a range of 0 to 99 gives 600 * 10 /
      // 49.5, about 121 pixels.
      const double spacing = pixels *
                             (ticks.values[1] / 2 - ticks.values[0] / 2) /
                             (hi / 2 - lo / 2);
      if (spacing < room) break;
      best = ticks;
    }
    return best;
  }

  struct Legend_entry {
    Rgb colour;
    std::string label;
  };

  // Everything drawn, placed, in pixels (one pixel a point in SVG and PDF).
  struct Layout {
    Display d;
    int width = 0, height = 0;
    int x0 = 0, y0 = 0;  // the map's top left pixel
    // The bar starts at the map's top row, but its height is its own and can exceed the map's.
    int bar_x = 0, bar_width = 0, bar_height = 0;
    double font = 12;
    int tick = 4, gap = 3;
    Ticks x_ticks, y_ticks, bar_ticks;
    std::string x_label, y_label, bar_label;
    std::string title, subtitle;
    std::vector<std::string> caption;  // lines
    std::vector<Legend_entry> legend;
    // The y label's position is its left edge when y_label_flat is set and its centre line
    // otherwise; the bar label's is always a centre line.
    double y_label_x = 0, bar_label_x = 0;
    bool y_label_flat = false;  // beside a map too short for it turned up
  };

  // Needs cr only to measure text; nothing is drawn. draw derives the text sizes, line height and
  // padding from l.font again by the same formulas, so a change to one here has to be made there
  // as well, or text will leave the room reserved for it.
  Layout lay_out(cairo_t *cr, const Picture_map &map,
                 const Picture_options &options, const Stats &stats,
                 const Scale_choice &scale) {
    Layout l;
    l.d = display_of(map.nx, map.ny);
    const Display &d = l.d;
    // The text grows with the map within limits: a longer side of 600 pixels gives 13.3, one of
    // 1024 would give 22.8 and is held at 18.
    l.font = std::clamp(std::max(d.width, d.height) / 45.0, 12.0, 18.0);
    const Text_style normal{l.font, false};
    const Text_style title{std::round(l.font * 1.15), true};
    const Text_style small{std::round(l.font * 0.85), false};
    l.tick = std::max(4, static_cast<int>(std::lround(l.font * 0.4)));
    l.gap = std::max(3, static_cast<int>(std::lround(l.font * 0.3)));
    const int pad = static_cast<int>(std::lround(l.font));
    const double line = 1.3 * l.font;

    // Axes: element centres from 0 to n - 1, times the pixel scale.
    const double s = options.pixel_scale > 0.0 ? options.pixel_scale : 1.0;
    // Indices are whole numbers.
    const double least = options.pixel_scale > 0.0 ? 0.0 : 1.0;
    l.x_ticks = spaced_ticks(cr, normal, 0.0, (map.nx - 1) * s, d.width, true,
                             8, least);
    l.y_ticks = spaced_ticks(cr, normal, 0.0, (map.ny - 1) * s, d.height, false,
                             8, least);
    const std::string unit =
        options.pixel_scale > 0.0
            ? (options.pixel_unit.empty()
                   ? ""
                   : " (" + as_utf8(options.pixel_unit) + ")")
            : " index";
    // Ticks with a common power of ten have it taken out of their labels, so the axis label must
    // carry the factor.
    auto with_power = [](const std::string &axis, const Ticks &t) {
      return t.power != 0 ? axis + " " + times_power_of_ten(t.power) : axis;
    };
    l.x_label = with_power("x" + unit, l.x_ticks);
    l.y_label = with_power("y" + unit, l.y_ticks);

    l.title = as_utf8(map.title);
    // Appended, not " " + ...: GCC 12 at -O3 takes that insert for an
    // overlapping copy.
    std::string units;
    if (!map.units.empty()) units.append(" ").append(as_utf8(map.units));
    l.subtitle =
        stats.valid > 0
            ? "rms " + person_number(stats.rms) + units + "    pv " +
                  person_number(stats.pv) + units + "    " +
                  std::to_string(stats.valid) + " valid of " +
                  std::to_string(static_cast<long long>(map.nx) * map.ny)
            : "no valid values";

    // The bar: as tall as the map, or tall enough for its labels.
    l.bar_width = std::max(10, static_cast<int>(std::lround(l.font)));
    // A map 1000 x 10 pixels has font 18, so its bar is 144 high and extends below the map. The
    // total height further down allows for this.
    l.bar_height =
        std::max(d.height, static_cast<int>(std::lround(8 * l.font)));
    if (scale.ranged) {
      // One less than the height, because the extremes sit on the centres of the first and last
      // rows, as in bar_image and in draw's bar_row.
      l.bar_ticks = spaced_ticks(cr, normal, scale.lo, scale.hi,
                                 l.bar_height - 1, false, 8);
      std::vector<std::string> parts;
      if (l.bar_ticks.power != 0)
        parts.push_back(times_power_of_ten(l.bar_ticks.power));
      if (!map.units.empty()) parts.push_back(as_utf8(map.units));
      l.bar_label = join(parts, " ");
    }
    if (stats.no_data > 0) l.legend.push_back({NO_DATA, "no data"});
    if (stats.non_finite > 0)
      l.legend.push_back({NON_FINITE, "NaN or \u00b1\u221e"});

    std::vector<std::string> notes;
    notes.push_back(options.origin_lower ? "row 0 at the bottom"
                                         : "row 0 at the top");
    // The diverging case is tested first because choose_scale makes even a given range symmetric,
    // so the range as given may not be the one in use.
    notes.push_back(options.diverging   ? "scale symmetric about 0"
                    : options.has_range ? "scale over the given range"
                                        : "scale over the valid values");
    const std::string shape =
        std::to_string(map.nx) + " \u00d7 " + std::to_string(map.ny);
    if (d.f > 1) {
      notes.push_back(shape + ", a pixel the mean of " + std::to_string(d.f) +
                      " \u00d7 " + std::to_string(d.f));
    } else if (d.k > 1) {
      notes.push_back(shape + ", an element " + std::to_string(d.k) +
                      " \u00d7 " + std::to_string(d.k) + " pixels");
    } else {
      notes.push_back(shape + ", an element a pixel");
    }

    // Left: the y label, the tick labels, the ticks.
    double y_labels = 0.0;
    for (const std::string &t : l.y_ticks.labels)
      y_labels = std::max(y_labels, text_width(cr, normal, t));
    const double y_label_width = text_width(cr, normal, l.y_label);
    // A turned label takes up its width vertically. If that exceeds the map's height, the label
    // lies flat and the left margin grows by its whole width instead of one line.
    l.y_label_flat = y_label_width > d.height;
    const double y_label_room = l.y_label_flat ? y_label_width : line;
    // Summed from the picture's edge inwards; the final 1 is the frame's pixel, which lies outside
    // the map. Rounding up keeps the map on whole pixels, as the direct copy of its pixels needs.
    l.x0 = static_cast<int>(
        std::ceil(pad + y_label_room + l.gap + y_labels + l.gap + l.tick + 1));
    l.y_label_x = l.y_label_flat ? pad : pad + 0.5 * line;
    l.y0 =
        static_cast<int>(std::ceil(pad + 1.4 * title.size + line + l.gap + 1));

    // Right: the bar, its ticks and labels, its label turned up.
    l.bar_x =
        l.x0 + d.width + 1 + static_cast<int>(std::lround(1.5 * l.font)) + 1;
    double bar_labels = 0.0;
    for (const std::string &t : l.bar_ticks.labels)
      bar_labels = std::max(bar_labels, text_width(cr, normal, t));
    double right = l.bar_x + l.bar_width + 1 + l.tick + l.gap + bar_labels;
    if (!l.bar_label.empty()) {
      l.bar_label_x = right + l.gap + 0.5 * line;
      right = l.bar_label_x + 0.5 * line;
    }
    double legend_width = 0.0;
    for (const Legend_entry &e : l.legend)
      legend_width = std::max(legend_width,
                              l.font + l.gap + text_width(cr, normal, e.label));
    // The legend hangs under the bar from the same left edge, so the wider of the two sets the
    // right side.
    right = std::max(right, l.bar_x + legend_width);

    // Below: ticks, their labels, the x label, the notes; beside them, under
    // the bar, the legend.
    const double below_map = l.y0 + d.height + 1 + l.tick + l.gap + line + line;
    const double below_bar = l.y0 + l.bar_height + 1 + l.gap +
                             line * static_cast<double>(l.legend.size());
    double width = std::max(right, l.x0 + text_width(cr, title, l.title)) + pad;
    width = std::max(width, l.x0 + text_width(cr, normal, l.subtitle) + pad);
    const std::string one_line = join(notes, " \u00b7 ");
    const double notes_room = width - l.x0 - pad;
    // The notes share one line if it fits the room already claimed or the map's width. Otherwise
    // each gets its own line, and the loop below still widens the picture for any that is too
    // long.
    if (text_width(cr, small, one_line) <=
        std::max(notes_room, static_cast<double>(d.width))) {
      l.caption = {one_line};
    } else {
      l.caption = notes;
    }
    for (const std::string &c : l.caption)
      width = std::max(width, l.x0 + text_width(cr, small, c) + pad);
    const double caption_height = 1.3 * small.size * l.caption.size();
    l.width = static_cast<int>(std::ceil(width));
    // Two columns compete for the height: the map with its axis and caption, and the bar with its
    // legend. A short map can be outreached by its bar.
    l.height = static_cast<int>(
        std::ceil(std::max(below_map + caption_height, below_bar) + pad));
    return l;
  }

  // Where the centre of element coordinate u (index times scale) falls on a
  // side drawn from pixel start over length pixels, reversed: from its end.
  int pixel_of(double u, double scale, double pixels_per_element, int start,
               int length, bool reversed) {
    // Adding 0.5 moves from an element's edge to its centre. At 6 pixels an element, index 0 gives
    // offset 3; with blocks of 3, index 4 gives 4.5 / 3 = 1.5, pixel 1, which is the block of
    // elements 3 to 5. Reversed over 300 pixels from 0, the first case lands on 299 - 3 = 296,
    // matching the flipped rows of map_pixels.
    const double offset = (u / scale + 0.5) * pixels_per_element;
    const int p = static_cast<int>(std::floor(offset));
    return reversed ? start + length - 1 - std::min(p, length - 1)
                    : start + std::min(p, length - 1);
  }

  // Paints image, each of its pixels a square of k x k, at (x, y): no
  // smoothing.
  void paint_enlarged(cairo_t *cr, cairo_surface_t *image, int k, int x,
                      int y) {
    c.save(cr);
    c.translate(cr, x, y);
    c.scale(cr, k, k);
    c.set_source_surface(cr, image, 0, 0);
    // The filter belongs to the source pattern, so it can be set only after set_source_surface has
    // made that pattern current. The restore then drops both it and the transformation.
    c.pattern_set_filter(c.get_source(cr), CAIRO_FILTER_NEAREST);
    c.rectangle(cr, 0, 0, c.image_surface_get_width(image),
                c.image_surface_get_height(image));
    c.fill(cr);
    c.restore(cr);
  }

  // map_surface holds a pixel a display element, or (k == 1) the map as
  // drawn; when it is null, the map's pixels go straight into image, the
  // image surface cr draws on (k == 1), which spares a copy of the map as
  // drawn.
  void draw(cairo_t *cr, const Layout &l, cairo_surface_t *map_surface, int k,
            cairo_surface_t *bar_surface, const Picture_options &options,
            const Scale_choice &scale, const Picture_map &map,
            cairo_surface_t *image) {
    const Text_style normal{l.font, false};
    const Text_style title{std::round(l.font * 1.15), true};
    const Text_style small{std::round(l.font * 0.85), false};
    const double line_height = 1.3 * l.font;
    const Display &d = l.d;
    // The background comes first, since it covers the whole surface, including the area where the
    // map goes.
    set_rgb(cr, BACKGROUND);
    c.paint(cr);

    if (map_surface != nullptr) {
      paint_enlarged(cr, map_surface, k, l.x0, l.y0);
    } else {
      // The background was painted through Cairo, so it must be flushed before the map's words are
      // written over it. The start address skips y0 rows of stride bytes and x0 pixels of 4 bytes,
      // and the full picture's stride keeps each map row in its column.
      c.surface_flush(image);
      const int stride = c.image_surface_get_stride(image);
      map_pixels(map, options, scale, d,
                 c.image_surface_get_data(image) +
                     static_cast<std::size_t>(l.y0) * stride +
                     static_cast<std::size_t>(l.x0) * 4,
                 stride);
      c.surface_mark_dirty(image);
    }

    set_rgb(cr, INK);
    // Frames, ticks and swatches are drawn without smoothing to keep their edges on whole pixels.
    // Text needs the smoothing back, so it waits for the second half, which walks the same ticks
    // and legend again.
    c.set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    c.set_line_width(cr, 1.0);
    c.set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    frame(cr, l.x0, l.y0, d.width, d.height);

    const double s = options.pixel_scale > 0.0 ? options.pixel_scale : 1.0;
    const double ppe = d.pixels_per_element();
    const int bottom = l.y0 + d.height;  // the frame's row below the map
    for (std::size_t i = 0; i < l.x_ticks.values.size(); ++i) {
      const int x = pixel_of(l.x_ticks.values[i], s, ppe, l.x0, d.width, false);
      line(cr, x, bottom + 1, x, bottom + l.tick);
    }
    for (std::size_t i = 0; i < l.y_ticks.values.size(); ++i) {
      const int y = pixel_of(l.y_ticks.values[i], s, ppe, l.y0, d.height,
                             options.origin_lower);
      line(cr, l.x0 - 1 - l.tick, y, l.x0 - 2, y);
    }
    // The inverse of bar_image: hi falls on the top row and lo on the bottom one. For 0 to 10 over
    // 101 rows, 2.5 lands on (5 - 1.25) / 5 * 100 = 75. A range of no extent puts its tick on the
    // middle row, and halving guards against overflow as in spaced_ticks.
    auto bar_row = [&](double v) {
      if (!(scale.hi > scale.lo)) return l.y0 + (l.bar_height - 1) / 2;
      return l.y0 + static_cast<int>(std::lround((scale.hi / 2 - v / 2) /
                                                 (scale.hi / 2 - scale.lo / 2) *
                                                 (l.bar_height - 1)));
    };
    const int bar_right = l.bar_x + l.bar_width;  // the frame's column
    if (bar_surface != nullptr) {
      c.save(cr);
      c.set_source_surface(cr, bar_surface, l.bar_x, l.y0);
      c.pattern_set_filter(c.get_source(cr), CAIRO_FILTER_NEAREST);
      c.rectangle(cr, l.bar_x, l.y0, l.bar_width, l.bar_height);
      c.fill(cr);
      c.restore(cr);
      frame(cr, l.bar_x, l.y0, l.bar_width, l.bar_height);
      for (const double v : l.bar_ticks.values) {
        const int y = bar_row(v);
        line(cr, bar_right + 1, y, bar_right + l.tick, y);
      }
    }
    // Swatches of the legend, framed.
    double legend_y = l.y0 + l.bar_height + 1 + l.gap + 0.5 * line_height;
    for (const Legend_entry &e : l.legend) {
      const int side = static_cast<int>(std::lround(l.font * 0.8));
      const int top = static_cast<int>(std::lround(legend_y - side / 2.0));
      set_rgb(cr, e.colour);
      c.rectangle(cr, l.bar_x, top, side, side);
      c.fill(cr);
      set_rgb(cr, INK);
      frame(cr, l.bar_x, top, side, side);
      legend_y += line_height;
    }

    c.set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    set_rgb(cr, INK);
    const double pad = std::round(l.font);
    text(cr, title, l.title, l.x0, pad + 0.5 * title.size, 0.0);
    text(cr, normal, l.subtitle, l.x0, pad + 1.4 * title.size + 0.5 * l.font,
         0.0);
    for (std::size_t i = 0; i < l.x_ticks.values.size(); ++i) {
      const int x = pixel_of(l.x_ticks.values[i], s, ppe, l.x0, d.width, false);
      text(cr, normal, l.x_ticks.labels[i], x + 0.5,
           bottom + 1 + l.tick + l.gap + 0.5 * l.font, 0.5);
    }
    for (std::size_t i = 0; i < l.y_ticks.values.size(); ++i) {
      const int y = pixel_of(l.y_ticks.values[i], s, ppe, l.y0, d.height,
                             options.origin_lower);
      text(cr, normal, l.y_ticks.labels[i], l.x0 - 1 - l.tick - l.gap, y + 0.5,
           1.0);
    }
    const double x_label_y =
        bottom + 1 + l.tick + l.gap + line_height + 0.5 * line_height;
    text(cr, normal, l.x_label, l.x0 + d.width / 2.0, x_label_y, 0.5);
    if (l.y_label_flat) {
      text(cr, normal, l.y_label, l.y_label_x, l.y0 + d.height / 2.0, 0.0);
    } else {
      text_up(cr, normal, l.y_label, l.y_label_x, l.y0 + d.height / 2.0);
    }
    if (bar_surface != nullptr) {
      for (std::size_t i = 0; i < l.bar_ticks.values.size(); ++i) {
        const int y = bar_row(l.bar_ticks.values[i]);
        text(cr, normal, l.bar_ticks.labels[i], bar_right + 1 + l.tick + l.gap,
             y + 0.5, 0.0);
      }
      if (!l.bar_label.empty())
        text_up(cr, normal, l.bar_label, l.bar_label_x,
                l.y0 + l.bar_height / 2.0);
    }
    legend_y = l.y0 + l.bar_height + 1 + l.gap + 0.5 * line_height;
    for (const Legend_entry &e : l.legend) {
      text(cr, normal, e.label, l.bar_x + std::round(l.font * 0.8) + l.gap + 2,
           legend_y, 0.0);
      legend_y += line_height;
    }
    // Half a line takes this from the x label's centre to its lower edge, and 0.65 of the small
    // size, half a caption line, on to the centre of the first caption line.
    double caption_y = x_label_y + 0.5 * line_height + 0.65 * small.size;
    for (const std::string &c : l.caption) {
      text(cr, small, c, l.x0, caption_y, 0.0);
      caption_y += 1.3 * small.size;
    }
  }
};

// The state that Cairo's stream callback carries between calls. failed tells an error of the
// output from one of Cairo's, which decides whose message is shown.
struct Sink {
  Output_file *out;
  bool failed;  // the output has said what went wrong
};

cairo_status_t write_to(void *closure, const unsigned char *data,
                        unsigned int length) {
  Sink *sink = static_cast<Sink *>(closure);
  // Once a write has failed no more are tried, so the stored failure stays set however often Cairo
  // calls again.
  if (sink->failed || !sink->out->write(data, length)) {
    sink->failed = true;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Owns a surface.
struct Surface {
  // A reference, so the loaded library must outlive each owner; write_picture declares it first
  // for that reason.
  const Cairo &cairo;
  cairo_surface_t *s = nullptr;
  Surface(const Cairo &library, cairo_surface_t *surface)
      : cairo(library), s(surface) {}
  Surface(const Surface &) = delete;
  Surface &operator=(const Surface &) = delete;
  ~Surface() {
    // A null surface is allowed and means there is nothing to own. Callers test for it before
    // asking for a status.
    if (s != nullptr) cairo.surface_destroy(s);
  }
  cairo_status_t status() const { return cairo.surface_status(s); }
  bool ok() const { return status() == CAIRO_STATUS_SUCCESS; }
};

// Owns a drawing context. Cairo returns a context in an error state rather than null when creation
// fails, so the destructor can destroy it unconditionally, and errors show up in status.
struct Context {
  const Cairo &cairo;
  cairo_t *c;
  Context(const Cairo &library, cairo_surface_t *s)
      : cairo(library), c(library.create(s)) {}
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;
  ~Context() { cairo.destroy(c); }
  cairo_status_t status() const { return cairo.status(c); }
};

// Reports the failure and returns false in every case, so that callers can return its result
// directly. sink.out is read only when sink.failed is set, which is why a sink with a null output
// will do before the file is open.
bool failed(const Cairo &cairo, const char *output, cairo_status_t status,
            const Sink &sink) {
  if (!sink.failed) {
    say("gridimage: %s: %s\n", output, cairo.status_to_string(status));
  } else {
    say_line(sink.out->error());  // the output's own words
  }
  return false;
}

}  // namespace

bool pictures_built_in() { return true; }

bool write_picture(const Picture_map &map, const Picture_options &options,
                   Picture_format format, const char *output) {
  Cairo cairo;
  if (!cairo.load(output)) return false;
  Painter painter{cairo};
  const Stats stats = statistics(
      map.values, static_cast<std::size_t>(map.nx) * map.ny, map.no_data);
  const Scale_choice scale = choose_scale(stats, options);
  const Sink no_sink{nullptr, false};
  // Text can be measured only through a context, and a context needs a surface, but the picture's
  // size is not known until the layout is done. A 1 x 1 image breaks that circle.
  Surface scratch(cairo, cairo.image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
  if (!scratch.ok()) return failed(cairo, output, scratch.status(), no_sink);
  Context measure(cairo, scratch.s);
  const Painter::Layout layout =
      painter.lay_out(measure.c, map, options, stats, scale);
  // Cairo keeps the first error in the context and ignores later calls, so one check after the
  // layout covers all the measurements.
  if (measure.status() != CAIRO_STATUS_SUCCESS)
    return failed(cairo, output, measure.status(), no_sink);
  // A PNG's map at one pixel an element goes straight into the picture.
  const bool direct = format == Picture_format::png && layout.d.k == 1;
  Surface map_surface(
      cairo,
      direct ? nullptr : painter.map_image(map, options, scale, layout.d));
  if (!direct && !map_surface.ok())
    return failed(cairo, output, map_surface.status(), no_sink);
  Surface bar_surface(
      cairo, scale.ranged
                 ? painter.bar_image(scale, layout.bar_width, layout.bar_height)
                 : nullptr);
  if (bar_surface.s != nullptr && !bar_surface.ok())
    return failed(cairo, output, bar_surface.status(), no_sink);
  // An SVG viewer smooths an image it enlarges, whatever filter Cairo was
  // given (a PDF's says /Interpolate false): there the map goes in at the
  // size it is drawn.
  int k = layout.d.k;
  Surface enlarged(cairo, nullptr);
  if (format == Picture_format::svg && k > 1) {
    enlarged.s = cairo.image_surface_create(CAIRO_FORMAT_RGB24, layout.d.width,
                                            layout.d.height);
    if (!enlarged.ok())
      return failed(cairo, output, enlarged.status(), no_sink);
    Context cr(cairo, enlarged.s);
    painter.paint_enlarged(cr.c, map_surface.s, k, 0, 0);
    if (cr.status() != CAIRO_STATUS_SUCCESS)
      return failed(cairo, output, cr.status(), no_sink);
    // The enlargement is already in the pixels, so draw must not scale a second time.
    k = 1;
  }

  // Whole or not at all: an old picture of that name stays until the new
  // one is complete.
  Output_file out;
  if (!out.open(output)) {
    say_line(out.error());
    return false;
  }
  // The sink and the file are declared before the target's owner, so they are destroyed after it.
  // Destroying a stream surface can still call write_to, on an early return for instance, and that
  // needs both of them alive.
  Sink sink{&out, false};
  cairo_surface_t *target = nullptr;
  switch (format) {
    case Picture_format::png:
      target = cairo.image_surface_create(CAIRO_FORMAT_RGB24, layout.width,
                                          layout.height);
      break;
    case Picture_format::svg:
#ifdef CAIRO_HAS_SVG_SURFACE
      // Both the headers at build time and the library found at run time must offer the format. If
      // either does not, target stays null and the message after the switch is given.
      if (cairo.svg_surface_create_for_stream != nullptr) {
        target = cairo.svg_surface_create_for_stream(
            write_to, &sink, layout.width, layout.height);
        // The layout counts in pixels, so the document's unit is set to match.
        cairo.svg_surface_set_document_unit(target, CAIRO_SVG_UNIT_PX);
      }
#endif
      break;
    case Picture_format::pdf:
#ifdef CAIRO_HAS_PDF_SURFACE
      if (cairo.pdf_surface_create_for_stream != nullptr) {
        target = cairo.pdf_surface_create_for_stream(
            write_to, &sink, layout.width, layout.height);
      }
#endif
      break;
    case Picture_format::unknown:
      break;
  }
  if (target == nullptr) {
    say("gridimage: %s: this gridimage's Cairo cannot write that format\n",
        output);
    return false;
  }
  Surface surface(cairo, target);
  if (!surface.ok()) return failed(cairo, output, surface.status(), sink);
  {
    // The inner block ends the context's life before the surface is read or finished.
    Context cr(cairo, target);
    painter.draw(cr.c, layout,
                 enlarged.s != nullptr ? enlarged.s : map_surface.s, k,
                 bar_surface.s, options, scale, map, target);
    if (cr.status() != CAIRO_STATUS_SUCCESS)
      return failed(cairo, output, cr.status(), sink);
  }
  if (format == Picture_format::png) {
    // Completes any pending drawing, so that the image memory read next holds the whole picture.
    cairo.surface_flush(target);
#ifdef GRIDIMAGE_WITH_PNG
    if (!encode_png(cairo.image_surface_get_data(target), layout.width,
                    layout.height, cairo.image_surface_get_stride(target), &out,
                    output))
      return false;
#else
    const cairo_status_t status =
        cairo.surface_write_to_png_stream(target, write_to, &sink);
    if (status != CAIRO_STATUS_SUCCESS)
      return failed(cairo, output, status, sink);
#endif
  } else {
    // SVG and PDF surfaces may hold output back until they are finished, so this has to come
    // before the commit. Write errors in that last part show up only in the status checked next.
    cairo.surface_finish(target);
    if (!surface.ok()) return failed(cairo, output, surface.status(), sink);
  }
  // The one place where the new picture takes the output's name; every earlier return leaves the
  // file uncommitted.
  if (!out.commit()) {
    say_line(out.error());
    return false;
  }
  return true;
}

#else

// The same two functions exist without Cairo, so callers need no conditional code of their own and
// can ask here first.
bool pictures_built_in() { return false; }

bool write_picture(const Picture_map &, const Picture_options &, Picture_format,
                   const char *) {
  say("gridimage: png: this gridimage was built without Cairo\n");
  return false;
}

#endif

}  // namespace gridimage_tool
