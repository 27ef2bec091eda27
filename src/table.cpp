// The table reader. fscanf("%f") reads a number in two steps: it takes
// characters while they can still extend a number (its own grammar, which
// accepts "1e+" or "0x." and can push back only one character), then hands
// what it took to strtof, and succeeds when strtof converts a non-empty
// prefix of it. The reader repeats the first step exactly, on its own block
// buffer, keeping the digits in a bounded form; the second step goes to
// float arithmetic when the result is exact, else to std::from_chars or
// strtof, which both round correctly.

#include "table.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <utility>

#include "table/batch_sse2.h"
#include "table/classes.h"
#include "table/exact.h"
#include "table/layout.h"
#include "table/line.h"
#include "table/line_avx2.h"
#include "table/number.h"
#include "table/plain.h"
#include "table/run.h"

namespace gridimage_table {
namespace {

#if defined(__SSE2__)
// Converts whole lines of the learnt line from s, the start of a line,
// into values, at most room of them, while the line and MARGIN bytes after
// it lie before limit; returns how many, and moves s past the lines.
int scan_lines(const unsigned char *&s, const unsigned char *limit,
               float *values, int room, const Line &line) {
#if GRIDIMAGE_WIDE_LINES
  if (line.wide) return scan_wide_lines(s, limit, values, room, line);
#endif
  int n = 0;
  while (room - n >= line.numbers &&
         limit - s >= line.length + static_cast<std::ptrdiff_t>(MARGIN) &&
         line.matches(s)) {
    float got[LINE_NUMBERS];
    for (int g = 0; g < line.numbers; g += 4) {
      const unsigned char *const q[4] = {s + line.body[g], s + line.body[g + 1],
                                         s + line.body[g + 2],
                                         s + line.body[g + 3]};
      const unsigned signs =
          (s[line.sign[g]] == '-') | (s[line.sign[g + 1]] == '-') << 1 |
          (s[line.sign[g + 2]] == '-') << 2 | (s[line.sign[g + 3]] == '-') << 3;
      if (!batch_values(q, line.layout.length, line.batch, signs, got + g))
        return n;
    }
    std::memcpy(values + n, got, sizeof(float) * line.numbers);
    n += line.numbers;
    s += line.length;
  }
  return n;
}
#else
struct Line {};
#endif

using Run = int (*)(const unsigned char **, const unsigned char *, float *, int,
                    Layout &);

template <int... i>
constexpr std::array<Run, sizeof...(i)> make_runs(
    std::integer_sequence<int, i...>) {
  return {&scan_run<static_cast<Exponent>(i / 2), i % 2 == 1>...};
}

// The run for each form of exponent and width of digits.
constexpr auto RUNS =
    make_runs(std::make_integer_sequence<int, 2 * EXPONENTS>{});

// Converts plain numbers as scan_run does, in whichever layouts they come,
// and whole lines of a learnt line where a line starts after buf.
int scan_plain_run(const unsigned char **at, const unsigned char *limit,
                   float *values, int room, Layout &layout,
                   const unsigned char *buf, Line &line) {
  int n = 0;
  for (;;) {
    const unsigned char *const from = *at;
    int want = room - n;
#if defined(__SSE2__)
    const unsigned char *s = *at;
    while (s > buf && s[-1] == ' ') --s;
    if (s > buf && s[-1] == '\n') {
      int got =
          line.length != 0 ? scan_lines(s, limit, values + n, want, line) : 0;
      // Relearnt when the line differs, not where it ends the block.
      if (got == 0 && line.rest <= 0 &&
          limit - s >= LINE_BYTES + static_cast<std::ptrdiff_t>(MARGIN) &&
          (line.length == 0 || !line.matches(s))) {
        const std::ptrdiff_t span =
            std::min<std::ptrdiff_t>(limit - s, LINE_BYTES);
        const void *const e =
            std::memchr(s, '\n', static_cast<std::size_t>(span));
        if (e != nullptr &&
            learn_line(
                s,
                static_cast<int>(static_cast<const unsigned char *>(e) - s) + 1,
                line))
          got = scan_lines(s, limit, values + n, want, line);
        else
          line.rest = LINE_RETRY;
      }
      if (got > 0) {
        n += got;
        *at = s;
        if (n == room || limit - s < static_cast<std::ptrdiff_t>(MARGIN))
          return n;
        continue;
      }
    }
    if (line.rest <= 0) {
      // Single numbers up to the end of the line, to meet the next line at
      // its start.
      const unsigned char *const e = static_cast<const unsigned char *>(
          std::memchr(*at, '\n', static_cast<std::size_t>(limit - *at)));
      if (e != nullptr) {
        int numbers = 0;
        for (const unsigned char *p = *at; p < e; ++p)
          numbers += !is_space(*p) && (p == *at || is_space(p[-1]));
        want = std::min(want, numbers);
      }
    }
#else
    (void)buf;
    (void)line;
#endif
    const int got = RUNS[2 * layout.exponent + (layout.digits > 8)](
        at, limit, values + n, want, layout);
    n += got;
#if defined(__SSE2__)
    line.rest -= got;
#endif
    // Stopped at a number of another form: a learnt one goes on in its run.
    if (*at == from || n == room ||
        limit - *at < static_cast<std::ptrdiff_t>(MARGIN))
      return n;
  }
}

// Where the bytes already dropped from the buffer left the count of lines:
// kept only for a Table_stream, which tells where an attempt failed.
struct Lines {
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

struct Reader {
  std::FILE *in;  // read with fread, or else fd with read(2)
  int fd;
  std::size_t block;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool eof = false;  // nothing more will come from the input
  bool read_failed = false;
  // Where the last scan that failed could take no more, in buf.
  std::size_t stop = 0;
  Lines *lines = nullptr;  // counted when set
  // A block, and after it zeros: a NUL where every scan stops, and the
  // bytes that the word-wide loads may touch past it, initialised for the
  // checkers.
  unsigned char buf[TABLE_BLOCK + MARGIN + 16];

