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
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
  // The same bounds for the plain code, eight bytes a word (see
  // line_matches): byte x of a word passes when x + low has its top bit,
  // x + high has not, or x is other; care keeps the top bit of each byte
  // in the line.
  struct Word {
    std::uint64_t low, high, other, care;
  } words[LINE_BYTES / 8];  // those of the line's bytes
#endif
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
#elif GRIDIMAGE_NEON
// As in SSE2, sixteen bytes a vector; the bytes after the line in the last
// sixteen do not count.
inline bool line_matches(const Learnt_line &line, const unsigned char *s) {
  static constexpr std::uint8_t iota[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                            8, 9, 10, 11, 12, 13, 14, 15};
  const auto passed = [&](int k) {
    const uint8x16_t x = vld1q_u8(s + 16 * k);
    const uint8x16_t d = vsubq_u8(x, vld1q_u8(line.one + 16 * k));
    return vorrq_u8(vcleq_u8(d, vld1q_u8(line.span + 16 * k)),
                    vceqq_u8(x, vld1q_u8(line.other + 16 * k)));
  };
  const int last = line.chunks - 1;
  if (last < 0) return true;  // no line learnt, as in the other forms
  uint8x16_t wrong = vdupq_n_u8(0);
  for (int k = 0; k < last; ++k) wrong = vornq_u8(wrong, passed(k));
  const uint8x16_t in =
      vcltq_u8(vld1q_u8(iota),
               vdupq_n_u8(static_cast<std::uint8_t>(line.length - 16 * last)));
  wrong = vorrq_u8(wrong, vbicq_u8(in, passed(last)));
  return vmaxvq_u8(wrong) == 0;
}
#else
// Eight bytes a word. A byte of the line lies below 0x80 and its bounds
// too, so that x + (0x80 - one) has its top bit when x >= one, x + (0x7F -
// one - span) when x > one + span, with no carry across bytes (in
// Learnt_line's words); a byte is not other when (x ^ other) & 0x7F plus
// 0x7F has its top bit.
inline bool line_matches(const Learnt_line &line, const unsigned char *s) {
  constexpr std::uint64_t low7 = BYTES(0x7F);
  std::uint64_t wrong = 0;
  const int words = (line.length + 7) / 8;
  for (int k = 0; k < words; ++k) {
    const Learnt_line::Word &w = line.words[k];
    const std::uint64_t x = load8(s + 8 * k);
    const std::uint64_t x7 = x & low7;
    const std::uint64_t out = ~(x7 + w.low) | (x7 + w.high);
    const std::uint64_t unequal = ((x ^ w.other) & low7) + low7;
    wrong |= ((out & unequal) | x) & w.care;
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
  if (!l.weights.usable) return false;
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
  // Bytewise with no borrow: one and one + span are at most 0x7F. Past the
  // line the bounds take any byte and care is 0.
  for (int k = 0; 8 * k < length; ++k) {
    const std::uint64_t one = load8(l.one + 8 * k);
    const std::uint64_t in =
        length - 8 * k >= 8 ? ~std::uint64_t{0}
                            : (std::uint64_t{1} << (8 * (length - 8 * k))) - 1;
    l.words[k] = {((BYTES(0x80) - one) & in) | (BYTES(0x80) & ~in),
                  (BYTES(0x7F) - one - load8(l.span + 8 * k)) & in,
                  load8(l.other + 8 * k), BYTES(0x80) & in};
  }
#endif
  if (!line_matches(l, s)) return false;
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
