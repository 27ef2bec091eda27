// Plain numbers of any widths between white space, 64 bytes at a time: the
// mask of white space tells where each number starts and ends, and each is
// parsed a word of digits at a time and converted exactly, with no layout
// to learn. Tables whose numbers change width at most numbers ("%g",
// "%.9g", "%f" with signs) go this way.
#ifndef GRIDIMAGE_TABLE_SPACED_H
#define GRIDIMAGE_TABLE_SPACED_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/digits.h"
#include "table/exact.h"
#include "table/run.h"
#include "table/words.h"

namespace gridimage_table {
namespace {

constexpr std::uint64_t TENS[9] = {1,      10,      100,      1000,     10000,
                                   100000, 1000000, 10000000, 100000000};

// m * 10^e as a float: one exact float operation when m is below 2^24 and
// 10^|e| an exact float, else one double product where it is sure, else
// the text of the number, its length bytes at digits (no sign).
[[gnu::always_inline]] inline float spaced_float(std::uint64_t m, int e,
                                                 const unsigned char *digits,
                                                 int length) {
  const unsigned power = static_cast<unsigned>(e + EXACT_FLOAT_POWER);
  if (m < (std::uint64_t{1} << 24) && power <= 2 * EXACT_FLOAT_POWER) {
    const Exact_power f = EXACT_POWERS[power];
    return static_cast<float>(static_cast<std::int32_t>(m)) * f.times / f.over;
  }
  float v;
  if (exact_product(m, e, v)) return v;
  return std::bit_cast<float>(slow_value_bits(m, e, digits, length));
}

// Up to three digits from s on into m, a byte at a time, adding their
// count (after eight, "%.9g" writes one to three more: "0.0284222413").
// True when all three were digits.
[[gnu::always_inline]] inline bool take_three(const unsigned char *&s,
                                              std::uint64_t &m, int &count) {
  for (int k = 0; k < 3; ++k) {
    const unsigned digit = s[0] - 48u;  // '0'
    if (digit > 9) return false;
    m = m * 10 + digit;
    ++s;
    ++count;
  }
  return true;
}

// 10^(19 - n) for n from 0 to 8: m * 10^n plus n more digits stays below
// 10^19, and so in 64 bits, while m is below it.
constexpr std::uint64_t ROOM[9] = {
    10000000000000000000u, 1000000000000000000, 100000000000000000,
    10000000000000000,     1000000000000000,    100000000000000,
    10000000000000,        1000000000000,       100000000000};

// The digits from s on into m, a word at a time, adding their count. Past
// 19 significant digits m keeps the first 19 and dropped counts the rest:
// the number lies from m * 10^dropped up to (m + 1) * 10^dropped, a span
// that the long product's own cut of the digits covers.
//
// "12345678901234567890123" after its first 8: the word at "90123456" is
// 8 digits, m (8 digits) is below 10^11, so m takes them all, 16; the word
// at "7890123" has 7, m is not below 10^12, so they go singly: 3 to m and
// 4 dropped.
inline void take_words(const unsigned char *&s, std::uint64_t &m, int &count,
                       int &dropped) {
  for (;;) {
    const std::uint64_t v = load8(s);
    const int n = leading_digits(v);
    if (n == 0) return;
    if (m < ROOM[n]) [[likely]] {
      m = m * TENS[n] + digits_value(v, n);
    } else {
      for (int k = 0; k < n; ++k) {
        if (m < ROOM[1])
          m = m * 10 + (s[k] - 48u);  // '0'
        else
          ++dropped;
      }
    }
    s += n;
    count += n;
    if (n < 8) return;
  }
}

// More digits after 8 at s, into m, and a point and digits after them
// when point is not set yet.
[[gnu::noinline]] inline void more_digits(const unsigned char *&s,
                                          std::uint64_t &m, int &count,
                                          int &whole, int &dropped,
                                          bool point) {
  take_words(s, m, count, dropped);
  if (!point) {
    whole = count;
    if (*s == '.') {
      ++s;
      take_words(s, m, count, dropped);
    }
  }
}

// What long_fraction took: where it stopped, the digits' value (the first
// 19 significant ones), how many digits and how many of them m left out.
struct Fraction_digits {
  const unsigned char *s;
  std::uint64_t m;
  int count, dropped;
};

// The digits after the point from s on, m holding the 8 before s: two
// words at most, read together, for the 9 to 19 digits that "%.17g" and
// repr write; any more go by take_words. Out of line, as more_digits.
//
// "0.12345678901234567": m holds 01234567 and s is at "8901234567": the
// first word is 8 digits, the second 2, so m = 0123456789012345 * 100 + 67.
[[gnu::noinline]] inline Fraction_digits long_fraction(const unsigned char *s,
                                                       std::uint64_t m) {
  const std::uint64_t v = load8(s);
  const int n = leading_digits(v);
  if (n < 8) return {s + n, m * TENS[n] + digits_value(v, n), 8 + n, 0};
  const std::uint64_t u = load8(s + 8);
  const int k = leading_digits(u);
  m = m * TENS[8] + digits_value(v, 8);
  if (k <= 3) {
    // m is below 10^16, so 10^3 m + 999 is below 10^19
    if (k == 0) return {s + 8, m, 16, 0};
    return {s + 8 + k, m * TENS[k] + digits_value(u, k), 16 + k, 0};
  }
  Fraction_digits f{s + 8, m, 16, 0};
  take_words(f.s, f.m, f.count, f.dropped);
  return f;
}

// Converts the number of the length bytes at q, which white space follows,
// when it is plain: [sign] digits [. digits] [e [sign] 1 to 4 digits], at
// most 19 digits before the exponent, at least one. Those are exactly the
// characters fscanf("%f") takes and strtof converts whole. False for any
// other form. Reads up to 9 bytes past the number.
//
// Up to 8 digits take one word: for "-12.5e-3" the word at "12.5e-3" has 2
// leading digits and then the point, so its 2 lowest bytes and the higher
// ones of the word a byte further on make "125e-3...", of 3 digits.
[[gnu::always_inline]] inline bool spaced_value(const unsigned char *q,
                                                int length, float &out) {
  const unsigned char *const end = q + length;
  const unsigned c = *q;
  const unsigned char *const d = q + ((c == '-') | (c == '+'));
  const std::uint64_t a = load8(d);
  const int whole = leading_digits(a);
  std::uint64_t m;
  int count, whole_digits = whole, dropped = 0;
  const unsigned char *s;
  if (whole < 8 && d[whole] == '.') {
    const std::uint64_t keep = (std::uint64_t{1} << (8 * whole)) - 1;
    const std::uint64_t w = (a & keep) | (load8(d + 1) & ~keep);
    count = leading_digits(w);
    if (count == 0) return false;  // a point alone
    m = digits_value(w, count);
    s = d + count + 1;
#if GRIDIMAGE_SSE2
    // The builds with SSE2 keep the call: in line, the code made the AVX2
    // loop's numbers that it takes singly dearer.
    if (count == 8 && is_digit(*s)) {
      const Fraction_digits f = long_fraction(s, m);
      s = f.s;
      m = f.m;
      count = f.count;
      dropped = f.dropped;
    }
#else
    // Up to three more in line, any after them by words.
    if (count == 8 && take_three(s, m, count) && is_digit(*s))
      more_digits(s, m, count, whole_digits, dropped, true);
#endif
  } else {
    if (whole == 0) return false;  // no digit: a sign, "inf", ...
    m = digits_value(a, whole);
    s = d + whole;
    count = whole;
    if (whole == 8 && (is_digit(*s) || *s == '.'))
      more_digits(s, m, count, whole_digits, dropped, false);
  }
  // slow_value_bits takes at most 31 bytes of text
  if (length > 31) [[unlikely]] return false;
  const int places = count - whole_digits - dropped;
  int e = 0;
  if (s != end) {
    if ((*s | 0x20) != 'e') return false;
    const unsigned char *t = s + 1;
    const bool e_negative = *t == '-';
    t += (*t == '-') | (*t == '+');
    const int n = static_cast<int>(end - t);
    if (n == 2) {  // as "%e" writes them
      const unsigned tens = t[0] - 48u, ones = t[1] - 48u;  // '0'
      if (tens > 9 || ones > 9) return false;
      e = static_cast<int>(tens * 10 + ones);
    } else {
      const std::uint64_t v = load8(t);
      if (static_cast<unsigned>(n - 1) > 3 || leading_digits(v) < n)
        return false;
      e = static_cast<int>(digits_value(v, n));
    }
    if (e_negative) e = -e;
  }
  const float v = spaced_float(m, e - places, d, static_cast<int>(end - d));
  out = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) |
                             std::uint32_t{c == '-'} << 31);
  return true;
}