  // Empty until the first fill, and ended like any fill: the first scan
  // for white space must meet a NUL, not whatever the stack held.
  Reader(std::FILE *table, int table_fd, std::size_t block_size)
      : in(table), fd(table_fd), block(block_size) {
    std::memset(buf, 0, MARGIN + 16);
  }

  // Up to a block at buf + at. fread waits for a whole block, so a short
  // one is the end; read(2) gives what has arrived, so only 0 is.
  std::size_t fill(std::size_t at) {
    std::size_t n = 0;
    if (!eof && in != nullptr) {
      n = std::fread(buf + at, 1, block, in);
      eof = n < block;  // end of input, or an error: no retrying
    } else if (!eof) {
      ssize_t got;
      do {
        got = ::read(fd, buf + at, block);
      } while (got < 0 && errno == EINTR);
      if (got > 0)
        n = static_cast<std::size_t>(got);
      else
        eof = true;  // end of input, or an error: no retrying
      read_failed = got < 0;
    }
    end = at + n;
    std::memset(buf + end, 0, MARGIN + 16);
    return n;
  }

  // Called with the buffer used up.
  [[gnu::noinline]] bool refill() {
    if (lines != nullptr) lines->pass(buf, end);
    pos = 0;
    return fill(0) > 0;
  }

  int peek() {
    if (pos == end && !refill()) return EOF;
    return buf[pos];
  }

  // Takes the next character when it is want, in either case. Otherwise the
  // character is taken all the same (no second pushback) unless at end.
  bool expect(int want) {
    const int c = peek();
    stop = pos;
    if (c == EOF) return false;
    ++pos;
    return lower(c) == want;
  }

  // Any number, character by character, as fscanf scans it. The first
  // character is there and is not white space.
  [[gnu::noinline]] int scan(float &out) {
    Number number;
    int taken = 0;  // characters fscanf would have in its buffer
    int c = peek();
    if (c == '-' || c == '+') {
      number.negative = c == '-';
      ++pos;
      ++taken;
      c = peek();
      if (c == EOF) {
        stop = pos;
        return 0;
      }
    }
    const int signs = taken;
    if (lower(c) == 'n') {
      ++pos;
      if (!expect('a') || !expect('n')) return 0;
      const float nan = std::numeric_limits<float>::quiet_NaN();
      out = number.negative ? -nan : nan;
      return 1;
    }
    if (lower(c) == 'i') {
      ++pos;
      if (!expect('n') || !expect('f')) return 0;
      c = peek();
      if (c != EOF && lower(c) == 'i') {
        ++pos;
        for (const int want : {'n', 'i', 't', 'y'})
          if (!expect(want)) return 0;
      }
      const float inf = std::numeric_limits<float>::infinity();
      out = number.negative ? -inf : inf;
      return 1;
    }
    bool got_digit = false, got_point = false, got_e = false;
    bool after_e = false;
    int exponent_char = 'e';
    if (c == '0') {
      ++pos;
      ++taken;
      c = peek();
      if (c != EOF && lower(c) == 'x') {
        ++pos;
        ++taken;
        number.hex = true;
        exponent_char = 'p';
        c = peek();
      } else {
        got_digit = true;
        number.add_digit('0');
      }
    }
    for (; c != EOF; c = peek()) {
      const bool was_after_e = after_e;
      after_e = false;
      if (is_digit(c)) {
        got_digit = true;
        if (got_e)
          number.add_exponent_digit(c);
        else
          number.add_digit(c);
      } else if (!got_e && number.hex && is_xdigit(c)) {
        got_digit = true;
        number.add_digit(c);
      } else if (was_after_e && (c == '-' || c == '+')) {
        number.exponent_negative = c == '-';
      } else if (got_digit && !got_e && lower(c) == exponent_char) {
        got_e = got_point = after_e = true;
      } else if (!got_point && c == '.') {
        got_point = number.after_point = true;
      } else {
        break;  // pushed back: the next attempt starts here
      }
      ++pos;
      ++taken;
    }
    stop = pos;
    if (taken == signs || (number.hex && taken == signs + 2)) return 0;
    return number.value(out) ? 1 : 0;
  }
};

// Where a reading stands between calls: the next byte, and the layout and
// line learnt so far.
struct Place {
  const unsigned char *p;
  Layout layout;
  Line line;

