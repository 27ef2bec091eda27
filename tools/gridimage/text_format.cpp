#include "text_format.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "input_file.h"
#include "message.h"
#include "table.h"

namespace gridimage_tool {

namespace {

bool out_of_memory(const char *name, std::string *error) {
  return fail(error, "gridimage: %s: out of memory\n", name);
}

// Moves the table's first count values into values a piece at a time,
// handing each piece's pages back to the system once copied, so that the
// two blocks together never hold much more than one map.
void move_values(const Number_table &table, std::size_t count,
                 std::vector<float> *values) {
  values->reserve(count);
  const std::uintptr_t page =
      static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t PIECE = 256 * 1024;  // floats: 1 MiB
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(table.values);
  std::uintptr_t released = (start + page - 1) / page * page;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(PIECE, count - done);
    values->insert(values->end(), table.values + done, table.values + done + n);
    done += n;
    const std::uintptr_t copied = (start + done * sizeof(float)) / page * page;
    if (copied > released) {
      ::madvise(reinterpret_cast<void *>(released), copied - released,
                MADV_DONTNEED);
      released = copied;
    }
  }
}

// Lines are rows only for a map at most this many times longer than wide.
constexpr long long ROWS_ASPECT = 16;

// A divisor pair nx x ny = count nearest a square (nx >= ny), if any with
// ny > 1.
bool nearest_rectangle(long long count, long long *nx, long long *ny) {
  for (long long d = std::llround(std::sqrt(static_cast<double>(count))); d > 1;
       --d) {
    if (d <= count / d && count % d == 0) {
      *ny = d;
      *nx = count / d;
      return true;
    }
  }
  return false;
}

}  // namespace

Number_table::~Number_table() { std::free(values); }

namespace {

// Values kept in a malloc'd block that doubles through realloc, which
// moves a large block's pages rather than copying them.
struct Doubling_store {
  float *values = nullptr;
  std::size_t capacity = 0;
  std::size_t first = 1;  // the capacity of the first block

  Doubling_store() = default;
  Doubling_store(const Doubling_store &) = delete;
  Doubling_store &operator=(const Doubling_store &) = delete;
  ~Doubling_store() { std::free(values); }

  // More room, up to most values in all; false when memory runs out.
  bool grow(std::size_t most) {
    const std::size_t grown = std::min(
        capacity == 0 ? std::max<std::size_t>(first, 1) : 2 * capacity, most);
    float *more =
        static_cast<float *>(std::realloc(values, grown * sizeof(float)));
    if (more == nullptr) return false;
    values = more;
    capacity = grown;
    return true;
  }
};

// Values read straight into a map's vector, whose capacity was reserved
// for as many numbers as the text could hold: a piece at a time is added
// (its zeros bring in pages the numbers are about to fill), so that only
// the values read are resident and nothing is copied. Past the reserve
// (a file that grew as it was read) the vector grows as vectors do.
struct Vector_store {
  std::vector<float> *vector;
  float *values = nullptr;
  std::size_t capacity = 0;

  static constexpr std::size_t PIECE = 16 * 1024;  // floats: 64 KiB

