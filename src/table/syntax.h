// A Table_stream's syntax beyond fscanf's: comments, commas and the count
// of numbers on each line. Each block, as it comes in, is made the plain
// table it stands for before any number is read from it: a comment's bytes
// become blanks, a comma between numbers a blank, and the numbers of each
// line are counted, 64 bytes at a time from masks of their classes, so
// that the fast paths read the rest as any plain table. The first fault
// (a comma with no number before it, or none after it on its line; two
// numbers of a line with no comma) leaves a byte no number starts with
// where the missing number or comma should be, for the reader's attempt
// to fail on there, and the bytes after it as they were.
#ifndef GRIDIMAGE_TABLE_SYNTAX_H
#define GRIDIMAGE_TABLE_SYNTAX_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table.h"
#include "table/classes.h"
#include "table/lines.h"

namespace gridimage_table {
namespace {

// The masks of 64 bytes the syntax looks at: bit i for byte i. "Space"
// takes in every byte up to ' ' and from 0x80, not only fscanf's white
// space: no number holds such a byte, so the reader's attempt fails on it
// before anything the syntax makes of the bytes after it matters.
struct Byte_classes {
  std::uint64_t space, breaks, commas, hashes;
};

#if GRIDIMAGE_SSE2
[[gnu::always_inline]] inline Byte_classes byte_classes(const unsigned char *p,
                                                        bool commas,
                                                        bool hashes) {
  Byte_classes m{0, 0, 0, 0};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    const auto bits = [i](__m128i y) {
      return static_cast<std::uint64_t>(
                 static_cast<std::uint16_t>(_mm_movemask_epi8(y)))
             << (16 * i);
    };
    m.space |= bits(_mm_cmplt_epi8(x, _mm_set1_epi8(' ' + 1)));
    m.breaks |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
    if (commas) m.commas |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(',')));
    if (hashes) m.hashes |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('#')));
  }
  return m;
}
#endif
#if GRIDIMAGE_AVX2
// 64 bytes at p in two vectors.
struct Bytes64 {
  __m256i lo, hi;
};

[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline Bytes64
load64(const unsigned char *p) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))};
}

// The mask of two compares of 32 bytes each: bit i for byte i of lo, bit
// 32 + i for byte i of hi.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline std::uint64_t
mask64(__m256i lo, __m256i hi) {
  return static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))) |
         static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(hi)))
             << 32;
}