  Place(const unsigned char *start, bool wider) : p(start) {
#if GRIDIMAGE_WIDE_LINES
    line.may_widen = wider && __builtin_cpu_supports("avx2");
#else
    (void)wider;
#endif
  }
};

// How a run of attempts ended.
enum Stopped { ALL_MADE, AT_END, AT_FAILURE };

// The conversions of read_table and read_table_fd, from whichever input
// reader has, from place on; with until_failure, those of a Table_stream,
// which stop at the first attempt that fails and tell how they stopped.
template <bool until_failure>
int read_numbers(Reader &reader, Place &place, float *values, int count,
                 Stopped *stopped = nullptr) {
  const unsigned char *const buf = reader.buf;
  const unsigned char *p = place.p;
  Layout &layout = place.layout;
  Line &line = place.line;
  int stored = 0;
  const auto finish = [&](Stopped how) {
    place.p = p;
    if constexpr (until_failure) *stopped = how;
    return stored;
  };
  for (int k = 0; k < count; ++k) {
    for (;;) {
      while (is_space(*p)) ++p;
      if (p < buf + reader.end) break;
      // Every later attempt fails too.
      if (!reader.refill()) return finish(AT_END);
      p = buf;
    }
    if (buf + reader.end - p >= static_cast<std::ptrdiff_t>(MARGIN)) {
      const int n = scan_plain_run(&p, buf + reader.end, values + k, count - k,
                                   layout, buf, line);
      if (n > 0) {
        stored += n;
        k += n - 1;
        continue;
      }
    }
    float v;
    const unsigned char *const next =
        scan_plain(p, buf + reader.end, reader.eof, v);
    int r = 1;
    if (next != nullptr) {
      p = next;
    } else {
      reader.pos = static_cast<std::size_t>(p - buf);
      r = reader.scan(v);
      p = buf + reader.pos;
    }
    if (r == 1) {
      values[k] = v;
      ++stored;
    } else if constexpr (until_failure) {
      return finish(AT_FAILURE);
    }
  }
  return finish(ALL_MADE);
}

std::size_t block_size(std::size_t block) {
  return std::clamp<std::size_t>(block, 1, TABLE_BLOCK);
}

}  // namespace

int read_table(std::FILE *table, float *values, int count, std::size_t block,
               bool wider) {
  Reader reader(table, -1, block_size(block));
  Place place(reader.buf, wider);
  return read_numbers<false>(reader, place, values, count);
}

int read_table_fd(int fd, float *values, int count, std::size_t block,
                  bool wider) {
  Reader reader(nullptr, fd, block_size(block));
  Place place(reader.buf, wider);
  return read_numbers<false>(reader, place, values, count);
}

struct Table_stream::State {
  Reader reader;
  Place place;
  Lines lines;
  Status status = READING;
  long long line = 0, column = 0;

  State(int fd, std::size_t block, bool wider)
      : reader(nullptr, fd, block_size(block)), place(reader.buf, wider) {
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
      read_numbers<true>(s.reader, s.place, values, count, &stopped);
  if (s.reader.read_failed) {
    s.status = READ_ERROR;  // whatever the attempt made of the bytes before
  } else if (stopped == AT_END) {
    s.status = ENDED;
  } else if (stopped == AT_FAILURE) {
    // Lines counted from the buffer's start to where the attempt stopped.
    Lines at = s.lines;
    at.pass(s.reader.buf, s.reader.stop);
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