  bool grow(std::size_t most) {
    try {
      vector->resize(std::min(vector->size() + PIECE, most));
    } catch (const std::bad_alloc &) {
      return false;
    } catch (const std::length_error &) {
      return false;
    }
    values = vector->data();
    capacity = vector->size();
    return true;
  }
};

template <class Store>
bool read_into(const Text_source &source, const char *name, bool csv,
               std::size_t wanted, Store *store, Number_table *table,
               std::string *error) {
  using gridimage_table::Table_stream;
  int fd = source.fd;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{-1};
  if (source.bytes != nullptr) {
    fd = closer.fd = memory_file(source.bytes, source.size, name, error);
    if (fd < 0) return false;
  }
  gridimage_table::Table_syntax syntax;
  syntax.comments = true;
  syntax.commas = csv;
  syntax.count_rows = true;
  std::unique_ptr<Table_stream> stream;
  try {
    stream = std::make_unique<Table_stream>(fd, syntax);
  } catch (const std::bad_alloc &) {
    return out_of_memory(name, error);
  }
  // Up to the values wanted: a short table is never given the memory of
  // the map it claims to be.
  const std::size_t most = wanted > 0 ? wanted : MAX_MAP_VALUES;
  if (!store->grow(most)) return out_of_memory(name, error);
  std::size_t count = 0;
  std::size_t beyond = 0;  // numbers past what is kept, counted only
  float spill[1024];
  // Calls ask for at most this many values, which an int holds.
  constexpr std::size_t MOST = std::size_t{1} << 30;
  while (stream->status() == Table_stream::READING) {
    if (count < store->capacity) {
      const int room =
          static_cast<int>(std::min(store->capacity - count, MOST));
      count +=
          static_cast<std::size_t>(stream->read(store->values + count, room));
    } else if (store->capacity >= most) {
      beyond += static_cast<std::size_t>(
          stream->read(spill, static_cast<int>(std::size(spill))));
    } else if (!store->grow(most)) {
      return out_of_memory(name, error);
    }
  }
  table->count = count + beyond;
  const gridimage_table::Table_rows rows = stream->rows();
  table->lines = rows.rows;
  table->per_line = rows.uneven_line == 0 && rows.exact ? rows.length : 0;
  table->first_length = rows.length;
  table->uneven_line = rows.uneven_line;
  table->uneven_length = rows.uneven_length;
  const long long line = stream->line();
  const long long column = stream->column();
  const char *what = nullptr;
  switch (stream->status()) {
    case Table_stream::NOT_A_NUMBER:
      what = "not a number";
      break;
    case Table_stream::EMPTY_FIELD:
      what = "an empty field: no number before this";
      break;
    case Table_stream::NO_COMMA:
      what = "a number with no comma before it";
      break;
    case Table_stream::READ_ERROR:
      return fail(error, "gridimage: %s: %s\n", name, std::strerror(errno));
    default:
      return true;
  }
  table->bad_line = line;
  table->bad_column = column;
  return fail(error, "gridimage: %s: line %lld, column %lld: %s\n", name, line,
              column, what);
}

}  // namespace

bool read_text(const Text_source &source, const char *name, bool csv,
               std::size_t wanted, Number_table *table, std::string *error,
               std::size_t first_capacity) {
  Doubling_store store;
  store.first = first_capacity;
  const bool ok = read_into(source, name, csv, wanted, &store, table, error);
  std::free(table->values);
  table->values = store.values;
  store.values = nullptr;
  return ok;
}

