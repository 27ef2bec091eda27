// Learnt layouts of plain numbers: a table written in one format repeats
// the places of its numbers' parts, which then check and convert a number
// without a byte loop.
#ifndef GRIDIMAGE_TABLE_LAYOUT_H
#define GRIDIMAGE_TABLE_LAYOUT_H

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/digits.h"
#include "table/exact.h"

namespace gridimage_table {
namespace {

// The forms of exponent a layout may have: none, or an e with 1 or 2
// digits, with or without a sign before them.
enum Exponent { NO_EXPONENT, E_D, E_DD, E_SIGN_D, E_SIGN_DD, EXPONENTS };

// Where the parts of a plain number lie after its sign, as learnt from one
// number. A table written in one format repeats it, and then sixteen bytes
// of masks check a whole number against it at once: byte i passes when
// ((byte | set[i]) - low[i]) & keep[i] is at most width[i], which takes a
// digit, a point, an e in either case or a sign, each where it belongs.
//
//   byte   '0'-'9'  '.'  'e'/'E'  '+'/'-'
//   set     00      00    20       00      (0x20 makes 'E' 'e')
//   low     '0'     '.'   'e'      '+'
//   keep    FF      FF    FF       FD      ('+' and '-' differ in bit 1)
//   width   9       0     0        0
//
// so "1.5e-03" passes its own masks, and "1.5,-03" fails at the comma:
// (0x2C | 0x20) - 0x65 is 0xC7, above 0.
struct Layout {
  int length = 64;  // bytes, 1 to 16; 64 until a layout is learnt
  alignas(16) unsigned char set[16] = {};
  alignas(16) unsigned char low[16] = {};
  alignas(16) unsigned char keep[16] = {};
  alignas(16) unsigned char width[16] = {};
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
  // The same bounds for the portable code's words (Mask_word).
  unsigned char expect[16] = {}, fixed[16] = {}, add[16] = {}, range[16] = {};
#endif
  Exponent exponent = NO_EXPONENT;  // it ends the number
  int digits = 0;                   // before the exponent, 1 to 15
  int places = 0;                   // of them after the point
  // Which bytes of the two words of digits (the first 8 and the next 7)
  // lie before the point; the others come one byte further on.
  std::uint64_t whole0 = 0, whole1 = 0;
  std::uint64_t scale = 0;  // 2^(8 * bytes), the first word's unused bytes
  int split = 0;  // bits of the first word that go into the second's value
  // Set by a run that ended for changing layouts too often.
  bool churned = false;
};

// The masks' check of eight bytes in a word, for the portable code: byte
// x fails when d = x ^ expect has a bit of fixed, or d + add one of range,
// for each form the masks take (as the learnt lines' words do):
//   a digit               expect '0',  fixed 0xF0, add 6, range 0xF0;
//   a byte of its own     expect it,   fixed 0xFF, add 0, range 0;
//   'e' or 'E' (set 0x20) expect 'e',  fixed 0xDF, add 0, range 0;
//   '+' or '-' (keep FD)  expect '+',  fixed 0xF9, add 2, range 0x04;
//   past the number       all four 0 (keep 0: any byte);
//   no byte (set FF)      fixed, add and range 0x80.
// The sum carries out of a byte only where fixed has already failed it.
// The portable code keeps the four in its layouts, as mark sets them;
// builds with vectors make them from the masks where they are asked for.
struct Mask_bytes {
  unsigned char expect, fixed, add, range;
};

constexpr Mask_bytes mask_bytes(unsigned char set, unsigned char low,
                                unsigned char keep, unsigned char width) {
  if (set == 0xFF) return {0, 0x80, 0x80, 0x80};
  if (keep == 0) return {0, 0, 0, 0};
  if (width == 9) return {low, 0xF0, 6, 0xF0};
  if (keep == 0xFD) return {low, 0xF9, 2, 0x04};
  return {low, static_cast<unsigned char>(~set), 0, 0};
}

// Sets byte i of a layout's masks (a Layout's, or a long layout's, which
// has the same four) to pass what the table above says.
template <class L>
void mark(L &l, int i, unsigned char set, unsigned char low, unsigned char keep,
          unsigned char width) {
  l.set[i] = set;
  l.low[i] = low;
  l.keep[i] = keep;
  l.width[i] = width;
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
  // As mask_bytes makes them, for the forms marked (set 0 or 0x20).
  unsigned char fixed = static_cast<unsigned char>(~set), add = 0, range = 0;
  if (width == 9) {
    fixed = 0xF0, add = 6, range = 0xF0;
  } else if (keep == 0xFD) {
    fixed = 0xF9, add = 2, range = 0x04;
  }
  l.expect[i] = low;
  l.fixed[i] = fixed;
  l.add[i] = add;
  l.range[i] = range;
#endif
}

// Marks the digits, point and digits that start the length bytes at q in
// l's masks, sets l.places and l.digits, and returns the bytes marked; whole
// gets the digits before the point, point whether there is one.
template <class L>
int mark_mantissa(const unsigned char *q, int length, L &l, int &whole,
                  bool &point) {
  int i = 0;
  while (i < length && is_digit(q[i])) mark(l, i++, 0, '0', 0xFF, 9);
  whole = i;
  point = i < length && q[i] == '.';
  if (point) {
    mark(l, i++, 0, '.', 0xFF, 0);
    while (i < length && is_digit(q[i])) mark(l, i++, 0, '0', 0xFF, 9);
  }
  l.places = point ? i - whole - 1 : 0;
  l.digits = whole + l.places;
  return i;
}

// Learns the layout of the length bytes at q, a number after its sign:
// [digits] [. [digits]] [e [sign] 1 or 2 digits], 1 to 15 digits before the
// exponent. False, leaving layout as it was, for any other form.
[[gnu::noinline]] inline bool learn(const unsigned char *q, int length,
                                    Layout &layout) {
  if (length < 1 || length > 16) return false;
  Layout l;
  l.length = length;
  int whole;
  bool point;
  int i = mark_mantissa(q, length, l, whole, point);
  if (l.digits < 1 || l.digits > 15) return false;
  if (i < length) {
    if ((q[i] | 0x20) != 'e') return false;
    mark(l, i++, 0x20, 'e', 0xFF, 0);
    const bool sign = i < length && (q[i] == '-' || q[i] == '+');
    if (sign) mark(l, i++, 0, '+', 0xFD, 0);  // '+' and '-' differ in bit 1
    const int n = length - i;
    if (n < 1 || n > 2) return false;
    for (; i < length; ++i) {
      if (!is_digit(q[i])) return false;
      mark(l, i, 0, '0', 0xFF, 9);
    }
    l.exponent = sign ? (n == 1 ? E_SIGN_D : E_SIGN_DD) : (n == 1 ? E_D : E_DD);
  }
  const auto bytes_below = [point](int n) {
    if (!point || n >= 8) return ~std::uint64_t{0};
    return n <= 0 ? 0 : (std::uint64_t{1} << (8 * n)) - 1;
  };
  l.whole0 = bytes_below(whole);
  l.whole1 = bytes_below(whole - 8);
  l.scale = std::uint64_t{1}
            << (8 * (l.digits <= 8 ? 8 - l.digits : 16 - l.digits));
  l.split = 8 * (l.digits - 8);
  layout = l;
  return true;
}

// Mask_bytes for eight bytes; misses is not 0 in each byte that fails.
struct Mask_word {
  std::uint64_t expect = 0, fixed = 0, add = 0, range = 0;
  template <class L>
  static Mask_word of(const L &l, int at) {
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
    return {load8(l.expect + at), load8(l.fixed + at), load8(l.add + at),
            load8(l.range + at)};
#else
    Mask_word w;
    for (int b = 0; b < 8; ++b) {
      const int i = at + b;
      const Mask_bytes m =
          mask_bytes(l.set[i], l.low[i], l.keep[i], l.width[i]);
      w.expect |= std::uint64_t{m.expect} << (8 * b);
      w.fixed |= std::uint64_t{m.fixed} << (8 * b);
      w.add |= std::uint64_t{m.add} << (8 * b);
      w.range |= std::uint64_t{m.range} << (8 * b);
    }
    return w;
#endif
  }
  std::uint64_t misses(std::uint64_t x) const {
    const std::uint64_t d = x ^ expect;
    return (d & fixed) | ((d + add) & range);
  }
};

// Tells whether the 8 * words bytes at q begin with a number of the layout
// (a Layout's, or a long layout's), a word at a time.
template <int words>
struct Word_matcher_of {
  Mask_word m[words];
  template <class L>
  explicit Word_matcher_of(const L &l) {
    for (int k = 0; k < words; ++k) m[k] = Mask_word::of(l, 8 * k);
  }
  bool operator()(const unsigned char *q) const {
    std::uint64_t wrong = 0;
    for (int k = 0; k < words; ++k) wrong |= m[k].misses(load8(q + 8 * k));
    return wrong == 0;
  }
};

// Tells whether the 16 bytes at q begin with a number of the layout:
// Matcher, in vectors where the build has them, and Word_matcher, the
// portable form, in every build (Matcher where no vector form is built).
using Word_matcher = Word_matcher_of<2>;

#if GRIDIMAGE_SSE2
struct Matcher {
  __m128i set, low, keep, width;
  explicit Matcher(const Layout &l)
      : set(_mm_load_si128(reinterpret_cast<const __m128i *>(l.set))),
        low(_mm_load_si128(reinterpret_cast<const __m128i *>(l.low))),
        keep(_mm_load_si128(reinterpret_cast<const __m128i *>(l.keep))),
        width(_mm_load_si128(reinterpret_cast<const __m128i *>(l.width))) {}
  bool operator()(const unsigned char *q) const {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
    const __m128i y =
        _mm_and_si128(_mm_sub_epi8(_mm_or_si128(x, set), low), keep);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(y, width), y)) ==
           0xFFFF;
  }
};
#elif GRIDIMAGE_NEON
struct Matcher {
  uint8x16_t set, low, keep, width;
  explicit Matcher(const Layout &l)
      : set(vld1q_u8(l.set)),
        low(vld1q_u8(l.low)),
        keep(vld1q_u8(l.keep)),
        width(vld1q_u8(l.width)) {}
  bool operator()(const unsigned char *q) const {
    const uint8x16_t y =
        vandq_u8(vsubq_u8(vorrq_u8(vld1q_u8(q), set), low), keep);
    return vminvq_u8(vcleq_u8(y, width)) == 0xFF;
  }
};
#else
using Matcher = Word_matcher;
#endif