#if !GRIDIMAGE_SSE2
// The portable and the NEON code's numbers one white space byte apart, by
// words, with no mask (the NEON code keeps its mask for the rest).

// The top bit of each byte of v that is no decimal digit. A byte x is one
// when x ^ '0' is from 0 to 9: its low seven bits plus 0x76 then leave the
// top bit clear, with no carry across bytes, and so does x ^ '0' itself.
//
// "12.5e+03" is 31 32 2E 35 65 2B 30 33 from the lowest byte: ^ '0' makes
// 01 02 1E 05 55 1B 00 03, plus 0x76 77 78 94 7B CB 91 76 79, so bytes 2,
// 4 and 5 are no digits.
//
// Its masks, and those of the digits' value (digits_value_tens, with its
// factor for each count of digits), are read from memory, as operands:
// made in registers, they were rebuilt at every number of the loop, which
// is short of registers (some 10 instructions a number).
struct Word_constants {
  Digit_weights digits;
  std::uint64_t tens[9] = {0,
                           digit_tens(1),
                           digit_tens(2),
                           digit_tens(3),
                           digit_tens(4),
                           digit_tens(5),
                           digit_tens(6),
                           digit_tens(7),
                           digit_tens(8)};
  std::uint64_t zeros = BYTES('0'), sevens = BYTES(0x7F), gap = BYTES(0x76),
                tops = BYTES(0x80), low = BYTES(0x0F);
  // The doubles' bits of the normal floats' range, as exact_short_product
  // checks them.
  std::uint64_t normal_low = NORMAL_LOW, normal_span = NORMAL_HIGH - NORMAL_LOW;
  // The tables, at the same address (g++ made the address of each again at
  // every number): POWERS_OF_TEN, EXACT_POWERS, TENS; of each byte before
  // a number, 1 for a sign, with 0x80 for '-' (sign); 1 for each white
  // space byte (space).
  double powers[POWER_COUNT] = {};
  Exact_power exact[2 * EXACT_FLOAT_POWER + 1] = {};
  std::uint64_t decimal[9] = {};
  unsigned char sign[256] = {}, space[256] = {};
};
constexpr auto WORD_CONSTANTS = [] {
  Word_constants k{};
  for (int i = 0; i < POWER_COUNT; ++i) k.powers[i] = POWERS_OF_TEN[i];
  for (int i = 0; i <= 2 * EXACT_FLOAT_POWER; ++i) k.exact[i] = EXACT_POWERS[i];
  for (int i = 0; i < 9; ++i) k.decimal[i] = TENS[i];
  k.sign[static_cast<unsigned char>('+')] = 1;
  k.sign[static_cast<unsigned char>('-')] = 0x81;
  for (int c = 0; c < 256; ++c) k.space[c] = CLASSES.of[c] & SPACE;
  return k;
}();

