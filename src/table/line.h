// Whole lines of numbers, learnt from one line: a table written with one
// format and a fixed count of numbers a line repeats it byte for byte but
// for the digits and the signs, so that a line is checked whole and its
// numbers converted four at a time, with no search for where they start.
#ifndef GRIDIMAGE_TABLE_LINE_H
#define GRIDIMAGE_TABLE_LINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/digits.h"
#include "table/layout.h"
#include "table/quads.h"

namespace gridimage_table {
namespace {

constexpr int LINE_BYTES = 256;
constexpr int LINE_NUMBERS = 32;

// A line of numbers of one layout. Each byte of a line of this form lies
// in one[] to one[] + span[] (a digit where one[] holds '0' and span[] 9),
// or is other[] (the '-' where one[] has a blank or '+').
struct Learnt_line {
  int length = 0;             // bytes with the line end; 0 until learnt
  int numbers = 0;            // a multiple of 4
  int chunks = 0;             // of 16 bytes, the last one in part
  std::uint32_t in_last = 0;  // a bit for each byte of it in the line
  int body[LINE_NUMBERS];     // where each number starts after its sign
  int sign[LINE_NUMBERS];     // where each one's sign may be, or its body
  Layout layout;
  Quad_weights weights;
  alignas(16) unsigned char one[LINE_BYTES] = {};
  alignas(16) unsigned char other[LINE_BYTES] = {};
  alignas(16) unsigned char span[LINE_BYTES] = {};
};

// Tells whether the line at s is of the learnt form.
#if GRIDIMAGE_SSE2
inline bool line_matches(const Learnt_line &line, const unsigned char *s) {
  const auto load = [](const unsigned char *p) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
  };
  // Sixteen bytes at a time; the bytes after the line in the last sixteen
  // do not count.
  std::uint32_t wrong = 0;
  for (int k = 0; k < line.chunks; ++k) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * k));
    const __m128i d = _mm_sub_epi8(x, load(line.one + 16 * k));
    const __m128i ok = _mm_or_si128(
        _mm_cmpeq_epi8(_mm_min_epu8(d, load(line.span + 16 * k)), d),
        _mm_cmpeq_epi8(x, load(line.other + 16 * k)));
    const std::uint32_t passed =
        static_cast<std::uint32_t>(_mm_movemask_epi8(ok));
    wrong |= (passed ^ 0xFFFF) & (k + 1 == line.chunks ? line.in_last : 0xFFFF);
  }
  return wrong == 0;
}
#else
// Eight bytes a word: with no borrow across bytes (see Mask_word), a byte
// of d = x - one is past its span (0 or 9) when its top bit is set or
// (d & low7) + (0x7F - span) carries into it, and it is not other[] when
// x ^ other has a bit set in it. The bytes past the line do not count.
inline bool line_matches(const Learnt_line &line, const unsigned char *s) {
  constexpr std::uint64_t low7 = BYTES(0x7F), top = BYTES(0x80);
  std::uint64_t wrong = 0;
  const int words = (line.length + 7) / 8;
  for (int k = 0; k < words; ++k) {
    const std::uint64_t x = load8(s + 8 * k);
    const std::uint64_t one = load8(line.one + 8 * k);
    const std::uint64_t d = ((x | top) - (one & low7)) ^ ((x ^ ~one) & top);
    const std::uint64_t past =
        (((d & low7) + (low7 - load8(line.span + 8 * k))) | d) & top;
    const std::uint64_t e = x ^ load8(line.other + 8 * k);
    const std::uint64_t unequal = (((e & low7) + low7) | e) & top;
    std::uint64_t misses = past & unequal;
    const int in_line = line.length - 8 * k;
    if (in_line < 8) misses &= (std::uint64_t{1} << (8 * in_line)) - 1;
    wrong |= misses;
  }
  return wrong == 0;
}
#endif