// The float bits of m * 10^e, the value of the length bytes at text: one
// double product where it is sure, else the text converted.
[[gnu::noinline]] inline std::uint32_t product_value_bits(
    std::uint64_t m, int e, const unsigned char *text, int length) {
  float v;
  if (exact_short_product(m, e, v)) return std::bit_cast<std::uint32_t>(v);
  return slow_value_bits(m, e, text, length);
}

// The exponent of each exponent_key: key k is k, and k - 128 is -(k - 128).
constexpr auto KEYED_EXPONENTS = [] {
  std::array<signed char, 256> s{};
  for (int k = 0; k < 100; ++k) {
    s[k] = static_cast<signed char>(k);
    s[128 + k] = static_cast<signed char>(-k);
  }
  return s;
}();

// A learnt layout unpacked for converting its numbers one at a time, for
// layouts with the exponent form E, and more than 8 digits with two_words.
template <Exponent E, bool two_words>
struct Unpacked {
  Matcher matches;
  int length;
  std::uint64_t whole0, scale;
  std::uint64_t whole1;  // two_words only
  int split;             // two_words only
  int places;
  // The low halves of the digits before the point, of a number's first 8
  // bytes, and of those after it, of the 8 one byte on; digit_tens of the
  // digits (chained_value's).
  std::uint64_t whole_low, after_low, tens;
  // The exponent plus power_base is the entry of EXACT_POWERS, when from 0
  // to 2 * EXACT_FLOAT_POWER; out of reach when the digits may pass 2^24.
  int power_base;