inline std::uint64_t nondigit_bytes(std::uint64_t v,
                                    const Word_constants *k = &WORD_CONSTANTS) {
  const std::uint64_t t = v ^ k->zeros;
  return (((t & k->sevens) + k->gap) | t) & k->tops;
}

// The value of the first n (1 to 8) digit bytes of v.
[[gnu::always_inline]] inline std::uint32_t word_digits_value(
    std::uint64_t v, int n, const Word_constants *k) {
  return digits_value_tens(v & k->low, k->tens[n], &k->digits);
}

// spaced_float for the numbers of at most 15 digits that the words take
// (m below 2^53): exact_short_product's checks, with its bounds from k; a
// zero that no exact float operation makes goes to slow_value_bits too.
[[gnu::always_inline]] inline float spaced_word_float(
    std::uint64_t m, int e, const unsigned char *digits, int length,
    const Word_constants *k) {
  const unsigned power = static_cast<unsigned>(e + EXACT_FLOAT_POWER);
  if (m < (std::uint64_t{1} << 24) && power <= 2 * EXACT_FLOAT_POWER)
      [[likely]] {
    const Exact_power f = k->exact[power];
    return static_cast<float>(static_cast<std::int32_t>(m)) * f.times / f.over;
  }
  const auto index = static_cast<unsigned>(e - LOWEST_POWER);
  if (index < static_cast<unsigned>(POWER_COUNT)) {
    const double d =
        static_cast<double>(static_cast<std::int64_t>(m)) * k->powers[index];
    const std::uint64_t b = std::bit_cast<std::uint64_t>(d);
    const std::uint64_t low = (b & 0x1FFFFFFF) - (0x10000000 - 4);
    if (b - k->normal_low <= k->normal_span && low > 8)
      return static_cast<float>(d);
  }
  return std::bit_cast<float>(slow_value_bits(m, e, digits, length));
}

