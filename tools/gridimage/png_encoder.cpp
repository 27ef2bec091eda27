#include "png_encoder.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "options.h"

namespace gridimage_tool {
namespace {

struct Png_sink {
  const char *name;
  Output_file *out;
  bool reported;  // the output has said what went wrong
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  const Png_sink *sink = static_cast<const Png_sink *>(png_get_error_ptr(png));
  if (!sink->reported) {
    say("gridimage: %s: %s\n", sink->name, message);
  } else {
    say_line(sink->out->error());  // the output's own words
  }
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
// skips no destructor; row is the caller's, width * 3 bytes.
bool encode(const unsigned char *data, int width, int height, int stride,
            unsigned char *row, Png_sink *sink) {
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
  // The Up filter and zlib's level 3 take a sixth of the time of the
  // default level with every filter tried, for a tenth more bytes.
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const unsigned char *in = data + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, in + 4 * static_cast<std::size_t>(x), 4);
      row[3 * x] = static_cast<unsigned char>(word >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(word >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(word);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool encode_png(const unsigned char *data, int width, int height, int stride,
                Output_file *out, const char *name) {
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  Png_sink sink{name, out, false};
  return encode(data, width, height, stride, row.data(), &sink);
}

}  // namespace gridimage_tool