  explicit Unpacked(const Layout &l)
      : matches(l),
        length(l.length),
        whole0(l.whole0),
        scale(l.scale),
        whole1(l.whole1),
        split(l.split),
        places(l.places),
        whole_low(l.whole0 & BYTES(0x0F)),
        after_low(~l.whole0 & BYTES(0x0F)),
        tens(digit_tens(l.digits < 1   ? 1
                        : l.digits > 8 ? 8
                                       : l.digits)),
        power_base(l.digits <= 7 ? EXACT_FLOAT_POWER - l.places : 1 << 20) {}

  // The float bits of the number at q, after its sign.
  std::uint32_t value(const unsigned char *q) const {
    // The digits without the point: those before it from q, the rest one
    // byte further on.
    const std::uint64_t a = load8(q);
    const std::uint64_t w0 = a ^ ((a ^ load8(q + 1)) & ~whole0);
    std::uint64_t m = digits_value_scaled(w0, scale);
    if constexpr (two_words) {
      const std::uint64_t b = load8(q + 8);
      const std::uint64_t w1 = b ^ ((b ^ load8(q + 9)) & ~whole1);
      m = m * 100000000 + digits_value_scaled((w0 >> split) | (w1 * scale), 1);
    }
    const unsigned char *const z = q + length;  // just after the exponent
    int exponent = 0;
    if constexpr (E == E_D || E == E_SIGN_D) exponent = z[-1] - '0';
    if constexpr (E == E_DD || E == E_SIGN_DD)
      exponent = (z[-2] - '0') * 10 + (z[-1] - '0');
    if constexpr (E == E_SIGN_D || E == E_SIGN_DD) {
      const int negative = z[E == E_SIGN_D ? -2 : -3] == '-';
      exponent = (exponent ^ -negative) + negative;
    }
    if constexpr (!two_words) {
      // Below 2^24, times an exact power of ten: one float operation.
      const unsigned power = static_cast<unsigned>(exponent + power_base);
      if (power <= 2 * EXACT_FLOAT_POWER) {
        const Exact_power f = EXACT_POWERS[power];
        return std::bit_cast<std::uint32_t>(
            static_cast<float>(static_cast<std::int32_t>(m)) * f.times /
            f.over);
      }
    }
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
    // The portable code keeps the double product out of line (but in
    // chained_value, for run.h's chain of numbers), which keeps its many
    // loops of numbers small enough for the compiler to inline the rest of
    // the reader's helpers.
    return product_value_bits(m, exponent - places, q, length);
#else
    // Below 2^53: one double product, inline, where it is sure.
    float v;
    if (exact_short_product(m, exponent - places, v))
      return std::bit_cast<std::uint32_t>(v);
    return slow_value_bits(m, exponent - places, q, length);
#endif
  }

