#include "table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "table.h"

namespace gridimage_python {
namespace {

using gridimage_table::Table_rows;
using gridimage_table::Table_stream;
using gridimage_table::Table_syntax;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

Table_file failure(const std::string &message) {
  Table_file table;
  table.message = message;
  return table;
}

Table_file system_failure(int error_number) {
  Table_file table;
  table.error_number = error_number;
  return table;
}

// The most floats one block may hold: its bytes fit in a Py_ssize_t.
constexpr std::size_t MOST_VALUES = PTRDIFF_MAX / sizeof(float);
// Calls of the reader ask for at most this many values, which an int holds.
constexpr std::size_t MOST_A_CALL = std::size_t{1} << 30;
// A first block for a table of unknown count, as if each number took 12
// bytes with its separator (numpy.savetxt's take 25, the sample tables'
// 14); a table of shorter numbers grows it.
constexpr std::size_t BYTES_GUESSED = 12;
constexpr std::size_t MOST_GUESSED = std::size_t{1} << 28;
// Lines are rows only for a map at most this many times longer than wide.
constexpr long long ROWS_ASPECT = 16;

// One reading of the whole file from its start.
struct Pass {
  Float_block values;
  std::size_t capacity = 0;
  std::size_t count = 0;   // values stored
  std::size_t beyond = 0;  // numbers counted past a capacity fixed by a shape
  int error_number = 0;    // a read error or memory running out
  Table_stream::Status status = Table_stream::READING;
  long long line = 0;
  long long column = 0;
  Table_rows rows;
};

Pass read_pass(int fd, const Table_syntax &syntax, std::size_t wanted,
               std::size_t guess) {
  Pass pass;
  std::unique_ptr<Table_stream> stream;
  try {
    stream = std::make_unique<Table_stream>(fd, syntax);
  } catch (const std::bad_alloc &) {
    pass.error_number = ENOMEM;
    return pass;
  }
  // With the whole shape given the block is exact and whatever lies beyond
  // is only counted; else it starts from the guess and doubles.
  std::size_t capacity = std::min(wanted != 0 ? wanted : guess, MOST_VALUES);
  pass.values.reset(
      static_cast<float *>(std::malloc(capacity * sizeof(float))));
  if (pass.values == nullptr) {
    pass.error_number = ENOMEM;
    return pass;
  }
  float spill[1024];
  while (stream->status() == Table_stream::READING) {
    if (pass.count < capacity) {
      const int room =
          static_cast<int>(std::min(capacity - pass.count, MOST_A_CALL));
      pass.count += static_cast<std::size_t>(
          stream->read(pass.values.get() + pass.count, room));
    } else if (wanted != 0 || capacity == MOST_VALUES) {
      pass.beyond += static_cast<std::size_t>(
          stream->read(spill, static_cast<int>(sizeof spill / sizeof *spill)));
    } else {
      const std::size_t grown =
          capacity > MOST_VALUES / 2 ? MOST_VALUES : 2 * capacity;
      float *more = static_cast<float *>(
          std::realloc(pass.values.get(), grown * sizeof(float)));
      if (more == nullptr) {
        pass.error_number = ENOMEM;
        return pass;
      }
      pass.values.release();
      pass.values.reset(more);
      capacity = grown;
    }
  }
  pass.capacity = capacity;
  pass.status = stream->status();
  if (pass.status == Table_stream::READ_ERROR) pass.error_number = errno;
  pass.line = stream->line();
  pass.column = stream->column();
  pass.rows = stream->rows();
  return pass;
}

// Whether the first block of the file holds a '#' (a header, as
// numpy.savetxt writes one): the comment syntax is then on from the start.
bool comment_ahead(int fd) {
  char head[gridimage_table::TABLE_BLOCK];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  return got > 0 && std::memchr(head, '#', static_cast<std::size_t>(got));
}

}  // namespace

Table_file read_table_file(const char *path, const std::string &name,
                           std::size_t rows, std::size_t columns) {
  if (rows != 0 && columns != 0 && rows > MOST_VALUES / columns)
    return failure(name + ": " + std::to_string(rows) + " x " +
                   std::to_string(columns) + " is more than memory can hold");
  Descriptor file{::open(path, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return system_failure(errno);
  struct stat status;
  if (::fstat(file.fd, &status) != 0) return system_failure(errno);

  // The plain reader is the fastest; '#' comments and each line's count
  // (for the shape, when none is given and the count is no square) cost a
  // pass over each block. A regular file is read plainly, then again from
  // its start with what the first reading showed it needs; anything else
  // (a pipe) is read once with both.
  const bool regular = S_ISREG(status.st_mode);
  const bool lines_wanted = rows == 0 && columns == 0;
  Table_syntax syntax;
  syntax.comments = !regular || comment_ahead(file.fd);
  syntax.count_rows = lines_wanted && !regular;
  const std::size_t wanted = rows * columns;
  const std::size_t guess = std::clamp<std::size_t>(
      static_cast<std::size_t>(status.st_size) / BYTES_GUESSED + 1, 1024,
      MOST_GUESSED);
  Pass pass = read_pass(file.fd, syntax, wanted, guess);
  auto square = [](std::size_t n) {
    const auto side = static_cast<std::size_t>(
        std::llround(std::sqrt(static_cast<double>(n))));
    return side * side == n;
  };
  if (regular && pass.error_number == 0) {
    const std::size_t n = pass.count + pass.beyond;
    const bool again_for_comments =
        pass.status == Table_stream::NOT_A_NUMBER && !syntax.comments;
    const bool again_for_lines =
        pass.status == Table_stream::ENDED && lines_wanted && !square(n);
    if (again_for_comments || again_for_lines) {
      syntax.comments = syntax.comments || again_for_comments;
      syntax.count_rows = lines_wanted;
      if (::lseek(file.fd, 0, SEEK_SET) != 0) return system_failure(errno);
      pass = read_pass(file.fd, syntax, wanted, std::max(guess, n));
    }
  }
  if (pass.error_number != 0) return system_failure(pass.error_number);
  if (pass.status == Table_stream::NOT_A_NUMBER)
    return failure(name + ": line " + std::to_string(pass.line) + ", column " +
                   std::to_string(pass.column) + ": not a number");

  const std::size_t n = pass.count + pass.beyond;
  const std::string numbers =
      std::to_string(n) + (n == 1 ? " number" : " numbers");
  if (n == 0) return failure(name + ": no numbers");
  if (lines_wanted) {
    // The tool's rule: a square, else the lines as rows when they all hold
    // the same count, for a map at most 16 times longer than wide (a
    // converter's table one row short is no map of 8 x 14749).
    const Table_rows &lines = pass.rows;
    const bool even = lines.exact && lines.uneven_line == 0 &&
                      lines.rows >= 2 && lines.length >= 2 &&
                      static_cast<std::size_t>(lines.rows * lines.length) == n;
    if (square(n)) {
      rows = columns = static_cast<std::size_t>(
          std::llround(std::sqrt(static_cast<double>(n))));
    } else if (even && lines.rows <= ROWS_ASPECT * lines.length &&
               lines.length <= ROWS_ASPECT * lines.rows) {
      rows = static_cast<std::size_t>(lines.rows);
      columns = static_cast<std::size_t>(lines.length);
    } else {
      std::string why = name + ": " + numbers +
                        " is not a square table (n x n), and its lines are "
                        "no rows";
      if (lines.uneven_line != 0)
        why += " (line " + std::to_string(lines.uneven_line) + " holds " +
               std::to_string(lines.uneven_length) + ", the first " +
               std::to_string(lines.length) + ")";
      if (even)
        return failure(name + ": " + numbers +
                       " is not a square table (n "
                       "x n), and its " +
                       std::to_string(lines.rows) + " lines of " +
                       std::to_string(lines.length) +
                       " would be a map more than 16 times longer than "
                       "wide: give shape=(-1, " +
                       std::to_string(lines.length) + ") to take them as rows");
      return failure(why + "; give shape=(rows, columns)");
    }
  } else if (rows == 0 || columns == 0) {
    const std::size_t side = rows != 0 ? rows : columns;
    if (n % side != 0)
      return failure(name + ": " + numbers + " is not a whole number of " +
                     (rows != 0 ? "columns of " : "rows of ") +
                     std::to_string(side));
    (rows == 0 ? rows : columns) = n / side;
  } else if (n != wanted) {
    return failure(name + ": " + numbers + ", but " + std::to_string(rows) +
                   " x " + std::to_string(columns) + " takes " +
                   std::to_string(wanted));
  }
  if (pass.capacity - n > n / 4) {
    // Give back what the guess took well beyond the table. A little is
    // kept: a block given back in part is mapped afresh by the next call,
    // where a whole one freed is reused, its pages already there.
    float *fitted = static_cast<float *>(
        std::realloc(pass.values.get(), n * sizeof(float)));
    if (fitted != nullptr) {
      pass.values.release();
      pass.values.reset(fitted);
    }
  }
  Table_file table;
  table.values = std::move(pass.values);
  table.rows = rows;
  table.columns = columns;
  return table;
}

}  // namespace gridimage_python
