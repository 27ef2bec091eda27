// `gridimage convert`: a map from one file format into another, every value
// scaled by the float nearest --scale as the converter scales its maps. The
// whole map is read (and checked) before the output is opened, and the
// output appears only once complete.

#include <cstring>
#include <new>

#include "commands.h"
#include "fits_format.h"
#include "input_file.h"
#include "map_file.h"
#include "output_file.h"
#include "text_format.h"

namespace gridimage_tool {

namespace {

// A map in memory, in whichever block its reader left it.
struct Loaded {
  float *values = nullptr;
  int nx = 0;
  int ny = 0;
  Number_table table;  // owns values for text
  Map_file map;        // owns them for FITS
};

bool load(Input_file *in, Format format, const Options &options,
          Loaded *loaded) {
  switch (format) {
    case Format::text:
      if (!read_text_map(in->fd(), in->name(), options, &loaded->table,
                         &loaded->nx, &loaded->ny)) {
        return false;
      }
      loaded->values = loaded->table.values;
      return true;
    case Format::fits:
      if (!fits_built_in()) return read_fits(in->name(), nullptr, 0, nullptr);
      if (!in->read_all() ||
          !read_fits(in->name(), in->bytes(), in->size(), &loaded->map)) {
        return false;
      }
      loaded->values = loaded->map.values.data();
      loaded->nx = loaded->map.nx;
      loaded->ny = loaded->map.ny;
      return true;
    case Format::raw:
    case Format::guess:
      break;
  }
  if (!in->read_all() ||
      !raw_shape(in->name(), static_cast<long long>(in->size()), options,
                 &loaded->nx, &loaded->ny)) {
    return false;
  }
  loaded->values = reinterpret_cast<float *>(in->bytes());
  return true;
}

bool store(const char *name, Format format, const Loaded &map) {
  Fits_file fits;
  if (format == Format::fits &&
      !make_fits(name, map.values, map.nx, map.ny, &fits)) {
    return false;
  }
  Output_file out;
  if (!out.open(name)) return false;
  bool written = false;
  switch (format) {
    case Format::text:
      written = write_text(&out, map.values, map.nx, map.ny);
      break;
    case Format::fits:
      written = out.write(fits.bytes, fits.size);
      break;
    case Format::raw:
    case Format::guess:
      written = out.write(map.values, static_cast<std::size_t>(map.nx) *
                                          map.ny * sizeof(float));
      break;
  }
  return written && out.commit();
}

}  // namespace

int convert(char *const *operands, int count, const Options &options) {
  if (count != 2) return usage_error("convert wants IN and OUT");
  const char *const in_name = operands[0];
  const char *const out_name = operands[1];
  const Format from = format_of(in_name, options.from);
  const Format to = format_of(out_name, options.to);
  try {
    Input_file in;
    if (!in.open(in_name)) return FILE_ERROR;
    Loaded map;
    if (!load(&in, from, options, &map)) return FILE_ERROR;
    if (options.has_scale) {
      // In single precision, value by value, as the converter scales. In
      // blocks of eight, which the compiler makes vector multiplies of:
      // each product is still that of one float and the factor.
      const std::size_t n = static_cast<std::size_t>(map.nx) * map.ny;
      const float scale = options.scale;
      float *const values = map.values;
      std::size_t k = 0;
      for (; k + 8 <= n; k += 8) {
        for (std::size_t j = 0; j < 8; ++j) values[k + j] *= scale;
      }
      for (; k < n; ++k) values[k] *= scale;
    }
    return store(out_name, to, map) ? 0 : FILE_ERROR;
  } catch (const std::bad_alloc &) {
    say("gridimage: %s: out of memory\n", in_name);
    return FILE_ERROR;
  }
}

}  // namespace gridimage_tool
