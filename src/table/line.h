// Learnt lines of numbers, checked whole (SSE2).
#ifndef GRIDIMAGE_TABLE_LINE_H
#define GRIDIMAGE_TABLE_LINE_H

#include <cstdint>
#include <cstring>

#include "table/batch_sse2.h"
#include "table/layout.h"

namespace gridimage_table {
namespace {

#if defined(__SSE2__)
// A whole line of numbers of one layout, learnt from one line: a table
// written with one format and a fixed count of numbers a line repeats it
// byte for byte but for the digits and the signs. Each byte of the line
// passes when it equals one or the other of two bytes, or is a digit where
// the line has digits; sixteen bytes are checked at a time.
constexpr int LINE_BYTES = 256;
constexpr int LINE_NUMBERS = 32;
// Numbers read singly after a line fails to be learnt, before another try.
constexpr int LINE_RETRY = 4096;

struct Line {
  int length = 0;   // bytes with the line end; 0 until a line is learnt
  int numbers = 0;  // a multiple of 4
  int chunks = 0;
  std::uint32_t care_last = 0;  // bytes of the last chunk in the line
  int body[LINE_NUMBERS];       // where each number starts after its sign
  // Where each number's sign may be, or its body; for the AVX2 loop, a
  // last group of four is given twice.
  int sign[LINE_NUMBERS + 4];
  Layout layout;
  Batch batch;
  // Each byte of a line of this form lies in one[] to one[] + span[] (a
  // digit where one[] holds '0' and span[] 9), or is other[].
  alignas(16) unsigned char one[LINE_BYTES] = {};
  alignas(16) unsigned char other[LINE_BYTES] = {};
  alignas(16) unsigned char span[LINE_BYTES] = {};
  // Numbers the run of single numbers is to take before the next attempt
  // to learn a line, after one failed.
  int rest = 0;
  // Whether lines may be learnt for the AVX2 loop (the processor has it),
  // and whether this one was: each number then has its sign's byte just
  // before it and fits in 16 bytes from there.
  bool may_widen = false;
  bool wide = false;
  // For the AVX2 loop: which of the 16 bytes from a number's sign byte go
  // where (see wide_group), and what is taken off them there.
  alignas(16) unsigned char gather[16] = {};
  alignas(16) unsigned char gather_zero[16] = {};

  bool matches(const unsigned char *s) const {
    const auto at = [](const unsigned char *p) {
      return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    };
    std::uint32_t wrong = 0;
    for (int k = 0; k < chunks; ++k) {
      const __m128i x =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * k));
      const __m128i d = _mm_sub_epi8(x, at(one + 16 * k));
      const __m128i ok =
          _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, at(span + 16 * k)), d),
                       _mm_cmpeq_epi8(x, at(other + 16 * k)));
      const std::uint32_t passed =
          static_cast<std::uint32_t>(_mm_movemask_epi8(ok));
      wrong |= (passed ^ 0xFFFF) & (k + 1 == chunks ? care_last : 0xFFFF);
    }
    return wrong == 0;
  }
};

// Sets line up for the AVX2 loop when its numbers suit it: each one loaded
// as 16 bytes from its sign's byte, and gathered by one shuffle into its
// digits, most significant first and ending at byte 7, its exponent's two
// digits at bytes 8 and 9, its exponent's sign at byte 10 and its own sign
// at byte 12; then '0', '+' and ' ' are taken off, leaving digits, and 0 or
// 2 and 0 or 13 for the signs. Bytes with nothing to take are zero.
void widen(Line &line) {
  const Layout &l = line.layout;
  if (l.length > 15 || l.digits > 7) return;
  for (int g = 0; g < line.numbers; ++g)
    if (line.sign[g] != line.body[g] - 1) return;
  const int exponent_digits =
      l.exponent == E_DD || l.exponent == E_SIGN_DD ? 2 : 1;
  const bool exponent_sign = l.exponent == E_SIGN_D || l.exponent == E_SIGN_DD;
  const int exponent_bytes =
      l.exponent == NO_EXPONENT ? 0 : 1 + exponent_sign + exponent_digits;
  std::memset(line.gather, 0x80, sizeof line.gather);  // a zero byte
  std::memset(line.gather_zero, 0, sizeof line.gather_zero);
  const auto take = [&line](int to, int from, unsigned char zero) {
    line.gather[to] = static_cast<unsigned char>(from + 1);
    line.gather_zero[to] = zero;
  };
  int to = 8 - l.digits;
  for (int i = 0; i < l.length - exponent_bytes; ++i)
    if (l.width[i] == 9) take(to++, i, '0');
  if (l.exponent != NO_EXPONENT) {
    if (exponent_digits == 2) take(8, l.length - 2, '0');
    take(9, l.length - 1, '0');
    if (exponent_sign) take(10, l.length - exponent_digits - 1, '+');
  }
  take(12, -1, ' ');
  if (line.numbers % 8 == 4)
    for (int j = 0; j < 4; ++j)
      line.sign[line.numbers + j] = line.sign[line.numbers - 4 + j];
  line.wide = true;
}

// Learns the line of length bytes at s, which ends in "\n" or "\r\n":
// numbers of one plain layout with at most 7 digits, a multiple of 4 of
// them, each after one or more blanks or at the start, unsigned or with a
// '-' (a blank or '-' just after the blanks before a number is its sign).
// False, leaving line as it was, for any other form.
[[gnu::noinline]] bool learn_line(const unsigned char *s, int length,
                                  Line &line) {
  if (length < 2 || length > LINE_BYTES) return false;
  Line l;
  l.length = length;
  l.may_widen = line.may_widen;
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
  l.batch = batch_for(l.layout);
  if (!l.batch.usable) return false;
  l.chunks = (length + 15) / 16;
  const int in_last = length - 16 * (l.chunks - 1);
  l.care_last = (std::uint32_t{1} << in_last) - 1;
  if (!l.matches(s)) return false;
  if (l.may_widen) widen(l);
  line = l;
  return true;
}
#endif

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LINE_H