bool text_shape(const char *name, const Number_table &table,
                const Shape_request &request, int *nx_out, int *ny_out,
                std::string *error) {
  const std::size_t count = table.count;
  if (count == 0) return fail(error, "gridimage: %s: no numbers\n", name);
  if (count > MAX_MAP_VALUES) {
    return fail(error,
                "gridimage: %s: more than %zu numbers, more than a map can "
                "hold\n",
                name, MAX_MAP_VALUES);
  }
  long long nx = request.nx;
  long long ny = request.ny;
  const long long n = static_cast<long long>(count);
  if (nx == 0 && ny == 0) {
    const long long side = std::llround(std::sqrt(static_cast<double>(n)));
    if (side * side == n) {
      nx = ny = side;
    } else if (table.lines >= 2 && table.per_line >= 2 &&
               table.lines * table.per_line == n &&
               table.lines <= ROWS_ASPECT * table.per_line &&
               table.per_line <= ROWS_ASPECT * table.lines) {
      nx = table.per_line;
      ny = table.lines;
    } else {
      // Name the shapes it is near: the squares on either side, and the
      // rectangle of this count nearest a square.
      const long long below =
          std::llround(std::floor(std::sqrt(static_cast<double>(n))));
      const long long low = below * below <= n ? below : below - 1;
      std::string near =
          "gridimage: " + std::string(name) + ": " + std::to_string(n) +
          " numbers is not a square table (n x n): " + std::to_string(low) +
          " x " + std::to_string(low) + " takes " + std::to_string(low * low) +
          ", " + std::to_string(low + 1) + " x " + std::to_string(low + 1) +
          " takes " + std::to_string((low + 1) * (low + 1));
      long long rx = 0, ry = 0;
      if (nearest_rectangle(n, &rx, &ry)) {
        near += "; as " + std::to_string(rx) + " x " + std::to_string(ry) +
                " give --nx " + std::to_string(rx) + " --ny " +
                std::to_string(ry);
        if (rx != ry)
          near += " (or --nx " + std::to_string(ry) + " --ny " +
                  std::to_string(rx) + ")";
      } else {
        near += "; give --nx and --ny";
      }
      if (table.lines >= 2 && table.per_line >= 2 &&
          table.lines * table.per_line == n) {
        // A map far longer than wide is more likely a table with line
        // breaks of no meaning, such as the converter's eight a line.
        near += "; its " + std::to_string(table.lines) + " lines of " +
                std::to_string(table.per_line) + " would be a map more than " +
                std::to_string(ROWS_ASPECT) +
                " times longer than wide: give --nx " +
                std::to_string(table.per_line) + " to take them as rows";
      } else if (table.uneven_line != 0) {
        near += "; its lines are no rows: line " +
                std::to_string(table.uneven_line) + " holds " +
                std::to_string(table.uneven_length) + " numbers, the first " +
                std::to_string(table.first_length);
      }
      near += "\n";
      *error = near;
      return false;
    }
  } else if (nx == 0 || ny == 0) {
    const long long side = nx != 0 ? nx : ny;
    if (n % side != 0) {
      return fail(error,
                  "gridimage: %s: %lld numbers is not a whole number of %s "
                  "of %lld\n",
                  name, n, nx != 0 ? "rows" : "columns", side);
    }
    (nx == 0 ? nx : ny) = n / side;
  } else if (nx * ny != n) {
    return fail(error,
                "gridimage: %s: %lld numbers, but %lld x %lld takes %lld\n",
                name, n, nx, ny, nx * ny);
  }
  *nx_out = static_cast<int>(nx);
  *ny_out = static_cast<int>(ny);
  return true;
}

