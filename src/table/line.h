// Whole lines of numbers, learnt from one line: a table written with one
// format and a fixed count of numbers a line repeats it byte for byte but
// for the digits and the signs, so that a line is checked whole and its
// numbers converted four at a time, with no search for where they start.
#ifndef GRIDIMAGE_TABLE_LINE_H
#define GRIDIMAGE_TABLE_LINE_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/digits.h"
#include "table/exact.h"
#include "table/layout.h"
#include "table/quads.h"

namespace gridimage_table {
namespace {

constexpr int LINE_BYTES = 256;
constexpr int LINE_NUMBERS = 32;

// The bounds of a learnt line's bytes for the portable code, eight bytes
// a word: byte x of the line passes when d = x ^ expect has no bit of
// fixed and d + add none of range, for
//   a byte of its own     expect it,   fixed 0xFF, add 0, range 0;
//   a digit               expect '0',  fixed 0xF0, add 6, range 0xF0
//                         (d from 0 to 15, plus 6 below 16);
//   '+' or '-'            expect '+',  fixed 0xF9, add 2, range 0x04
//                         (d of 0, 2, 4 or 6, plus 2 with no 4: d 0 or 6);
//   ' ' or '-'            expect ' ',  fixed 0xF2, add 3, range 0x0C
//                         (d of 0, 1, 4, 5, 8, 9, 12 or 13, plus 3 with no
//                         4 or 8: d 0 or 13, '-' ^ ' ').
// A byte past the line has all four 0. The sum carries out of a byte only
// from d >= 0xFA, which fixed refuses there, so whatever the carry does to
// the next byte the line is refused.
struct Line_words {
  struct Word {
    std::uint64_t expect, fixed, add, range;
  };
  int count = 0;  // of words, the last one in part
  Word word[LINE_BYTES / 8];
};

// The words of the line of length bytes whose byte i lies from one[i] to
// one[i] + span[i] or is other[i] (the four forms above).
inline Line_words line_words_for(const unsigned char *one,
                                 const unsigned char *other,
                                 const unsigned char *span, int length) {
  Line_words w;
  w.count = (length + 7) / 8;
  for (int k = 0; k < w.count; ++k) {
    Line_words::Word &word = w.word[k];
    word = {0, 0, 0, 0};
    for (int b = 0; b < 8; ++b) {
      const int i = 8 * k + b;
      if (i >= length) break;
      std::uint64_t expect = one[i], fixed = 0xFF, add = 0, range = 0;
      if (span[i] == 9) {
        fixed = 0xF0, add = 6, range = 0xF0;
      } else if (one[i] == '+' && other[i] == '-') {
        fixed = 0xF9, add = 2, range = 0x04;
      } else if (one[i] == ' ' && other[i] == '-') {
        fixed = 0xF2, add = 3, range = 0x0C;
      }
      word.expect |= expect << (8 * b);
      word.fixed |= fixed << (8 * b);
      word.add |= add << (8 * b);
      word.range |= range << (8 * b);
    }
  }
  return w;
}

// Tells whether the line at s passes the words; reads up to 7 bytes past
// the line. Each word in turn from the last, with no loop (a call a line,
// which keeps the code of the loops that call it small).
[[gnu::always_inline]] inline std::uint64_t line_word_misses(
    const Line_words &w, const unsigned char *s, int k) {
  const Line_words::Word &a = w.word[k];
  const std::uint64_t x = load8(s + 8 * k) ^ a.expect;
  return (x & a.fixed) | ((x + a.add) & a.range);
}

[[gnu::noinline]] inline bool line_matches_words(const Line_words &w,
                                                 const unsigned char *s) {
  std::uint64_t wrong = 0;
  switch (w.count) {
    case 32:
      wrong |= line_word_misses(w, s, 31);
      [[fallthrough]];
    case 31:
      wrong |= line_word_misses(w, s, 30);
      [[fallthrough]];
    case 30:
      wrong |= line_word_misses(w, s, 29);
      [[fallthrough]];
    case 29:
      wrong |= line_word_misses(w, s, 28);
      [[fallthrough]];
    case 28:
      wrong |= line_word_misses(w, s, 27);
      [[fallthrough]];
    case 27:
      wrong |= line_word_misses(w, s, 26);
      [[fallthrough]];
    case 26:
      wrong |= line_word_misses(w, s, 25);
      [[fallthrough]];
    case 25:
      wrong |= line_word_misses(w, s, 24);
      [[fallthrough]];
    case 24:
      wrong |= line_word_misses(w, s, 23);
      [[fallthrough]];
    case 23:
      wrong |= line_word_misses(w, s, 22);
      [[fallthrough]];
    case 22:
      wrong |= line_word_misses(w, s, 21);
      [[fallthrough]];
    case 21:
      wrong |= line_word_misses(w, s, 20);
      [[fallthrough]];
    case 20:
      wrong |= line_word_misses(w, s, 19);
      [[fallthrough]];
    case 19:
      wrong |= line_word_misses(w, s, 18);
      [[fallthrough]];
    case 18:
      wrong |= line_word_misses(w, s, 17);
      [[fallthrough]];
    case 17:
      wrong |= line_word_misses(w, s, 16);
      [[fallthrough]];
    case 16:
      wrong |= line_word_misses(w, s, 15);
      [[fallthrough]];
    case 15:
      wrong |= line_word_misses(w, s, 14);
      [[fallthrough]];
    case 14:
      wrong |= line_word_misses(w, s, 13);
      [[fallthrough]];
    case 13:
      wrong |= line_word_misses(w, s, 12);
      [[fallthrough]];
    case 12:
      wrong |= line_word_misses(w, s, 11);
      [[fallthrough]];
    case 11:
      wrong |= line_word_misses(w, s, 10);
      [[fallthrough]];
    case 10:
      wrong |= line_word_misses(w, s, 9);
      [[fallthrough]];
    case 9:
      wrong |= line_word_misses(w, s, 8);
      [[fallthrough]];
    case 8:
      wrong |= line_word_misses(w, s, 7);
      [[fallthrough]];
    case 7:
      wrong |= line_word_misses(w, s, 6);
      [[fallthrough]];
    case 6:
      wrong |= line_word_misses(w, s, 5);
      [[fallthrough]];
    case 5:
      wrong |= line_word_misses(w, s, 4);
      [[fallthrough]];
    case 4:
      wrong |= line_word_misses(w, s, 3);
      [[fallthrough]];
    case 3:
      wrong |= line_word_misses(w, s, 2);
      [[fallthrough]];
    case 2:
      wrong |= line_word_misses(w, s, 1);
      [[fallthrough]];
    case 1:
      wrong |= line_word_misses(w, s, 0);
      [[fallthrough]];
    default:
      break;
  }
  return wrong == 0;
}

// A line's numbers converted in plain code, all of one layout of at most 7
// digits: its digits' value by words (digits_value_tens), the low halves
// of the bytes before the point from the number's first 8 bytes, those
// after it from the 8 one byte on; the last 4 bytes of the number, the
// low halves of those that weigh something (a digit's 0 to 9, a sign's
// 0xB or 0xD), times weights that put the exponent (100 more when
// negative, as in Quad_weights, and the weighed halves of '+' and '0'
// more: power_at takes them off) into the top byte of 32 bits: each byte
// below holds at most 139 (10 times a sign's 0xD and a digit), so none
// carries. power_at gives the entry of powers for each, or FAR where it
// lies beyond. A number's sign is bit 2 of the byte at sign_at: its
// sign's place, ' ' or '-', or the line's end "\n" where it has none.
struct Line_values {
  static constexpr unsigned char FAR = 0x20;
  std::uint64_t whole_low = 0, after_low = 0;
  std::uint64_t tens = 0;  // as digits_value_tens takes it
  std::uint32_t tail_keep = 0, tail_weights = 0;
  int length = 0;  // of a number
  int numbers = 0;
  int body[LINE_NUMBERS] = {}, sign_at[LINE_NUMBERS] = {};
  unsigned char power_at[256] = {};
  // EXACT_POWERS, then 1 and 1 up to FAR, so that power_at's entries index
  // it as they are.
  Exact_power powers[FAR + 1] = {};
};

// For the line of length bytes whose count numbers of layout l (with the
// weights w) start at body[j] after a sign at sign[j], or none where sign[j]
// is body[j].
inline Line_values line_values_for(const Layout &l, const Quad_weights &w,
                                   const int *body, const int *sign, int count,
                                   int length) {
  Line_values v;
  for (int j = 0; j < count; ++j) {
    v.body[j] = body[j];
    v.sign_at[j] = sign[j] == body[j] ? length - 1 : sign[j];
  }
  v.whole_low = l.whole0 & BYTES(0x0F);
  v.after_low = ~l.whole0 & BYTES(0x0F);
  v.tens = digit_tens(l.digits);
  v.length = l.length;
  v.numbers = count;
  int offset = 0;  // of the top byte, from the halves of '+' and '0'
  for (int k = 0; k < 4; ++k) {
    const int weight = w.pairs[8 + k] * w.quads[4 + k / 2];
    offset += weight * (w.zeros[8 + k] & 0x0F);
    if (weight != 0) v.tail_keep |= std::uint32_t{0x0F} << (8 * k);
    v.tail_weights |= static_cast<std::uint32_t>(weight) << (8 * (3 - k));
  }
  for (int raw = 0; raw < 256; ++raw) {
    const int power = (raw > 99 ? 100 - raw : raw) + w.power_base;
    v.power_at[(raw + offset) & 0xFF] =
        power >= 0 && power <= 2 * EXACT_FLOAT_POWER
            ? static_cast<unsigned char>(power)
            : Line_values::FAR;
  }
  for (int i = 0; i <= Line_values::FAR; ++i)
    v.powers[i] = i < static_cast<int>(EXACT_POWERS.size()) ? EXACT_POWERS[i]
                                                            : Exact_power{1, 1};
  return v;
}

// Converts the numbers of the line at s, which passed its check, into out;
// false, with out's contents unspecified, when one needs more than one
// float operation. No branch a number.
inline bool line_values_words(const Line_values &v, const unsigned char *s,
                              float *out) {
  // In locals, away from the stores of values.
  const std::uint64_t whole_low = v.whole_low, after_low = v.after_low,
                      tens = v.tens;
  const std::uint32_t tail_keep = v.tail_keep, tail_weights = v.tail_weights;
  const int tail_at = v.length - 4, numbers = v.numbers;
  unsigned far = 0;
  for (int g = 0; g < numbers; g += 4) {
#pragma GCC unroll 4
    for (int j = g; j < g + 4; ++j) {
      const unsigned char *const q = s + v.body[j];
      const std::uint64_t a = load8(q), b = load8(q + 1);
      const std::uint32_t sign =
          std::uint32_t{s[v.sign_at[j]]} << 29 & 0x80000000u;
      const std::uint32_t digits =
          digits_value_tens((a & whole_low) | (b & after_low), tens);
      std::uint32_t tail;
      std::memcpy(&tail, q + tail_at, sizeof tail);
      if constexpr (std::endian::native == std::endian::big)
        tail = __builtin_bswap32(tail);
      const unsigned power =
          v.power_at[((tail & tail_keep) * tail_weights) >> 24];
      far |= power;
      const Exact_power f = v.powers[power];
      const float value =
          static_cast<float>(static_cast<std::int32_t>(digits)) * f.times /
          f.over;
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(value) | sign;
      std::memcpy(out + j, &bits, sizeof bits);
    }
  }
  return (far & Line_values::FAR) == 0;
}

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
  Line_words words;  // the same bounds for the plain code
#endif
#if !GRIDIMAGE_SSE2
  Line_values values;  // the conversion of the plain code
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
// Eight bytes a word (Line_words).
inline bool line_matches(const Learnt_line &line, const unsigned char *s) {
  return line_matches_words(line.words, s);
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
  l.words = line_words_for(l.one, l.other, l.span, length);
#endif
#if !GRIDIMAGE_SSE2
  l.values =
      line_values_for(l.layout, l.weights, l.body, l.sign, l.numbers, length);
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
#if GRIDIMAGE_SSE2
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
    for (int g = 0; g < line.numbers; g += 4)
      std::memcpy(values + n + g, got + g, sizeof(float) * 4);
#else
    // Straight into values: a line refused there is read again after n,
    // which stores each of its numbers in the same place.
    if (!line_values_words(line.values, s, values + n)) return n;
#endif
    n += line.numbers;
    s += line.length;
  }
  return n;
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LINE_H
