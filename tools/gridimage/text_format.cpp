#include "text_format.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gridimage_tool {

namespace {

// Values stored before the first growth of a table of unknown length; it
// then doubles, through realloc, which moves a large block's pages rather
// than copying them.
constexpr std::size_t FIRST_CAPACITY = 64 * 1024;

// Where reading stopped: at the end of the text, or at a line and column
// (both from 1) where something that is not a number starts.
struct Stop {
  bool stopped = false;
  bool at_end = true;
  bool read_failed = false;
  long long line = 0;
  long long column = 0;
};

// Provisional: numbers through stdio, one at a time.
class Number_source {
 public:
  explicit Number_source(int fd) : fd_(fd) {
    const int copy = ::dup(fd);
    file_ = copy >= 0 ? ::fdopen(copy, "r") : nullptr;
    if (file_ == nullptr && copy >= 0) ::close(copy);
  }
  ~Number_source() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool ok() const { return file_ != nullptr; }

  // Fills up to room values; returns how many, 0 once stopped.
  std::size_t next(float *values, std::size_t room, Stop *stop) {
    std::size_t got = 0;
    while (got < room) {
      if (std::fscanf(file_, " ") < 0 && std::ferror(file_)) {
        stop->stopped = true;
        stop->read_failed = true;
        return got;
      }
      const long at = std::ftell(file_);
      const int r = std::fscanf(file_, "%f", &values[got]);
      if (r == 1) {
        ++got;
        continue;
      }
      stop->stopped = true;
      if (r == EOF) {
        if (std::ferror(file_)) stop->read_failed = true;
        return got;
      }
      stop->at_end = false;
      locate(at, stop);
      return got;
    }
    return got;
  }

 private:
  void locate(long offset, Stop *stop) {
    stop->line = 1;
    stop->column = 1;
    char block[4096];
    long done = 0;
    while (done < offset) {
      const long want = std::min<long>(sizeof block, offset - done);
      const ssize_t n = ::pread(fd_, block, want, done);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (block[i] == '\n') {
          ++stop->line;
          stop->column = 1;
        } else {
          ++stop->column;
        }
      }
      done += n;
    }
  }

  int fd_;
  std::FILE *file_ = nullptr;
};

bool out_of_memory(const char *name) {
  say("gridimage: %s: out of memory\n", name);
  return false;
}

}  // namespace

Number_table::~Number_table() { std::free(values); }

bool read_text(int fd, const char *name, std::size_t wanted,
               Number_table *table) {
  Number_source source(fd);
  if (!source.ok()) return out_of_memory(name);
  std::size_t capacity = wanted > 0 ? wanted : FIRST_CAPACITY;
  float *values = static_cast<float *>(std::malloc(capacity * sizeof(float)));
  if (values == nullptr) return out_of_memory(name);
  std::size_t count = 0;
  std::size_t beyond = 0;  // numbers past a wanted count, counted only
  Stop stop;
  float spill[1024];
  for (;;) {
    std::size_t got;
    if (count < capacity) {
      got = source.next(values + count, capacity - count, &stop);
      count += got;
    } else if (wanted > 0) {
      got = source.next(spill, sizeof spill / sizeof spill[0], &stop);
      beyond += got;
    } else {
      if (capacity >= MAX_MAP_VALUES) {
        got = source.next(spill, sizeof spill / sizeof spill[0], &stop);
        beyond += got;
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
        continue;
      }
    }
    if (stop.stopped) break;
  }
  std::free(table->values);
  table->values = values;
  table->count = count + beyond;
  if (stop.read_failed) {
    say("gridimage: %s: read error\n", name);
    return false;
  }
  if (!stop.at_end) {
    say("gridimage: %s: line %lld, column %lld: not a number\n", name,
        stop.line, stop.column);
    return false;
  }
  return true;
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
