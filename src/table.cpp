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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "table/classes.h"
#include "table/number.h"
#include "table/plain.h"
#include "table/scan.h"
#include "table/syntax.h"
#include "table/words.h"
#include "vector_paths.h"

namespace gridimage_table {
namespace {

using gridimage_internal::Vector_path;

// The widest of the reader's paths up to widest that runs here.
Vector_path path_for(Vector_path widest) {
  Vector_path path = Vector_path::base;
  for (const gridimage_internal::Vector_path_name &p :
       gridimage_internal::TABLE_READER_PATHS)
    if (p.path <= widest && gridimage_internal::runs_here(p.path))
      path = p.path;
  return path;
}

// The line and column where the bytes already dropped from the buffer
// left off: counted only for a Table_stream, which tells where an attempt
// failed.
struct Line_count {
  long long line = 1;
  long long column = 1;  // of the buffer's first byte

  // Counts the n bytes at s, about to be dropped. Every byte of a table
  // passes here once, so the breaks are counted many bytes a step
  // (std::count goes a byte at a time at -O2, which cost the stream more
  // than converting the numbers).
  void pass(const unsigned char *s, std::size_t n) {
    pass_counted(s, n, count_breaks(s, n));
  }

  // As pass, where the n bytes at s are known to hold `breaks` line ends:
  // the syntax's counts have seen every byte already.
  void pass_counted(const unsigned char *s, std::size_t n, long long breaks) {
    if (breaks == 0) {
      column += static_cast<long long>(n);
      return;
    }
    line += breaks;
    column = static_cast<long long>(n - last_break(s, n));
  }

  // The offset of the last '\n' among the n bytes at s, which hold one: a
  // table written a row a line has lines of many kilobytes, which a byte
  // loop from the end cost more than converting their numbers.
  static std::size_t last_break(const unsigned char *s, std::size_t n) {
#if defined(__GLIBC__)
    return static_cast<std::size_t>(
        static_cast<const unsigned char *>(::memrchr(s, '\n', n)) - s);
#else
    std::size_t i = n - 1;
    while (s[i] != '\n') --i;
    return i;
#endif
  }

#if GRIDIMAGE_SSE2
  // The '\n' bytes among the n at s, 32 a step: each compare gives -1 in a
  // break's byte, two of them summed bytewise for up to 127 steps (so no
  // byte passes 254), then across the bytes by _mm_sad_epu8.
  static long long count_breaks(const unsigned char *s, std::size_t n) {
    const __m128i breaks = _mm_set1_epi8('\n');
    long long count = 0;
    std::size_t i = 0;
    while (n - i >= 32) {
      const std::size_t steps = std::min<std::size_t>((n - i) / 32, 127);
      __m128i sum = _mm_setzero_si128();
      for (std::size_t k = 0; k < steps; ++k, i += 32) {
        const __m128i *at = reinterpret_cast<const __m128i *>(s + i);
        const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(at), breaks);
        const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(at + 1), breaks);
        sum = _mm_sub_epi8(sum, _mm_add_epi8(a, b));
      }
      const __m128i total = _mm_sad_epu8(sum, _mm_setzero_si128());
      count += _mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4);
    }
    for (; i < n; ++i) count += s[i] == '\n';
    return count;
  }
#else
  // The '\n' bytes among the n at s, eight a step. In each word,
  // x = word ^ "\n\n..." has a zero byte where a break stands;
  // (x & 0x7f..) + 0x7f.. sets each byte's top bit unless its low seven bits
  // are 0, and or-ing x back in sets it for a byte whose own top bit is set,
  // so the top bits left clear are exactly the zero bytes: no carry crosses
  // a byte, whatever the byte order. For "1\n2\n" in the first four bytes,
  // two of them are counted.
  static long long count_breaks(const unsigned char *s, std::size_t n) {
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    constexpr std::uint64_t breaks = 0x0a0a0a0a0a0a0a0aULL;
    long long count = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      const std::uint64_t x = word ^ breaks;
      const std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
      // One bit a break, at the bottom of its byte; the product sums the
      // eight bytes (at most 8, no carry) into the top one. (std::popcount
      // can be a library call.)
      count +=
          static_cast<long long>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; i < n; ++i) count += s[i] == '\n';
    return count;
  }
