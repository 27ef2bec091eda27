#include "text_format.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "table.h"

namespace gridimage_tool {

namespace {

bool out_of_memory(const char *name) {
  say("gridimage: %s: out of memory\n", name);
  return false;
}

}  // namespace

Number_table::~Number_table() { std::free(values); }

bool read_text(int fd, const char *name, std::size_t wanted,
               Number_table *table, std::size_t first_capacity) {
  using gridimage_table::Table_stream;
  std::unique_ptr<Table_stream> stream;
  try {
    stream = std::make_unique<Table_stream>(fd);
  } catch (const std::bad_alloc &) {
    return out_of_memory(name);
  }
  // A table of unknown length doubles through realloc, which moves a large
  // block's pages rather than copying them.
  std::size_t capacity =
      wanted > 0 ? wanted : std::max<std::size_t>(first_capacity, 1);
  float *values = static_cast<float *>(std::malloc(capacity * sizeof(float)));
  if (values == nullptr) return out_of_memory(name);
  std::size_t count = 0;
  std::size_t beyond = 0;  // numbers past what is kept, counted only
  float spill[1024];
  // Calls ask for at most this many values, which an int holds.
  constexpr std::size_t MOST = std::size_t{1} << 30;
  while (stream->status() == Table_stream::READING) {
    if (count < capacity) {
      const int room = static_cast<int>(std::min(capacity - count, MOST));
      count += static_cast<std::size_t>(stream->read(values + count, room));
    } else if (wanted > 0 || capacity >= MAX_MAP_VALUES) {
      beyond += static_cast<std::size_t>(
          stream->read(spill, static_cast<int>(std::size(spill))));
    } else {
      const std::size_t grown = std::min(2 * capacity, MAX_MAP_VALUES);
      float *more =
          static_cast<float *>(std::realloc(values, grown * sizeof(float)));
      if (more == nullptr) {
        std::free(values);
        return out_of_memory(name);
      }
      values = more;
      capacity = grown;
    }
  }
  std::free(table->values);
  table->values = values;
  table->count = count + beyond;
  switch (stream->status()) {
    case Table_stream::NOT_A_NUMBER:
      table->bad_line = stream->line();
      table->bad_column = stream->column();
      say("gridimage: %s: line %lld, column %lld: not a number\n", name,
          stream->line(), stream->column());
      return false;
    case Table_stream::READ_ERROR:
      say("gridimage: %s: %s\n", name, std::strerror(errno));
      return false;
    default:
      return true;
  }
}

bool text_shape(const char *name, std::size_t count, const Options &options,
                int *nx_out, int *ny_out) {
  if (count == 0) {
    say("gridimage: %s: no numbers\n", name);
    return false;
  }
  if (count > MAX_MAP_VALUES) {
    say("gridimage: %s: more than %zu numbers, more than a map can hold\n",
        name, MAX_MAP_VALUES);
    return false;
  }
  long long nx = options.nx;
  long long ny = options.ny;
  const long long n = static_cast<long long>(count);
  if (nx == 0 && ny == 0) {
    long long side = std::llround(std::sqrt(static_cast<double>(n)));
    if (side * side != n) {
      say("gridimage: %s: %lld numbers is not a square table (n x n); give "
          "--nx and --ny\n",
          name, n);
      return false;
    }
    nx = ny = side;
  } else if (nx == 0 || ny == 0) {
    const long long side = nx != 0 ? nx : ny;
    if (n % side != 0) {
      say("gridimage: %s: %lld numbers is not a whole number of %s of %lld\n",
          name, n, nx != 0 ? "rows" : "columns", side);
      return false;
    }
    (nx == 0 ? nx : ny) = n / side;
  } else if (nx * ny != n) {
    say("gridimage: %s: %lld numbers, but %lld x %lld takes %lld\n", name, n,
        nx, ny, nx * ny);
    return false;
  }
  *nx_out = static_cast<int>(nx);
  *ny_out = static_cast<int>(ny);
  return true;
}

bool read_text_map(int fd, const char *name, const Options &options,
                   Number_table *table, int *nx, int *ny) {
  std::size_t wanted = 0;
  if (options.nx != 0 && options.ny != 0) {
    const unsigned long long n =
        static_cast<unsigned long long>(options.nx) * options.ny;
    if (n > MAX_MAP_VALUES) {
      say("gridimage: %s: %d x %d is more than a map can hold\n", name,
          options.nx, options.ny);
      return false;
    }
    wanted = static_cast<std::size_t>(n);
  }
  return read_text(fd, name, wanted, table) &&
         text_shape(name, table->count, options, nx, ny);
}

bool write_text(Output_file *out, const float *values, int nx, int ny) {
  // Room for one value and its separator: the longest shortest form is
  // "-1.17549435e-38" and the like, 15 characters.
  constexpr std::size_t VALUE_ROOM = 32;
  char line[64 * 1024];
  std::size_t used = 0;
  for (int y = 0; y < ny; ++y) {
    const float *row = values + static_cast<std::size_t>(y) * nx;
    for (int x = 0; x < nx; ++x) {
      if (used + VALUE_ROOM > sizeof line) {
        if (!out->write(line, used)) return false;
        used = 0;
      }
      char *at = line + used;
      if (std::isnan(row[x])) {
        std::memcpy(at, "nan", 3);
        at += 3;
      } else {
        at = std::to_chars(at, line + sizeof line, row[x]).ptr;
      }
      *at++ = x + 1 < nx ? ' ' : '\n';
      used = static_cast<std::size_t>(at - line);
    }
  }
  return out->write(line, used);
}

}  // namespace gridimage_tool