// The mask of the bytes of x equal to c.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline std::uint64_t
equal64(const Bytes64 &x, char c) {
  const __m256i v = _mm256_set1_epi8(c);
  return mask64(_mm256_cmpeq_epi8(x.lo, v), _mm256_cmpeq_epi8(x.hi, v));
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline Byte_classes byte_classes_avx2(
    const unsigned char *p, bool commas, bool hashes) {
  const Bytes64 x = load64(p);
  // Signed: the bytes from 0x80 are below ' ' + 1 too.
  const __m256i limit = _mm256_set1_epi8(' ' + 1);
  return {
      mask64(_mm256_cmpgt_epi8(limit, x.lo), _mm256_cmpgt_epi8(limit, x.hi)),
      equal64(x, '\n'), commas ? equal64(x, ',') : 0,
      hashes ? equal64(x, '#') : 0};
}
#endif
#if !GRIDIMAGE_SSE2
inline Byte_classes byte_classes(const unsigned char *p, bool commas,
                                 bool hashes) {
  Byte_classes m{0, 0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    m.space |= p[i] <= ' ' || p[i] >= 0x80 ? bit : 0;
    m.breaks |= p[i] == '\n' ? bit : 0;
    m.commas |= commas && p[i] == ',' ? bit : 0;
    m.hashes |= hashes && p[i] == '#' ? bit : 0;
  }
  return m;
}
#endif

// The set bits of x. (std::popcount is a library call where the processor
// the build targets may lack the instruction.)
inline int ones(std::uint64_t x) {
#if defined(__POPCNT__) || !GRIDIMAGE_X86
  return std::popcount(x);
#else
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
#endif
}

// As ones, with POPCNT where wide says the processor has it: inlined only
// into a function built for it.
template <bool wide>
[[gnu::always_inline]] inline int ones_as(std::uint64_t x) {
  if constexpr (wide)
    return __builtin_popcountll(x);
  else
    return ones(x);
}

// The bits of mask below bit n (n from 0 to 64).
inline std::uint64_t below(int n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

struct Syntax {
  enum Fault { NONE, EMPTY_FIELD, NO_COMMA };

  Table_syntax asked;
  // Where the processor has AVX2 and POPCNT and the reader may use them.
  bool wide = false;
  bool in_comment = false;
  bool blanking = false;      // a comment goes on from the last block's end
  bool in_number = false;     // the last byte was a number's
  bool field_filled = false;  // a number since the last comma or line end
  bool after_comma = false;   // a comma, and no number since
  // The first fault and where it lies: the fill and the byte, or the end.
  Fault fault = NONE;
  unsigned long fault_fill = 0;
  const unsigned char *fault_at = nullptr;
  bool fault_at_end = false;
  long long line = 1;     // of the next byte
  long long on_line = 0;  // numbers on it so far
  Table_rows rows;
  long long numbers = 0;  // on all the lines ended

  void end_line() {
    if (on_line > 0) {
      if (++rows.rows == 1) {
        rows.length = on_line;
      } else if (on_line != rows.length && rows.uneven_line == 0) {
        rows.uneven_line = line;
        rows.uneven_length = on_line;
      }
      numbers += on_line;
    }
    on_line = 0;
    ++line;
    field_filled = after_comma = in_number = false;
  }

  void fail(Fault kind, unsigned long fill, unsigned char *at,
            unsigned char marker) {
    fault = kind;
    fault_fill = fill;
    fault_at = at;
    *at = marker;
  }

  // A number starts at `at`.
  void number(unsigned long fill, unsigned char *at) {
    if (asked.commas && field_filled) {
      fail(NO_COMMA, fill, at, ';');
      return;
    }
    field_filled = true;
    after_comma = false;
    ++on_line;
  }

  // The line ends at `at`, its "\n".
  void line_end(unsigned long fill, unsigned char *at) {
    if (after_comma)
      fail(EMPTY_FIELD, fill, at, ';');
    else
      end_line();
  }

  // A comma at `at`.
  void comma(unsigned long fill, unsigned char *at) {
    if (!field_filled) {
      fail(EMPTY_FIELD, fill, at, ',');
      return;
    }
    *at = ' ';
    field_filled = in_number = false;
    after_comma = true;
  }

  // The byte at `at`, alone.
  void byte(unsigned long fill, unsigned char *at) {
    const unsigned char c = *at;
    if (in_comment) {
      if (c == '\n') {
        in_comment = false;
        end_line();
      } else {
        *at = ' ';
      }
    } else if (c == '\n') {
      line_end(fill, at);
    } else if (c <= ' ' || c >= 0x80) {  // as Byte_classes has it
      in_number = false;
    } else if (c == '#' && asked.comments) {
      if (after_comma) {
        fail(EMPTY_FIELD, fill, at, '#');
      } else {
        in_comment = true;
        in_number = false;
        *at = ' ';
      }
    } else if (c == ',' && asked.commas) {
      comma(fill, at);
    } else if (!in_number) {
      in_number = true;
      number(fill, at);
    }
  }

  // The first m bytes (1 to 64) at p, with no comment among them: the
  // numbers' starts between each line end or comma and the next, counted
  // from masks, and each separator taken in turn.
  template <bool with_commas, bool wide>
  [[gnu::always_inline]] void chunk(unsigned long fill, unsigned char *p,
                                    const Byte_classes &c, int m) {
    const std::uint64_t valid = below(m);
    const std::uint64_t commas = with_commas ? c.commas & valid : 0;
    const std::uint64_t separators = (c.breaks & valid) | commas;
    const std::uint64_t in_numbers = ~c.space & ~commas & valid;
    std::uint64_t starts =
        in_numbers & ~(in_numbers << 1 | static_cast<std::uint64_t>(in_number));
    const bool ends_in_number = (in_numbers >> (m - 1)) & 1;
    if constexpr (!with_commas) {
      // Only line ends part the numbers.
      for (std::uint64_t s = separators; s != 0; s &= s - 1) {
        const int i = std::countr_zero(s);
        on_line += ones_as<wide>(starts & below(i));
        starts &= ~below(i);
        end_line();
      }
      on_line += ones_as<wide>(starts);
      in_number = ends_in_number;
      return;
    }
    if ((c.breaks & valid) == 0 && alternate(in_numbers, starts, commas)) {
      // The usual chunk inside a line: numbers and commas by turns. With
      // wide, the commas are made blanks for the whole block at once.
      if constexpr (!wide)
        for (std::uint64_t s = commas; s != 0; s &= s - 1)
          p[std::countr_zero(s)] = ' ';
      on_line += ones_as<wide>(starts);
      const std::uint64_t events = starts | commas;
      if (events != 0) {
        const bool number_last =
            (starts >> (63 - std::countl_zero(events))) & 1;
        field_filled = number_last;
        after_comma = !number_last;
      }
      in_number = ends_in_number;
      return;
    }
    for (std::uint64_t s = separators; s != 0; s &= s - 1) {
      const int i = std::countr_zero(s);
      if (!field(fill, p, starts & below(i))) return;
      starts &= ~below(i);
      if ((commas >> i) & 1)
        comma(fill, p + i);
      else
        line_end(fill, p + i);
      if (fault != NONE) return;
    }
    if (field(fill, p, starts)) in_number = ends_in_number;
  }

  // Whether the numbers (bytes in_numbers, starting at starts) and the
  // commas come by turns, the first a comma when the field so far holds a
  // number, else a number: whether the first byte other than white space
  // after each number is a comma, and after each comma a number's start.
  // One added at the byte after a number's end (or a comma) carries over
  // the white space after it to that byte; the bytes before the first
  // take what the chunk starts after, unless a number goes on into it.
  bool alternate(std::uint64_t in_numbers, std::uint64_t starts,
                 std::uint64_t commas) const {
    return alternate_from(in_numbers, starts, commas, in_number, field_filled);
  }

  // As alternate, after a byte of a number where in_number_before, and a
  // field holding a number where filled.
  [[gnu::always_inline]] static bool alternate_from(std::uint64_t in_numbers,
                                                    std::uint64_t starts,
                                                    std::uint64_t commas,
                                                    bool in_number_before,
                                                    bool filled) {
    const std::uint64_t space = ~(in_numbers | commas);  // past m too
    const std::uint64_t ends = in_numbers & ~(in_numbers >> 1);
    const bool goes_on = in_number_before && (in_numbers & 1) != 0;
    const std::uint64_t after_numbers =
        (space + (ends << 1) + (filled && !goes_on)) & ~space;
    const std::uint64_t after_commas =
        (space + (commas << 1) + !filled) & ~space;
    return (after_numbers & ~commas) == 0 && (after_commas & ~starts) == 0;
  }

  // The numbers starting at the bits of starts from p, in one field: at
  // most one with commas. False at a fault.
  bool field(unsigned long fill, unsigned char *p, std::uint64_t starts) {
    if (starts == 0) return true;
    number(fill, p + std::countr_zero(starts));
    starts &= starts - 1;
    if (fault == NONE && starts != 0)
      number(fill, p + std::countr_zero(starts));
    return fault == NONE;
  }

  // Without commas nothing but comments changes and no fault can be found:
  // a block's comments are made blanks as it comes in, and its numbers
  // counted once its bytes are used up (settle), where the lines the line
  // path took are counted by their form.
  bool counts_later() const { return !asked.commas; }

  // Makes the n bytes at b, fill number `fill`, plain; they are followed
  // by 64 bytes that may be read.
  void pass(unsigned char *b, std::size_t n, unsigned long fill) {
    if (counts_later()) {
      if (asked.comments) blank_comments(b, n);
      return;
    }
#if GRIDIMAGE_AVX2
    if (wide) {
      pass_wide(b, n, fill);
      return;
    }
#endif
    if (asked.comments)
      pass_as<true, true, false>(b, n, fill);
    else
      pass_as<true, false, false>(b, n, fill);
  }

  // Each comment of the n bytes at b made blanks, up to its line end.
  void blank_comments(unsigned char *b, std::size_t n) {
    unsigned char *p = b;
    unsigned char *const e = b + n;
    while (p < e) {
      if (!blanking) {
        p = static_cast<unsigned char *>(
            std::memchr(p, '#', static_cast<std::size_t>(e - p)));
        if (p == nullptr) return;
        blanking = true;
      }
      auto *to = static_cast<unsigned char *>(
          std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
      if (to == nullptr) to = e;
      std::memset(p, ' ', static_cast<std::size_t>(to - p));
      if (to < e) blanking = false;
      p = to;
    }
  }

  // Counts the numbers on each line of the n plain bytes at b, as pass
  // does.
  void count(unsigned char *b, std::size_t n) {
#if GRIDIMAGE_AVX2
    if (wide) {
      count_avx2(b, n);
      return;
    }
#endif
    pass_as<false, false, false>(b, n, 0);
  }

  // Counts the numbers on each line of the n bytes at b, a fill made
  // plain and used up, where taken holds the lines the line path took
  // from it: each of those, which starts after a line end, holds the
  // numbers its form does.
  void settle(unsigned char *b, std::size_t n, const Taken_lines &taken) {
    std::size_t at = 0;
    for (int k = 0; k < taken.count; ++k) {
      const Taken_lines::Span &span = taken.spans[k];
      const auto from = static_cast<std::size_t>(span.from - b);
      if (from > at) count(b + at, from - at);
      lines_of(static_cast<long long>((span.to - span.from) / span.length),
               span.numbers);
      at = static_cast<std::size_t>(span.to - b);
    }
    if (n > at) count(b + at, n - at);
  }

  // `lines` lines of `each` numbers, from a line's start (each > 0).
  void lines_of(long long lines, int each) {
    if (rows.rows == 0) {
      rows.length = each;
    } else if (each != rows.length && rows.uneven_line == 0) {
      rows.uneven_line = line;
      rows.uneven_length = each;
    }
    rows.rows += lines;
    numbers += lines * each;
    line += lines;
  }

#if GRIDIMAGE_AVX2
  // Commas where the processor has AVX2 and POPCNT: the same pass, each
  // 64 bytes in two vectors.
  // The pass leaves the commas of the chunks where numbers and commas
  // come by turns; all of them up to the first fault are made blanks after
  // it, 32 a step, as the pass makes every other one.
  [[gnu::target(GRIDIMAGE_AVX2_TARGET)]] void pass_wide(unsigned char *b,
                                                        std::size_t n,
                                                        unsigned long fill) {
    if (fault != NONE) return;
    if (asked.comments)
      pass_as<true, true, true>(b, n, fill);
    else
      pass_as<true, false, true>(b, n, fill);
    const std::size_t upto =
        fault == NONE ? n : static_cast<std::size_t>(fault_at - b);
    const __m256i comma = _mm256_set1_epi8(','), blank = _mm256_set1_epi8(' ');
    std::size_t i = 0;
    for (; upto - i >= 32; i += 32) {
      auto *const at = reinterpret_cast<__m256i *>(b + i);
      const __m256i x = _mm256_loadu_si256(at);
      _mm256_storeu_si256(
          at, _mm256_blendv_epi8(x, blank, _mm256_cmpeq_epi8(x, comma)));
    }
    for (; i < upto; ++i)
      if (b[i] == ',') b[i] = ' ';
  }
#endif

#if GRIDIMAGE_AVX2
  // From byte i of the n at b, the 64 bytes at a time with no line end (and
  // with comments, no '#') whose numbers and commas come by turns, as
  // chunk takes them, with the state in registers; the commas are left
  // for pass_wide to make blanks. Returns where it stopped: at the first
  // 64 bytes of another kind, or fewer than 64 from the end.
  template <bool with_comments>
  [[gnu::target(GRIDIMAGE_AVX2_TARGET)]] std::size_t alternating_wide(
      const unsigned char *b, std::size_t i, std::size_t n) {
    const __m256i limit = _mm256_set1_epi8(' ' + 1);
    const __m256i end = _mm256_set1_epi8('\n'), hash = _mm256_set1_epi8('#');
    bool carry = in_number, filled = field_filled;
    long long here = on_line;
    bool evented = false;  // a number's start or a comma met
    for (; n - i >= 64; i += 64) {
      const Bytes64 x = load64(b + i);
      __m256i other = _mm256_or_si256(_mm256_cmpeq_epi8(x.lo, end),
                                      _mm256_cmpeq_epi8(x.hi, end));
      if constexpr (with_comments)
        other = _mm256_or_si256(other,
                                _mm256_or_si256(_mm256_cmpeq_epi8(x.lo, hash),
                                                _mm256_cmpeq_epi8(x.hi, hash)));
      if (!_mm256_testz_si256(other, other)) break;
      // Signed: the bytes from 0x80 are below ' ' + 1 too.
      const std::uint64_t space = mask64(_mm256_cmpgt_epi8(limit, x.lo),
                                         _mm256_cmpgt_epi8(limit, x.hi));
      const std::uint64_t commas = equal64(x, ',');
      const std::uint64_t in_numbers = ~space & ~commas;
      const std::uint64_t starts =
          in_numbers & ~(in_numbers << 1 | static_cast<std::uint64_t>(carry));
      if (!alternate_from(in_numbers, starts, commas, carry, filled)) break;
      here += __builtin_popcountll(starts);
      const std::uint64_t events = starts | commas;
      if (events != 0) {
        filled = (starts >> (63 - std::countl_zero(events))) & 1;
        evented = true;
      }
      carry = in_numbers >> 63;
    }
    if (evented) {
      field_filled = filled;
      after_comma = !filled;
    }
    in_number = carry;
    on_line = here;
    return i;
  }

  // Counts of plain bytes, where the processor has AVX2 and POPCNT:
  // nothing to change and no fault to find, so each 64 bytes cost two
  // compares of two vectors and a count of the numbers' starts before each
  // line end.
  [[gnu::target(GRIDIMAGE_AVX2_TARGET)]] void count_avx2(const unsigned char *b,
                                                         std::size_t n) {
    // Signed: the bytes from 0x80 are not above ' ' either.
    const __m256i limit = _mm256_set1_epi8(' ');
    // The state in registers for the loop, and back at its end.
    std::uint64_t carry = in_number;
    // No line can hold -1 numbers: none is taken for length's before the
    // first line that holds one.
    long long here, at, counted, length, total;
    const auto load = [&] {
      carry = in_number;
      here = on_line;
      at = line;
      counted = rows.rows;
      length = counted > 0 ? rows.length : -1;
      total = numbers;
    };
    const auto store = [&] {
      on_line = here;
      line = at;
      rows.rows = counted;
      rows.length = counted > 0 ? length : 0;
      numbers = total;
      in_number = carry != 0;
    };
    load();
    const auto step = [&](const unsigned char *p, int m)
        __attribute__((target(GRIDIMAGE_AVX2_TARGET), always_inline)) {
      const Bytes64 x = load64(p);
      const std::uint64_t valid = below(m);
      const std::uint64_t in_numbers = mask64(_mm256_cmpgt_epi8(x.lo, limit),
                                              _mm256_cmpgt_epi8(x.hi, limit)) &
                                       valid;
      std::uint64_t breaks = equal64(x, '\n') & valid;
      std::uint64_t starts = in_numbers & ~(in_numbers << 1 | carry);
      carry = (in_numbers >> (m - 1)) & 1;
      at += __builtin_popcountll(breaks);
      for (; breaks != 0; breaks &= breaks - 1) {
        // here counts from the last line end; before the bit of the line
        // end, the starts of this chunk up to it.
        const int before = __builtin_popcountll(
            starts & ((std::uint64_t{1} << std::countr_zero(breaks)) - 1));
        const long long count = here + before;
        here = -before;
        total += count;
        if (__builtin_expect(count == length, 1)) {
          ++counted;
        } else if (count > 0) {  // end_line, kept in registers
          if (++counted == 1) {
            length = count;
          } else if (rows.uneven_line == 0) {
            rows.uneven_line = at - __builtin_popcountll(breaks);
            rows.uneven_length = count;
          }
        }
      }
      here += __builtin_popcountll(starts);
    };
    // After the first 64 bytes the byte before each 64 is at hand, and 64
    // with no line end count their numbers' starts bytewise: a byte above
    // ' ' after one that is not, summed into the lanes of sums (a long
    // row's 64 bytes cost some 24 instructions where the masks cost 32).
    const __m256i breaks = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    const auto fold = [&sums, zero ]()
        __attribute__((target(GRIDIMAGE_AVX2_TARGET), always_inline)) {
      const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums),
                                      _mm256_extracti128_si256(sums, 1));
      sums = zero;
      // Stored rather than moved to a register: 32-bit x86 has no 64-bit
      // move from a vector.
      long long sum;
      _mm_storel_epi64(reinterpret_cast<__m128i *>(&sum),
                       _mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
      return sum;
    };
    std::size_t i = 0;
    if (n >= 64) {
      step(b, 64);
      i = 64;
    }
    for (; n - i >= 64; i += 64) {
      const unsigned char *const p = b + i;
      const Bytes64 x = load64(p);
      const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(x.lo, breaks),
                                           _mm256_cmpeq_epi8(x.hi, breaks));
      if (!_mm256_testz_si256(ends, ends)) {
        here += fold();
        carry = static_cast<signed char>(p[-1]) > ' ';
        step(p, 64);
        continue;
      }
      const Bytes64 y = load64(p - 1);
      // -1 at each start, two vectors' worth summed: -2 to 0 a byte.
      const __m256i starts =
          _mm256_add_epi8(_mm256_andnot_si256(_mm256_cmpgt_epi8(y.lo, limit),
                                              _mm256_cmpgt_epi8(x.lo, limit)),
                          _mm256_andnot_si256(_mm256_cmpgt_epi8(y.hi, limit),
                                              _mm256_cmpgt_epi8(x.hi, limit)));
      sums = _mm256_add_epi64(
          sums, _mm256_sad_epu8(_mm256_sub_epi8(zero, starts), zero));
    }
    here += fold();
    if (i > 0) carry = static_cast<signed char>(b[i - 1]) > ' ';
    if (i < n) step(b + i, static_cast<int>(n - i));
    store();
  }
#endif

  template <bool with_commas, bool with_comments, bool wide_classes>
  [[gnu::always_inline]] void pass_as(unsigned char *b, std::size_t n,
                                      unsigned long fill) {
    std::size_t i = 0;
    while (i < n && fault == NONE) {
      if (in_comment) {
        const auto *e =
            static_cast<unsigned char *>(std::memchr(b + i, '\n', n - i));
        const std::size_t to =
            e != nullptr ? static_cast<std::size_t>(e - b) : n;
        std::memset(b + i, ' ', to - i);
        i = to;
        if (i < n) byte(fill, b + i++);
        continue;
      }
#if GRIDIMAGE_AVX2
      if constexpr (with_commas && wide_classes) {
        i = alternating_wide<with_comments>(b, i, n);
        if (i == n) break;
      }
#endif
      const int m = n - i < 64 ? static_cast<int>(n - i) : 64;
      Byte_classes c;
#if GRIDIMAGE_AVX2
      if constexpr (wide_classes)
        c = byte_classes_avx2(b + i, with_commas, with_comments);
      else
#endif
        c = byte_classes(b + i, with_commas, with_comments);
      const std::uint64_t hashes = with_comments ? c.hashes & below(m) : 0;
      if (hashes == 0) {
        chunk<with_commas, wide_classes>(fill, b + i, c, m);
        i += static_cast<std::size_t>(m);
        continue;
      }
      const int h = std::countr_zero(hashes);
      if (h > 0) chunk<with_commas, wide_classes>(fill, b + i, c, h);
      if (fault != NONE) return;
      byte(fill, b + i + h);
      i += static_cast<std::size_t>(h) + 1;
    }
  }

  // At the end of the input.
  void end() {
    if (fault != NONE) return;
    if (after_comma) {
      fault = EMPTY_FIELD;
      fault_at_end = true;
      return;
    }
    end_line();
  }
};

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_SYNTAX_H