#endif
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
  unsigned long fills = 0;      // of buf, so far
  Line_count *lines = nullptr;  // counted when set
  Syntax *syntax = nullptr;     // made plain when set
  // The lines the line path took from this fill, where the syntax counts
  // them once the bytes are used up.
  Taken_lines *taken = nullptr;
  // The syntax's line where it began on this fill's bytes: the line ends
  // among them are its line now less this, once their counts are settled.
  long long counted_line = 1;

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
    ++fills;
    std::memset(buf + n, 0, PADDING);
    if (syntax != nullptr) {
      if (n > 0) {
        counted_line = syntax->line;
        syntax->pass(buf, n, fills);
      } else {
        syntax->end();
        counted_line = syntax->line;
      }
    }
    return n;
  }

  // Called with the data used up. The syntax, where there is one, has
  // counted the fill's line ends (with commas as it came in, else as it
  // settles now), unless a fault stopped it short: the line count takes
  // them from it rather than counting them again.
  [[gnu::noinline]] bool refill() {
    const auto n = static_cast<std::size_t>(end - buf);
    if (taken != nullptr) {
      syntax->settle(buf, n, *taken);
      taken->count = 0;
    }
    if (lines != nullptr) {
      if (syntax != nullptr && syntax->fault == Syntax::NONE)
        lines->pass_counted(buf, n, syntax->line - counted_line);
      else
        lines->pass(buf, n);
    }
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
      learnt.refilled(reader.fills);
      const int n =
          scan_fast(p, reader.end, values + k, count - k, buf, learnt);
      if (n > 0) {
        stored += n;
        k += n - 1;
        continue;
      }
    }
    float v;
    if (!scan_plain(p, reader.end, reader.eof, v) &&
        !scan_word(p, reader.end, v)) {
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

int read_all(Reader &reader, float *values, int count, Vector_path widest) {
  Learnt learnt(path_for(widest));
  Stopped stopped;
  return read_numbers<false>(reader, learnt, values, count, stopped);
}

}  // namespace

int read_table(std::FILE *table, float *values, int count, std::size_t block,
               Vector_path widest) {
  Reader reader(table, -1, block_size(block));
  return read_all(reader, values, count, widest);
}

int read_table_fd(int fd, float *values, int count, std::size_t block,
                  Vector_path widest) {
  Reader reader(nullptr, fd, block_size(block));
  return read_all(reader, values, count, widest);
}

struct Table_stream::State {
  Reader reader;
  Learnt learnt;
  Line_count lines;
  Syntax syntax;
  Taken_lines taken;
  Status status = READING;
  long long line = 0, column = 0;
  long long stored = 0;

  State(int fd, std::size_t block, Vector_path path, const Table_syntax &asked)
      : reader(nullptr, fd, block_size(block)), learnt(path) {
    reader.lines = &lines;
    syntax.asked = asked;
    syntax.wide = path == Vector_path::avx2;  // AVX2 with POPCNT
    if (asked.comments || asked.commas || asked.count_rows)
      reader.syntax = &syntax;
    if (reader.syntax != nullptr && syntax.counts_later())
      reader.taken = learnt.lines.taken = &taken;
  }
};

Table_stream::Table_stream(int fd, std::size_t block, Vector_path widest)
    : state_(std::make_unique<State>(fd, block, path_for(widest),
                                     Table_syntax{})) {}

Table_stream::Table_stream(int fd, const Table_syntax &syntax,
                           std::size_t block, Vector_path widest)
    : state_(std::make_unique<State>(fd, block, path_for(widest), syntax)) {}

Table_stream::~Table_stream() = default;

int Table_stream::read(float *values, int count) {
  State &s = *state_;
  if (s.status != READING) return 0;
  Stopped stopped;
  const int stored =
      read_numbers<true>(s.reader, s.learnt, values, count, stopped);
  s.stored += stored;
  const Syntax &syntax = s.syntax;
  if (s.reader.read_failed) {
    s.status = READ_ERROR;  // whatever the attempt made of the bytes before
  } else if (stopped == AT_END && syntax.fault_at_end) {
    s.status = EMPTY_FIELD;  // a comma with nothing after it, at the end
    s.line = s.lines.line;
    s.column = s.lines.column;
  } else if (stopped == AT_END) {
    s.status = ENDED;
    // Numbers run together ("1-2") count as one on their line.
    if (s.reader.syntax != nullptr && syntax.numbers != s.stored)
      s.syntax.rows.exact = false;
  } else if (stopped == AT_FAILURE) {
    // Lines counted from the buffer's start to where the attempt stopped.
    Line_count at = s.lines;
    at.pass(s.reader.buf,
            static_cast<std::size_t>(s.reader.next - s.reader.buf));
    const bool at_fault = syntax.fault != Syntax::NONE &&
                          syntax.fault_fill == s.reader.fills &&
                          syntax.fault_at == s.reader.next;
    s.status = !at_fault                          ? NOT_A_NUMBER
               : syntax.fault == Syntax::NO_COMMA ? NO_COMMA
                                                  : EMPTY_FIELD;
    s.line = at.line;
    s.column = at.column;
  }
  return stored;
}

Table_rows Table_stream::rows() const {
  const State &s = *state_;
  if (s.reader.taken == nullptr) return s.syntax.rows;
  // The counts as they stand with the rest of the buffer's fill.
  Syntax counted = s.syntax;
  counted.settle(const_cast<unsigned char *>(s.reader.buf),
                 static_cast<std::size_t>(s.reader.end - s.reader.buf),
                 s.taken);
  return counted.rows;
}

Table_stream::Status Table_stream::status() const { return state_->status; }
long long Table_stream::line() const { return state_->line; }
long long Table_stream::column() const { return state_->column; }

}  // namespace gridimage_table