namespace {

// Asks for the whole large pages (2 MiB) of the size bytes at p to be
// taken as such where the system does so on request: a big map then comes
// in with a fault every 2 MiB, not every 4 KiB, and at most the one large
// page the values stop in holds memory they do not fill.
void large_pages(void *p, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t LARGE = std::uintptr_t{2} << 20;
  const std::uintptr_t from =
      (reinterpret_cast<std::uintptr_t>(p) + LARGE - 1) & ~(LARGE - 1);
  const std::uintptr_t to =
      (reinterpret_cast<std::uintptr_t>(p) + size) & ~(LARGE - 1);
  if (to > from)
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

// Hands back the pages from p on, up to the end of the large page p lies
// in (or to end, if sooner), which hold no value: the rest of the last
// large page would otherwise stay resident beside the map, through
// whatever the command does with it.
void release_past(float *p, float *end) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::uintptr_t LARGE = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (at + page - 1) & ~(page - 1);
  const std::uintptr_t to =
      std::min((at + LARGE - 1) & ~(LARGE - 1),
               reinterpret_cast<std::uintptr_t>(end) & ~(page - 1));
  if (to > from)
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

// The most numbers a text of size bytes can hold: one a byte, with a
// blank between each two.
std::size_t most_numbers(unsigned long long size) {
  return size / 2 >= MAX_MAP_VALUES ? MAX_MAP_VALUES
                                    : static_cast<std::size_t>(size / 2) + 1;
}

bool read_text_as(Input_file *in, const Shape_request &request, bool csv,
                  Map *map, std::string *error) {
  std::size_t wanted = 0;
  if (request.nx != 0 && request.ny != 0) {
    const unsigned long long n =
        static_cast<unsigned long long>(request.nx) * request.ny;
    if (n > MAX_MAP_VALUES) {
      return fail(error, "gridimage: %s: %d x %d is more than a map can hold\n",
                  in->name(), request.nx, request.ny);
    }
    wanted = static_cast<std::size_t>(n);
  }
  Text_source source;
  struct stat st;
  const bool sized =
      in->is_read() || (::fstat(in->fd(), &st) == 0 && S_ISREG(st.st_mode));
  if (in->is_read()) {
    source.bytes = in->bytes();
    source.size = in->size();
  } else {
    source.fd = in->fd();
  }
  const long long bytes = in->is_read() ? static_cast<long long>(in->size())
                          : sized       ? static_cast<long long>(st.st_size)
                                        : 0;
  Number_table table;
  map->values.clear();
  bool straight = false;
  if (sized) {
    // Room (address space, not memory) for every number the text can
    // hold, so that the values go straight into the map.
    const std::size_t bound =
        std::min(most_numbers(static_cast<unsigned long long>(bytes)),
                 wanted > 0 ? wanted : MAX_MAP_VALUES);
    try {
      map->values.reserve(bound);
      straight = true;
    } catch (const std::bad_alloc &) {
    }
    if (straight) large_pages(map->values.data(), bound * sizeof(float));
  }
  if (straight) {
    Vector_store store{&map->values};
    if (!read_into(source, in->name(), csv, wanted, &store, &table, error) ||
        !text_shape(in->name(), table, request, &map->nx, &map->ny, error)) {
      return false;
    }
    map->values.resize(static_cast<std::size_t>(map->nx) * map->ny);
    release_past(map->values.data() + map->values.size(),
                 map->values.data() + map->values.capacity());
  } else {
    // Standard input: the table grows as it reads, then moves into the map.
    if (!read_text(source, in->name(), csv, wanted, &table, error) ||
        !text_shape(in->name(), table, request, &map->nx, &map->ny, error)) {
      return false;
    }
    move_values(table, static_cast<std::size_t>(map->nx) * map->ny,
                &map->values);
  }
  map->complex = false;
  map->bytes = bytes;
  return true;
}

}  // namespace

bool read_text_format(Input_file *in, const Shape_request &request, Map *map,
                      std::string *error) {
  return read_text_as(in, request, false, map, error);
}

bool read_csv_format(Input_file *in, const Shape_request &request, Map *map,
                     std::string *error) {
  return read_text_as(in, request, true, map, error);
}

bool looks_like_text(const unsigned char *head, std::size_t size) {
  if (size == 0) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = head[i];
    if (!((c >= 0x20 && c < 0x7F) || (c >= '\t' && c <= '\r'))) return false;
  }
  return true;
}

bool write_text(Output_file *out, const float *values, int nx, int ny,
                bool csv) {
  // Room for one value and its separator: the longest shortest form is
  // "-1.17549435e-38" and the like, 15 characters.
  constexpr std::size_t VALUE_ROOM = 32;
  const char separator = csv ? ',' : ' ';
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
      *at++ = x + 1 < nx ? separator : '\n';
      used = static_cast<std::size_t>(at - line);
    }
  }
  return out->write(line, used);
}

bool write_text_format(const char *name, const Map &map, const Shape_request &,
                       Output_file *out, std::string *error) {
  const bool ok = out->open(name) &&
                  write_text(out, map.values.data(), map.nx, map.ny, false);
  return ok || fail(error, "%s", out->error().c_str());
}

bool write_csv_format(const char *name, const Map &map, const Shape_request &,
                      Output_file *out, std::string *error) {
  const bool ok = out->open(name) &&
                  write_text(out, map.values.data(), map.nx, map.ny, true);
  return ok || fail(error, "%s", out->error().c_str());
}

}  // namespace gridimage_tool