// Learns the line of length bytes at s, which ends in "\n" or "\r\n":
// numbers of one plain layout with at most 7 digits, a multiple of 4 of
// them, each after one or more blanks or at the start, unsigned or with a
// '-' (a blank or '-' just after the blanks before a number is its sign).
// False, leaving line as it was, for any other form.
[[gnu::noinline]] inline bool learn_line(const unsigned char *s, int length,
                                         Learnt_line &line) {
  if (length < 2 || length > LINE_BYTES) return false;
  Learnt_line l;
  l.length = length;
  const auto exact = [&l](int i, unsigned char c) {
    l.one[i] = l.other[i] = c;
  };
  int i = 0;
  const int last = length - 1 - (s[length - 2] == '\r');
  while (i < last) {
    if (s[i] == ' ') {
      exact(i++, ' ');
      continue;
    }
    if (l.numbers == LINE_NUMBERS) return false;
    int t = i;
    while (t < last && s[t] != ' ') ++t;
    const bool minus = s[i] == '-';
    const int body = i + minus;
    // The byte before an unsigned number may hold its sign when a blank or
    // the line's start comes before that.
    int sign = body;
    if (minus)
      sign = i;
    else if (i >= 1 && s[i - 1] == ' ' && (i == 1 || s[i - 2] == ' '))
      sign = i - 1;
    if (sign != body) {
      l.one[sign] = ' ';
      l.other[sign] = '-';
    }
    Layout layout;
    if (!learn(s + body, t - body, layout)) return false;
    if (l.numbers == 0) {
      l.layout = layout;
    } else if (layout.length != l.layout.length ||
               layout.digits != l.layout.digits ||
               layout.places != l.layout.places ||
               layout.exponent != l.layout.exponent) {
      return false;
    }
    for (int k = body; k < t; ++k) {
      const unsigned char c = s[k];
      if (is_digit(c)) {
        l.one[k] = l.other[k] = '0';
        l.span[k] = 9;
      } else if (c == '+' || c == '-') {
        l.one[k] = '+';
        l.other[k] = '-';
      } else {
        exact(k, c);
      }
    }
    l.body[l.numbers] = body;
    l.sign[l.numbers] = sign;
    ++l.numbers;
    i = t;
  }
  for (; i < length; ++i) exact(i, s[i]);
  if (s[length - 1] != '\n' || l.numbers == 0 || l.numbers % 4 != 0)
    return false;
  l.chunks = (length + 15) / 16;
  l.in_last = (std::uint32_t{1} << (length - 16 * (l.chunks - 1))) - 1;
  l.weights = quad_weights_for(l.layout);
  if (!l.weights.usable || !line_matches(l, s)) return false;
  line = l;
  return true;
}

// Converts whole lines of the learnt form from s, the start of a line,
// into values, at most room of them, while a line and MARGIN bytes after
// it lie before limit; returns how many, and moves s past the lines.
inline int scan_lines(const unsigned char *&s, const unsigned char *limit,
                      float *values, int room, const Learnt_line &line) {
  int n = 0;
  while (room - n >= line.numbers &&
         limit - s >= line.length + static_cast<std::ptrdiff_t>(MARGIN) &&
         line_matches(line, s)) {
    float got[LINE_NUMBERS];
    for (int g = 0; g < line.numbers; g += 4) {
      const unsigned char *const q[4] = {s + line.body[g], s + line.body[g + 1],
                                         s + line.body[g + 2],
                                         s + line.body[g + 3]};
      const unsigned signs =
          (s[line.sign[g]] == '-') | (s[line.sign[g + 1]] == '-') << 1 |
          (s[line.sign[g + 2]] == '-') << 2 | (s[line.sign[g + 3]] == '-') << 3;
      if (!quad_values(q, line.layout.length, line.weights, signs, got + g))
        return n;
    }
    std::memcpy(values + n, got, sizeof(float) * line.numbers);
    n += line.numbers;
    s += line.length;
  }
  return n;
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LINE_H
