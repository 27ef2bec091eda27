/*
 * Turns headerless files of floats, doubles or complex pairs into a map of floats, and writes a
 * map back in those forms. Reading finds the size, lets raw_shape settle nx and ny from it, loads
 * the bytes into the map's own value buffer, then swaps and narrows them there, in that order,
 * since to_floats expects this machine's byte order. Writing goes through a fixed chunk on the
 * stack, or in a single call where the bytes need no change. Failures come back as false with the
 * text in error.
 */
#include "raw_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "message.h"

namespace gridimage_tool {

namespace {

// Bytes in one element. A c8 element is a pair of 4-byte floats, so it has the same width as f8,
// and a file's size alone cannot tell the two apart.
long long width_of(Value_type type) { return type == Value_type::f4 ? 4 : 8; }

const char *elements_of(Value_type type) {
  switch (type) {
    case Value_type::f8:
      return "doubles";
    case Value_type::c8:
      return "complex values";
    default:
      return "floats";
  }
}

// n where size is n * n elements of element bytes, else 0.
long long square_side(long long size, long long element) {
  if (size % element != 0) return 0;
  // The rounded root is a candidate that the next line checks by multiplying back. 1048576 bytes
  // of floats are 262144 elements, side 512. 1000 bytes are 250 elements, whose root rounds to 16,
  // but 16 * 16 * 4 is 1024, so the answer is 0.
  const long long n =
      std::llround(std::sqrt(static_cast<double>(size / element)));
  return n * n * element == size ? n : 0;
}

// The bytes of nx * ny elements of element bytes, in decimal: up to 2^65,
// more than 64 bits hold.
std::string bytes_taken(long long nx, long long ny, long long element) {
  // Splits the count at 10^9 and multiplies the halves apart, carrying from low into high. For
  // 2147483647 squared times 8, low starts as 132420609 * 8 = 1059364872, which carries 1 and
  // leaves 59364872, and high is 4611686014 * 8 + 1 = 36893488113.
  const unsigned long long count =
      static_cast<unsigned long long>(nx) * static_cast<unsigned long long>(ny);
  constexpr unsigned long long E9 = 1000000000;
  unsigned long long low = count % E9 * element;
  const unsigned long long high = count / E9 * element + low / E9;
  low %= E9;
  char text[32];
  if (high > 0) {
    // The low part is padded to nine digits. Without that, the 59364872 of the example above would
    // lose its leading zero and the number a digit.
    std::snprintf(text, sizeof text, "%llu%09llu", high, low);
  } else {
    std::snprintf(text, sizeof text, "%llu", low);
  }
  return text;
}

// Whether nx * ny elements of element bytes take size bytes, without
// forming the product, which can pass 64 bits.
bool takes(long long nx, long long ny, long long element, long long size) {
  // Divides the size instead of multiplying the count. The remainder test has to come with it, or
  // 4099 bytes would pass for 1024 floats.
  return size % element == 0 && nx * ny == size / element;
}

}  // namespace

const char *type_name(Value_type type) {
  switch (type) {
    case Value_type::f8:
      return "f8";
    case Value_type::c8:
      return "c8";
    default:
      return "f4";
  }
}

const char *kind_name(Value_type type) {
  switch (type) {
    case Value_type::f8:
      return "double";
    case Value_type::c8:
      return "complex";
    default:
      return "float";
  }
}

// Native order is neither little nor big here, so it yields false on any machine. On a
// little-endian one big alone needs the swap.
bool needs_swap(Byte_order order) {
  const bool little = std::endian::native == std::endian::little;
  return (order == Byte_order::little && !little) ||
         (order == Byte_order::big && little);
}

// Any width other than 4 is handled as 8. The words go through memcpy because data need not be
// aligned for them: read_raw_format passes a float buffer that holds doubles.
void swap_bytes(void *data, std::size_t count, int width) {
  unsigned char *p = static_cast<unsigned char *>(data);
  if (width == 4) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      w = __builtin_bswap32(w);
      std::memcpy(p, &w, 4);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i, p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      w = __builtin_bswap64(w);
      std::memcpy(p, &w, 8);
    }
  }
}

