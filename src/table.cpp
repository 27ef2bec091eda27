// The table reader: the Reader's buffer and its fills, the conversions of
// one call, and the entry points. fscanf("%f") takes the characters of a
// number by its own grammar and converts them with strtof; the reader
// repeats the grammar exactly on its own block buffer (table/number.h),
// and converts with float arithmetic where the result is exact, else with
// std::from_chars or strtof, which both round correctly (table/exact.h).
// Tables written in one format go faster: their numbers' layouts and whole
// lines are learnt and converted many at a time (table/scan.h).

#include "table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "table/classes.h"
#include "table/number.h"
#include "table/plain.h"
#include "table/scan.h"

namespace gridimage_table {
namespace {

// The line and column where the bytes already dropped from the buffer
// left off: counted only for a Table_stream, which tells where an attempt
// failed.
struct Line_count {
  long long line = 1;
  long long column = 1;  // of the buffer's first byte

  // Counts the n bytes at s, about to be dropped.
  void pass(const unsigned char *s, std::size_t n) {
    const std::ptrdiff_t breaks = std::count(s, s + n, '\n');
    if (breaks == 0) {
      column += static_cast<long long>(n);
      return;
    }
    line += breaks;
    const auto after = std::make_reverse_iterator(s + n);
    const auto last = std::find(after, std::make_reverse_iterator(s), '\n');
    column = last - after + 1;
  }
};

// The input, its buffer and the cursor in it: the source of bytes for
// scan_number.
struct Reader {
  std::FILE *in;  // read with fread, or else fd with read(2)
  int fd;
  std::size_t block;
  // A block, and PADDING zero bytes after the data (see MARGIN).
  unsigned char buf[TABLE_BLOCK + PADDING];
  const unsigned char *next = buf;  // the cursor
  const unsigned char *end = buf;   // of the data
  bool eof = false;                 // nothing more will come from the input
  bool read_failed = false;
  Line_count *lines = nullptr;  // counted when set

  // Empty until the first fill, and ended like any fill: the first scan
  // for white space must meet a NUL, not whatever the stack held.
  Reader(std::FILE *table, int table_fd, std::size_t block_size)
      : in(table), fd(table_fd), block(block_size) {
    std::memset(buf, 0, PADDING);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Up to a block at buf. fread waits for a whole block, so a short one is
  // the end; read(2) gives what has arrived, so only 0 is.
  std::size_t fill() {
    std::size_t n = 0;
    if (!eof && in != nullptr) {
      n = std::fread(buf, 1, block, in);
      eof = n < block;  // end of input, or an error: no retrying
    } else if (!eof) {
      ssize_t got;
      do {
        got = ::read(fd, buf, block);
      } while (got < 0 && errno == EINTR);
      if (got > 0)
        n = static_cast<std::size_t>(got);
      else
        eof = true;  // end of input, or an error: no retrying
      read_failed = got < 0;
    }
    next = buf;
    end = buf + n;
    std::memset(buf + n, 0, PADDING);
    return n;
  }

  // Called with the data used up.
  [[gnu::noinline]] bool refill() {
    if (lines != nullptr) lines->pass(buf, static_cast<std::size_t>(end - buf));
    return fill() > 0;
  }

  int peek() {
    if (next == end && !refill()) return EOF;
    return *next;
  }
  void take() { ++next; }
};

// How a call's attempts ended.
enum Stopped { ALL_MADE, AT_END, AT_FAILURE };

// Makes count attempts from the reader's cursor on, the k-th into
// values[k], and returns how many succeeded: those of read_table and
// read_table_fd. With until_failure, those of a Table_stream, which stops
// at the first attempt that fails, with reader.next at the first character
// that attempt could not take.
template <bool until_failure>
int read_numbers(Reader &reader, Learnt &learnt, float *values, int count,
                 Stopped &stopped) {
  const unsigned char *const buf = reader.buf;
  const unsigned char *p = reader.next;
  int stored = 0;
  stopped = ALL_MADE;
  for (int k = 0; k < count; ++k) {
    for (;;) {
      while (is_space(*p)) ++p;
      if (p < reader.end) break;
      if (!reader.refill()) {  // every later attempt fails too
        stopped = AT_END;
        return stored;
      }
      p = buf;
    }
    if (reader.end - p >= static_cast<std::ptrdiff_t>(MARGIN)) {
      const int n =
          scan_fast(p, reader.end, values + k, count - k, buf, learnt);
      if (n > 0) {
        stored += n;
        k += n - 1;
        continue;
      }
    }
    float v;
    if (!scan_plain(p, reader.end, reader.eof, v)) {
      reader.next = p;
      const Scanned scanned = scan_number(reader, v);
      if (scanned != CONVERTED) {
        if constexpr (until_failure) {
          stopped = AT_FAILURE;
          return stored;
        }
        if (scanned == FAILED_TAKING) reader.take();
        p = reader.next;
        continue;
      }
      p = reader.next;
    }
    values[k] = v;
    ++stored;
  }
  reader.next = p;
  return stored;
}

std::size_t block_size(std::size_t block) {
  return std::clamp<std::size_t>(block, 1, TABLE_BLOCK);
}

int read_all(Reader &reader, float *values, int count, bool wider) {
  Learnt learnt(wider);
  Stopped stopped;
  return read_numbers<false>(reader, learnt, values, count, stopped);
}

}  // namespace

int read_table(std::FILE *table, float *values, int count, std::size_t block,
               bool wider) {
  Reader reader(table, -1, block_size(block));
  return read_all(reader, values, count, wider);
}

int read_table_fd(int fd, float *values, int count, std::size_t block,
                  bool wider) {
  Reader reader(nullptr, fd, block_size(block));
  return read_all(reader, values, count, wider);
}

struct Table_stream::State {
  Reader reader;
  Learnt learnt;
  Line_count lines;
  Status status = READING;
  long long line = 0, column = 0;

  State(int fd, std::size_t block, bool wider)
      : reader(nullptr, fd, block_size(block)), learnt(wider) {
    reader.lines = &lines;
  }
};

Table_stream::Table_stream(int fd, std::size_t block, bool wider)
    : state_(std::make_unique<State>(fd, block, wider)) {}

Table_stream::~Table_stream() = default;

int Table_stream::read(float *values, int count) {
  State &s = *state_;
  if (s.status != READING) return 0;
  Stopped stopped;
  const int stored =
      read_numbers<true>(s.reader, s.learnt, values, count, stopped);
  if (s.reader.read_failed) {
    s.status = READ_ERROR;  // whatever the attempt made of the bytes before
  } else if (stopped == AT_END) {
    s.status = ENDED;
  } else if (stopped == AT_FAILURE) {
    // Lines counted from the buffer's start to where the attempt stopped.
    Line_count at = s.lines;
    at.pass(s.reader.buf,
            static_cast<std::size_t>(s.reader.next - s.reader.buf));
    s.status = NOT_A_NUMBER;
    s.line = at.line;
    s.column = at.column;
  }
  return stored;
}

Table_stream::Status Table_stream::status() const { return state_->status; }
long long Table_stream::line() const { return state_->line; }
long long Table_stream::column() const { return state_->column; }

}  // namespace gridimage_table