// The common numbers between white space, for the portable run: converts
// the number at q when it is [sign] digits [. digits] [e sign 2 digits]
// with white space after it, the point within its first 8 digit bytes and
// its digits ending within 16 bytes of the sign, and returns the white
// space after it; else nullptr, for spaced_value to take it. The point and
// the ends of both runs of digits come from the masks of the bytes that
// are no digits in the two words after the sign, read once: for
// "0.345584192 " the first is byte 1, a point, and the second byte 11 of
// the 16, so 10 digits, the 8 of the word with the point taken out and
// the 2 of the word after them.
[[gnu::always_inline]] inline const unsigned char *spaced_word_value(
    const unsigned char *q, float &out,
    const Word_constants *k = &WORD_CONSTANTS) {
  const unsigned sign = k->sign[*q];
  const unsigned char *const d = q + (sign & 1);
  const std::uint64_t a = load8(d);
  const std::uint64_t others = nondigit_bytes(a, k);
  if (others == 0) return nullptr;  // 8 digits or more before any point
  const int whole = std::countr_zero(others) / 8;
  std::uint64_t m;
  int e;
  const unsigned char *end;  // of the digits and point
  if ((a >> (8 * whole) & 0xFF) == '.') {
    const std::uint64_t rest = others & (others - 1);
    int count;
    if (rest != 0) {
      count = std::countr_zero(rest) / 8 - 1;
    } else {
      const std::uint64_t more = nondigit_bytes(load8(d + 8), k);
      if (more == 0) return nullptr;
      count = 7 + std::countr_zero(more) / 8;
    }
    if (count == 0) return nullptr;  // a point alone
    end = d + count + 1;
    e = whole - count;
    const std::uint64_t keep = (std::uint64_t{1} << (8 * whole)) - 1;
    const std::uint64_t w = (a & keep) | (load8(d + 1) & ~keep);
    if (count <= 8) {
      m = word_digits_value(w, count, k);
    } else {
      m = std::uint64_t{word_digits_value(w, 8, k)} * k->decimal[count - 8] +
          word_digits_value(load8(d + 9), count - 8, k);
    }
  } else {
    if (whole == 0) return nullptr;  // no digit: a sign, "inf", ...
    m = word_digits_value(a, whole, k);
    end = d + whole;
    e = 0;
  }
  if (*end != ' ' && !k->space[*end]) {
    // 'e' or 'E', '+' or '-' (0x2B, 0x2D: bits 1 and 2 of their byte
    // alike), two digits.
    const std::uint32_t x = load4(end);
    const std::uint32_t t = x ^ 0x30302B45u;  // "E+00"
    if ((t & 0xF0F0F9DFu) != 0 || ((t >> 9 ^ t >> 10) & 1) != 0 ||
        ((x + 0x06060000u) & 0xF0F00000u) != 0x30300000u)
      return nullptr;
    e += exponent_of(x);
    end += 4;
    if (!k->space[*end]) return nullptr;
  }
  const float v = spaced_word_float(m, e, d, static_cast<int>(end - d), k);
  out = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) |
                             std::uint32_t{sign & 0x80} << 24);
  return end;
}

// What take_words_apart took: how many, and where it stopped (the number
// that is not plain when wrong is set).
struct Words_taken {
  const unsigned char *s;
  int count;
  bool wrong;
};

// The number at s that spaced_word_value does not take, into out, when it
// ends within 16 bytes: the white space after it; s itself when it is not
// plain; nullptr when it is longer, or white space is at s.
[[gnu::noinline]] inline const unsigned char *other_word_value(
    const unsigned char *s, float &out) {
  std::uint64_t ends = space_bytes(load8(s));
  int length;
  if (ends != 0) {
    length = std::countr_zero(ends) / 8;
    if (length == 0) return nullptr;
  } else {
    ends = space_bytes(load8(s + 8));
    if (ends == 0) return nullptr;
    length = 8 + std::countr_zero(ends) / 8;
  }
  return spaced_value(s, length, out) ? s + length : s;
}