// Narrowing in place works because element i is stored at byte 4 * i, at or before the byte where
// it was read (4 * i or 8 * i). After a failure the elements before the bad one have already been
// converted.
bool to_floats(const void *bytes, std::size_t count, Value_type type,
               float *values, const char *name, std::string *error) {
  const unsigned char *in = static_cast<const unsigned char *>(bytes);
  unsigned char *out = reinterpret_cast<unsigned char *>(values);
  // Forward, element by element: each is read before its float is stored,
  // and a float never lands on an element not yet read.
  for (std::size_t i = 0; i < count; ++i) {
    float v;
    if (type == Value_type::f4) {
      std::memcpy(&v, in + 4 * i, 4);
    } else if (type == Value_type::f8) {
      double d;
      std::memcpy(&d, in + 8 * i, 8);
      v = static_cast<float>(d);
      // Catches a finite double such as 1e39 that has become infinite as a float. An infinity or
      // NaN already in the file passes through, since it is a value of the map and not a loss in
      // conversion.
      if (std::isfinite(d) && std::isinf(v)) {
        return fail(error,
                    "gridimage: %s: value %zu (%g) is beyond the float "
                    "range\n",
                    name, i, d);
      }
    } else {
      float pair[2];
      std::memcpy(pair, in + 8 * i, 8);
      v = static_cast<float>(std::hypot(static_cast<double>(pair[0]),
                                        static_cast<double>(pair[1])));
    }
    std::memcpy(out + 4 * i, &v, 4);
  }
  return true;
}