  // value's float bits for layouts of at most 8 digits, with the double
  // product inline: the digits by digits_value_tens, and a product d of
  // m (below 10^8) by the double nearest 10^e for e from -37 to 30, which
  // lies from 10^-37 to 10^38, all normal floats (or is 0): so only the
  // check for a nearby halfway point of exact_short_product is left.
  std::uint32_t chained_value(const unsigned char *q) const {
    const std::uint64_t m = digits_value_tens(
        (load8(q) & whole_low) | (load8(q + 1) & after_low), tens);
    const unsigned char *const z = q + length;  // just after the exponent
    int exponent = 0;
    if constexpr (E == E_SIGN_DD) {
      exponent = KEYED_EXPONENTS[exponent_key(load4(z - 4))];
    } else {
      if constexpr (E == E_D || E == E_SIGN_D) exponent = z[-1] - '0';
      if constexpr (E == E_DD) exponent = (z[-2] - '0') * 10 + (z[-1] - '0');
      if constexpr (E == E_SIGN_D) {
        const int negative = z[-2] == '-';
        exponent = (exponent ^ -negative) + negative;
      }
    }
    const unsigned power = static_cast<unsigned>(exponent + power_base);
    if (power <= 2 * EXACT_FLOAT_POWER) {
      const Exact_power f = EXACT_POWERS[power];
      return std::bit_cast<std::uint32_t>(
          static_cast<float>(static_cast<std::int32_t>(m)) * f.times / f.over);
    }
    constexpr int LOW = -37, HIGH = 30;
    const int e = exponent - places;
    if (static_cast<unsigned>(e - LOW) <= HIGH - LOW) {
      const double d = static_cast<double>(static_cast<std::int64_t>(m)) *
                       POWERS_OF_TEN[e - LOWEST_POWER];
      const std::uint64_t b = std::bit_cast<std::uint64_t>(d);
      if ((b & 0x1FFFFFFF) - (0x10000000 - 4) > 8)
        return std::bit_cast<std::uint32_t>(static_cast<float>(d));
    }
    return slow_value_bits(m, e, q, length);
  }
};

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LAYOUT_H