// The numbers one white space byte apart from s on that start before
// bound, into values, at most room of them (at least 1), each ending
// within 16 bytes, as a table of one format writes them, with no mask:
// the end of each is the first white space of its two words. Two white
// space bytes in a row or a longer number stop it, for the mask. A loop of
// its own, so that its few values stay in registers, with every call
// inlined but the rare ones.
[[gnu::noinline, gnu::flatten]] inline Words_taken take_words_apart(
    const unsigned char *s, const unsigned char *bound, float *values,
    int room) {
  float *out = values;
  float *const last = values + room;
  const Word_constants *k = &WORD_CONSTANTS;
  asm("" : "+r"(k));  // read from memory, not made in registers
  while (s < bound) {
    const unsigned char *end = spaced_word_value(s, *out, k);
    if (end == nullptr) {
      end = other_word_value(s, *out);
      if (end == nullptr) break;
      if (end == s) return {s, static_cast<int>(out - values), true};
    }
    if (++out == last) return {end, room, false};
    s = end + 1;
  }
  return {s, static_cast<int>(out - values), false};
}
#endif

// Converts plain numbers between white space from `at`, the start of a
// number, into values, at most room of them, 64 bytes at a time while
// MARGIN bytes are left before limit; none that starts at stop or after it
// (stop is limit, or the white space that ends a line). Returns how many,
// and moves `at` past the last, to white space or the next number: the
// first that is not plain or not whole in its 64 bytes' reach, or that
// lies beyond.
//
// The portable and NEON forms have every call in them inlined but the rare
// ones kept out of line: the reader is at g++'s limit of inlining, which
// left the digits' value a call a number (some 10 instructions a value on
// "%.9g").
#if !GRIDIMAGE_SSE2
[[gnu::flatten]]
#endif
inline int
scan_spaced(const unsigned char *&at, const unsigned char *limit,
            const unsigned char *stop, float *values, int room) {
  const unsigned char *p = at;
  int n = 0;
  while (limit - p >= static_cast<std::ptrdiff_t>(MARGIN) && n < room) {
    const std::ptrdiff_t to_stop = stop - p;
    if (to_stop <= 0) break;
#if !GRIDIMAGE_SSE2
    // The portable and the NEON code take numbers one white space byte apart,
    // each ending within 16 bytes, as a table of one format writes them, with
    // no mask: the end of each is the first white space of its two words. Two
    // white space bytes in a row or a longer number go to the mask.
    {
      const unsigned char *const bound =
          p + std::min(to_stop,
                       limit - p - static_cast<std::ptrdiff_t>(MARGIN) + 1);
      const Words_taken t = take_words_apart(p, bound, values + n, room - n);
      n += t.count;
      if (t.wrong && n < room && word_start(t.s)) {
        // NaN and infinity words, as many as come one after another.
        const unsigned char *q = t.s;
        const int got = scan_words(q, limit, stop, values + n, room - n);
        if (got > 0) {
          n += got;
          p = q;  // a number's start
          continue;
        }
      }
      if (t.wrong || n == room) {
        at = t.s;
        return n;
      }
      if (t.s != p) {
        p = std::min(t.s, stop);  // a number's start, or white space
        continue;
      }
    }
#endif
    const std::uint64_t space = space_mask(p);
    std::uint64_t starts = ~space & (space << 1 | 1);
    const bool cut = to_stop < 64;
    if (cut) starts &= (std::uint64_t{1} << to_stop) - 1;
    for (; starts != 0; starts &= starts - 1) {
      const int i = std::countr_zero(starts);
      const std::uint64_t after = space >> i;
      if (after == 0) {  // it goes on past the 64 bytes
        if (i == 0) {
          at = p;
          return n;
        }
        p += i;
        goto next;
      }
      if (!spaced_value(p + i, std::countr_zero(after), values[n]) &&
          !word_value(p + i, std::countr_zero(after), values[n])) {
        at = p + i;
        return n;
      }
      if (++n == room) {
        at = p + i + std::countr_zero(after);
        return n;
      }
    }
    if (cut) {
      p = stop;  // white space: the next number lies beyond it
      break;
    }
    p += 64;
  next:;
  }
  at = p;
  return n;
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_SPACED_H
