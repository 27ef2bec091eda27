/*
 * Loads a map file into a Map_file, choosing the reader from --from or the name's extension.
 * load_map is the entry point: a named raw file goes to load_raw and the library's Read_image,
 * while the rest is opened as an Input_file. Text is then parsed from the descriptor, but FITS and
 * raw standard input are first read whole into memory. Both raw paths take their shape from
 * raw_shape, so they accept the same sizes and give the same messages.
 */
#include "map_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "fits_format.h"
#include "image.h"
#include "input_file.h"
#include "misc.h"
#include "text_format.h"

namespace gridimage_tool {

namespace {

// n where size is n * n elements of element bytes, else 0.
long long square_side(long long size, long long element) {
  // A size that ends inside an element is refused first, since the division below would drop the
  // remainder.
  if (size % element != 0) return 0;
  // The root is only a rounded guess, and the integer product below decides. For 1048576 bytes of
  // 4-byte floats, 262144 elements give n = 512 and 512 * 512 * 4 matches.
  const long long n =
      std::llround(std::sqrt(static_cast<double>(size / element)));
  return n * n * element == size ? n : 0;
}

}  // namespace

const char *kind_name(bool complex) { return complex ? "complex" : "float"; }

// Works from the byte count alone and reads no file. The results are stored only on success, so
// after a failure the caller's nx and ny are untouched.
bool raw_shape(const char *name, long long size, const Options &options,
               int *nx_out, int *ny_out) {
  const long long element = options.complex ? 8 : 4;
  const char *const elements = options.complex ? "complex values" : "floats";
  if (size == 0) {
    say("gridimage: %s: empty file\n", name);
    return false;
  }
  // This limit also keeps a side worked out from the size within int for the casts at the end.
  if (size > 2147483647) {
    say("gridimage: %s: %lld bytes is more than a raw image file can hold "
        "(2147483647)\n",
        name, size);
    return false;
  }
  long long nx = options.nx;
  long long ny = options.ny;
  // With neither side given, only a square can be told from the size.
  if (nx == 0 && ny == 0) {
    const long long n = square_side(size, element);
    if (n == 0) {
      // Read as floats, n x n complex values (or doubles) come out as a
      // picture of noise: say what the size does fit.
      const long long other = square_side(size, options.complex ? 4 : 8);
      if (other != 0 && !options.complex) {
        say("gridimage: %s: %lld bytes is not a square float image (n x n x "
            "4 bytes), but %lld x %lld values of 8 bytes; give --complex if "
            "they are complex, else --nx and --ny\n",
            name, size, other, other);
      } else if (other != 0) {
        say("gridimage: %s: %lld bytes is not a square complex image (n x n "
            "x 8 bytes), but %lld x %lld floats; leave out --complex, or give "
            "--nx and --ny\n",
            name, size, other, other);
      } else {
        say("gridimage: %s: %lld bytes is not a square %s image (n x n x "
            "%lld bytes); give --nx and --ny\n",
            name, size, kind_name(options.complex), element);
      }
      return false;
    }
    nx = ny = n;
  } else if (nx == 0 || ny == 0) {
    // With one side given, the size yields the other. For nx = 100 and floats, 2000 bytes are 5
    // rows of 400 bytes, while 2100 bytes are refused because a row would be cut short.
    const long long side = nx != 0 ? nx : ny;
    if (size % (side * element) != 0) {
      say("gridimage: %s: %lld bytes is not a whole number of %s of %lld "
          "%s\n",
          name, size, nx != 0 ? "rows" : "columns", side, elements);
      return false;
    }
    (nx == 0 ? nx : ny) = size / (side * element);
  } else if (nx * ny * element != size) {
    // Twice the float size suggests complex values: 10 x 10 floats take 400 bytes, so an 800-byte
    // file gets the hint about --complex.
    if (!options.complex && nx * ny * 8 == size) {
      say("gridimage: %s: %lld bytes, but %lld x %lld floats take %lld; give "
          "--complex if its values are complex\n",
          name, size, nx, ny, nx * ny * element);
    } else {
      say("gridimage: %s: %lld bytes, but %lld x %lld %s take %lld\n", name,
          size, nx, ny, elements, nx * ny * element);
    }
    return false;
  }
  *nx_out = static_cast<int>(nx);
  *ny_out = static_cast<int>(ny);
  return true;
}

// The size from stat has to give the shape before anything is allocated, because a raw file says
// nothing about itself.
bool load_raw(const char *name, const Options &options, Map_file *map) {
  struct stat st;
  if (::stat(name, &st) != 0) {
    say("gridimage: %s: %s\n", name, std::strerror(errno));
    return false;
  }
  // For a pipe or a device st_size does not tell how much data there is, so no shape could follow
  // from it.
  if (!S_ISREG(st.st_mode)) {
    say("gridimage: %s: not a regular file\n", name);
    return false;
  }
  map->bytes = st.st_size;
  map->complex = options.complex;
  if (!raw_shape(name, map->bytes, options, &map->nx, &map->ny)) return false;
  const std::size_t count = static_cast<std::size_t>(map->nx) * map->ny;
  map->values.assign(count, 0.0f);
  int read = 0;
  if (map->complex) {
    Complex_image image = Alloc_complex_image(map->nx, map->ny);
    read = Read_image(name, image[0], map->nx, map->ny, 2);
    // The image's values lie in one run from image[0], so a single index covers all rows. A failed
    // read skips the loop but still reaches the free below, and is reported after it.
    for (std::size_t i = 0; read && i < count; ++i) {
      // In double, so that no finite pair overflows or loses its magnitude.
      map->values[i] = static_cast<float>(
          std::hypot(static_cast<double>(image[0][i].re), image[0][i].im));
    }
    Free_complex_image(image);
  } else {
    Image image = Alloc_image(map->nx, map->ny);
    read = Read_image(name, image[0], map->nx, map->ny, 1);
    if (read) std::memcpy(map->values.data(), image[0], count * sizeof(float));
    Free_image(image);
  }
  if (!read) {
    say("gridimage: %s: cannot read %lld bytes\n", name, map->bytes);
    return false;
  }
  return true;
}

// Looks at the last path component only, so "run.fits/map" is raw. The last dot counts, making
// "a.b.FITS" fits, and a leading dot starts no extension, so ".txt" is raw. "-" has no dot and is
// raw as well.
Format format_of(const char *name, Format given) {
  if (given != Format::guess) return given;
  const char *base = std::strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  const char *dot = std::strrchr(base, '.');
  if (dot == nullptr || dot == base) return Format::raw;
  std::string extension(dot + 1);
  for (char &c : extension) c = static_cast<char>(std::tolower(c));
  if (extension == "fits" || extension == "fit" || extension == "fts")
    return Format::fits;
  if (extension == "tab" || extension == "txt") return Format::text;
  return Format::raw;
}

bool load_map(const char *name, const Options &options, Map_file *map) {
  const Format format = format_of(name, options.from);
  const bool from_stdin = std::strcmp(name, "-") == 0;
  // Raw standard input has no name to pass to stat or Read_image, so it carries on to the
  // in-memory path at the end.
  if (format == Format::raw && !from_stdin) return load_raw(name, options, map);
  // Refused before the input is opened, so the message does not depend on the file being there.
  if (format != Format::raw && options.complex) {
    say("gridimage: %s: --complex is for raw files only\n", name);
    return false;
  }
  Input_file in;
  if (!in.open(name)) return false;
  if (format == Format::text) {
    Number_table table;
    struct stat st;
    if (!read_text_map(in.fd(), in.name(), options, &table, &map->nx,
                       &map->ny)) {
      return false;
    }
    // The text reader gives no byte count, so the size comes from the descriptor, or is 0 if fstat
    // fails.
    map->bytes = ::fstat(in.fd(), &st) == 0 ? st.st_size : 0;
    map->complex = false;
    map->values.assign(table.values, table.values + table.count);
    return true;
  }
  if (!in.read_all()) return false;
  if (format == Format::fits)
    return read_fits(in.name(), in.bytes(), in.size(), map);
  // Raw from standard input: the same shape rules as a named file.
  map->bytes = static_cast<long long>(in.size());
  map->complex = options.complex;
  if (!raw_shape(in.name(), map->bytes, options, &map->nx, &map->ny))
    return false;
  const std::size_t count = static_cast<std::size_t>(map->nx) * map->ny;
  map->values.resize(count);
  if (map->complex) {
    // raw_shape has matched nx * ny elements to the buffer's exact size, so element i, at i *
    // sizeof c, lies inside it.
    for (std::size_t i = 0; i < count; ++i) {
      Complex c;
      std::memcpy(&c, in.bytes() + i * sizeof c, sizeof c);
      map->values[i] = static_cast<float>(
          std::hypot(static_cast<double>(c.re), static_cast<double>(c.im)));
    }
  } else {
    std::memcpy(map->values.data(), in.bytes(), count * sizeof(float));
  }
  return true;
}

}  // namespace gridimage_tool