// read may return fewer bytes than asked for, so the loop goes on from where the last call
// stopped. A call interrupted by a signal is repeated, and an end of file before size bytes counts
// as a failure.
bool read_exactly(int fd, void *data, std::size_t size, const char *name,
                  std::string *error) {
  unsigned char *p = static_cast<unsigned char *>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, p + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return fail(error, "gridimage: %s: %s\n", name, std::strerror(errno));
    }
    if (got == 0) {
      return fail(error, "gridimage: %s: cannot read %zu bytes\n", name, size);
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Settles the shape in one of three ways: with neither side given the map must be square, with one
// given the other follows from the size, and with both given they must match the size exactly.
// nx_out and ny_out are set on success alone.
bool raw_shape(const char *name, long long size, const Shape_request &request,
               int *nx_out, int *ny_out, std::string *error) {
  const Value_type type = request.type;
  const long long element = width_of(type);
  const char *const elements = elements_of(type);
  if (size == 0) return fail(error, "gridimage: %s: empty file\n", name);
  // This limit also keeps a side worked out from the size within an int, so the casts at the end
  // lose nothing.
  if (size > 2147483647) {
    return fail(error,
                "gridimage: %s: %lld bytes is more than a raw image file can "
                "hold (2147483647)\n",
                name, size);
  }
  long long nx = request.nx;
  long long ny = request.ny;
  if (nx == 0 && ny == 0) {
    const long long n = square_side(size, element);
    if (n == 0) {
      // Read with the wrong element size, a map comes out as a picture of
      // noise: say what the size does fit.
      const long long other = square_side(size, element == 4 ? 8 : 4);
      if (other != 0 && element == 4) {
        return fail(error,
                    "gridimage: %s: %lld bytes is not a square float image "
                    "(n x n x 4 bytes), but %lld x %lld values of 8 bytes: "
                    "give --type f8 if they are doubles or --type c8 if they "
                    "are complex, else --nx and --ny\n",
                    name, size, other, other);
      }
      if (other != 0) {
        return fail(error,
                    "gridimage: %s: %lld bytes is not a square %s image (n x "
                    "n x 8 bytes), but %lld x %lld floats: give --type f4, "
                    "or --nx and --ny\n",
                    name, size, kind_name(type), other, other);
      }
      return fail(error,
                  "gridimage: %s: %lld bytes is not a square %s image (n x n "
                  "x %lld bytes); give --nx and --ny\n",
                  name, size, kind_name(type), element);
    }
    nx = ny = n;
  } else if (nx == 0 || ny == 0) {
    const long long side = nx != 0 ? nx : ny;
    // With nx = 64 and 4096 bytes of floats a row takes 256 bytes, so ny becomes 16. A remainder
    // means a partial row or column and is refused.
    if (size % (side * element) != 0) {
      return fail(error,
                  "gridimage: %s: %lld bytes is not a whole number of %s of "
                  "%lld %s\n",
                  name, size, nx != 0 ? "rows" : "columns", side, elements);
    }
    (nx == 0 ? nx : ny) = size / (side * element);
  } else if (!takes(nx, ny, element, size)) {
    // nx and ny are at most 2^31 - 1: their product fits, times 8 not.
    const std::string taken = bytes_taken(nx, ny, element);
    // The shape was given, so a match at the other width points to a wrong --type: 64 x 64 floats
    // take 16384 bytes, and a file of 32768 fits the same shape in 8-byte elements.
    if (element == 4 && takes(nx, ny, 8, size)) {
      return fail(error,
                  "gridimage: %s: %lld bytes, but %lld x %lld floats take "
                  "%s; give --type f8 if its values are doubles or --type "
                  "c8 if they are complex\n",
                  name, size, nx, ny, taken.c_str());
    }
    if (element == 8 && takes(nx, ny, 4, size)) {
      return fail(error,
                  "gridimage: %s: %lld bytes, but %lld x %lld %s take %s; "
                  "give --type f4 if its values are floats\n",
                  name, size, nx, ny, elements, taken.c_str());
    }
    return fail(error,
                "gridimage: %s: %lld bytes, but %lld x %lld %s take %s\n", name,
                size, nx, ny, elements, taken.c_str());
  }
  *nx_out = static_cast<int>(nx);
  *ny_out = static_cast<int>(ny);
  return true;
}

// Fills map from in under the requested shape, type and order. On failure map may already hold a
// new shape and unconverted values, so the caller must not use it.
bool read_raw_format(Input_file *in, const Shape_request &request, Map *map,
                     std::string *error) {
  long long size = 0;
  bool direct = false;
  struct stat st;
  // An input already read is copied from its memory. A regular file not yet read gives its size
  // through fstat and is read straight into the map, without a second buffer. Anything else, such
  // as a pipe, has no size to ask for and is read whole first.
  if (in->is_read()) {
    size = static_cast<long long>(in->size());
  } else if (::fstat(in->fd(), &st) == 0 && S_ISREG(st.st_mode)) {
    size = static_cast<long long>(st.st_size);
    direct = true;
  } else {
    if (!in->read_all()) return fail(error, "%s", in->error().c_str());
    size = static_cast<long long>(in->size());
  }
  // Has to succeed before anything is allocated: it guarantees that nx * ny elements take exactly
  // size bytes, which the counts below rely on.
  if (!raw_shape(in->name(), size, request, &map->nx, &map->ny, error))
    return false;
  const Value_type type = request.type;
  const std::size_t count = static_cast<std::size_t>(map->nx) * map->ny;
  const std::size_t bytes = static_cast<std::size_t>(size);
  // Read straight into the map's values; wider elements are narrowed there.
  map->values.resize(bytes / 4);
  if (direct) {
    if (!read_exactly(in->fd(), map->values.data(), bytes, in->name(), error))
      return false;
  } else {
    std::memcpy(map->values.data(), in->bytes(), bytes);
  }
  // Must come before to_floats, which would otherwise convert scrambled numbers. A c8 pair is
  // swapped as two separate 4-byte floats, since an 8-byte swap would also exchange its real and
  // imaginary parts.
  if (needs_swap(request.order)) {
    swap_bytes(map->values.data(), type == Value_type::f8 ? count : bytes / 4,
               type == Value_type::f8 ? 8 : 4);
  }
  if (type != Value_type::f4) {
    if (!to_floats(map->values.data(), count, type, map->values.data(),
                   in->name(), error))
      return false;
    // The buffer was sized for the wide elements, two floats for each. Its second half is left
    // over after the narrowing and is cut off, so that values holds nx * ny entries again.
    map->values.resize(count);
  }
  map->complex = type == Value_type::c8;
  map->bytes = size;
  return true;
}

bool write_raw_format(const char *name, const Map &map,
                      const Shape_request &request, Output_file *out,
                      std::string *error) {
  // Opens the output and leaves it open: finishing the file is up to the caller, as it is with
  // write_raw_values.
  if (!out->open(name)) return fail(error, "%s", out->error().c_str());
  return write_raw_values(map, request, out, error);
}

bool write_raw_values(const Map &map, const Shape_request &request,
                      Output_file *out, std::string *error) {
  const std::size_t count = map.values.size();
  const bool swap = needs_swap(request.order);
  const Value_type type = request.type;
  // The map's memory already has the wanted form, so it goes out in one call. The other cases
  // change bytes and need a copy, because map is const.
  if (type == Value_type::f4 && !swap) {
    return out->write(map.values.data(), count * sizeof(float)) ||
           fail(error, "%s", out->error().c_str());
  }
  constexpr std::size_t CHUNK = 8192;
  unsigned char chunk[CHUNK * 8];
  for (std::size_t at = 0; at < count; at += CHUNK) {
    // The last chunk may be short: 20000 values go out as 8192, 8192 and 3616.
    const std::size_t n = count - at < CHUNK ? count - at : CHUNK;
    const float *v = map.values.data() + at;
    std::size_t width = 4;
    if (type == Value_type::f4) {
      std::memcpy(chunk, v, n * 4);
    } else if (type == Value_type::f8) {
      width = 8;
      for (std::size_t i = 0; i < n; ++i) {
        const double d = v[i];
        std::memcpy(chunk + 8 * i, &d, 8);
      }
    } else {
      width = 8;
      for (std::size_t i = 0; i < n; ++i) {
        const float pair[2] = {v[i], 0.0f};
        std::memcpy(chunk + 8 * i, pair, 8);
      }
    }
    if (swap) {
      // The pairs are swapped as 2 * n floats, matching how read_raw_format undoes them, so each
      // part keeps its place.
      if (type == Value_type::c8) {
        swap_bytes(chunk, 2 * n, 4);
      } else {
        swap_bytes(chunk, n, static_cast<int>(width));
      }
    }
    if (!out->write(chunk, n * width))
      return fail(error, "%s", out->error().c_str());
  }
  return true;
}

}  // namespace gridimage_tool
