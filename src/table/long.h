// Learnt layouts of long plain numbers and runs of them: the numbers that
// "%.18e" and the other long formats write, 17 to 31 bytes after the sign
// with 16 to 19 digits and an exponent of a sign and 2 or 3 digits. Two
// 16-byte mask checks take a number, as Layout's one does a short one, and
// words of eight digits make its digits' value.
#ifndef GRIDIMAGE_TABLE_LONG_H
#define GRIDIMAGE_TABLE_LONG_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "table/classes.h"
#include "table/digits.h"
#include "table/exact.h"
#include "table/run.h"

namespace gridimage_table {
namespace {

// Bytes of a long number after its sign: past 16 a Layout takes none, and
// up to 31 slow_value_bits converts from its text.
constexpr int LONG_SHORTEST = 17;
constexpr int LONG_LONGEST = 31;

// Where the parts of a long number lie after its sign, as learnt from one:
// [digits] [. [digits]] e sign 2 or 3 digits, 16 to 19 digits before the
// exponent. Byte i passes its masks as in Layout; bytes past the number
// have all four zero and pass.
struct Long_layout {
  // Until a layout is learnt, masks that no byte passes (its first byte
  // becomes 0xFF, above its width 0), and a length within reach.
  int length = 32;
  alignas(16) unsigned char set[32] = {0xFF};
  alignas(16) unsigned char low[32] = {};
  alignas(16) unsigned char keep[32] = {0xFF};
  alignas(16) unsigned char width[32] = {};
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
  // The same for the portable code's words (Mask_word): no byte passes.
  unsigned char expect[32] = {}, fixed[32] = {0x80}, add[32] = {0x80},
                range[32] = {0x80};
#endif
  bool three = false;  // the exponent's digits are 3, else 2
  int digits = 0;      // before the exponent
  int places = 0;      // of them after the point
  // The digits without the point make three words, digits 0 to 7, 8 to 15
  // and the rest: word k takes the bytes of whole[k] from q + 8k and the
  // others from one byte further on.
  std::uint64_t whole[3] = {};
  std::uint64_t scale = 0;  // the third word's unused bytes, as in Layout
  int rest = 0;             // digits in the third word, 0 to 3
  unsigned learnt = 0;      // layouts learnt into it so far
};

// Learns the layout of the length bytes at q, a number after its sign.
// False, leaving layout as it was, for any other form.
[[gnu::noinline]] inline bool learn_long(const unsigned char *q, int length,
                                         Long_layout &layout) {
  if (length < LONG_SHORTEST || length > LONG_LONGEST) return false;
  Long_layout l;
  l.length = length;
  int whole;
  bool point;
  int i = mark_mantissa(q, length, l, whole, point);
  if (l.digits < 16 || l.digits > 19) return false;
  if (length - i != 4 && length - i != 5) return false;
  if ((q[i] | 0x20) != 'e') return false;
  mark(l, i++, 0x20, 'e', 0xFF, 0);
  if (q[i] != '-' && q[i] != '+') return false;
  mark(l, i++, 0, '+', 0xFD, 0);  // '+' and '-' differ in bit 1
  l.three = length - i == 3;
  for (; i < length; ++i) {
    if (!is_digit(q[i])) return false;
    mark(l, i, 0, '0', 0xFF, 9);
  }
  for (int k = 0; k < 3; ++k) {
    const int n = whole - 8 * k;
    l.whole[k] = !point || n >= 8 ? ~std::uint64_t{0}
                 : n <= 0         ? 0
                                  : (std::uint64_t{1} << (8 * n)) - 1;
  }
  l.rest = l.digits - 16;
  l.scale = l.rest == 0 ? 0 : std::uint64_t{1} << (8 * (8 - l.rest));
  l.learnt = layout.learnt + 1;
  layout = l;
  return true;
}

// Tells whether the 32 bytes at q begin with a number of the layout:
// Long_matcher, in vectors where the build has them, and
// Long_word_matcher, the portable form, in every build; of its first
// words alone, Long_word_matcher_of<words>, where the bytes after them
// pass whatever they hold (a layout whose exponent has 2 digits is at most
// 24 bytes long: 3 words).
// Its four bounds lie each in an array of its own, so that neighbouring
// words pair in vectors where the compiler makes them. A byte of the first
// 16 fails where d | (d + add) has a bit of fixed, as the digits' ranges
// are their fixed bits and the point's adds nothing.
template <int words>
struct Long_word_matcher_of {
  std::uint64_t expect[words], fixed[words], add[words], range[words];
  explicit Long_word_matcher_of(const Long_layout &l) {
    for (int k = 0; k < words; ++k) {
      const Mask_word m = Mask_word::of(l, 8 * k);
      expect[k] = m.expect;
      fixed[k] = m.fixed;
      add[k] = m.add;
      range[k] = m.range;
    }
  }
  bool operator()(const unsigned char *q) const {
    std::uint64_t wrong = 0;
#pragma GCC unroll 4
    for (int k = 0; k < words; ++k) {
      const std::uint64_t d = load8(q + 8 * k) ^ expect[k];
      wrong |= k < 2 ? (d | (d + add[k])) & fixed[k]
                     : (d & fixed[k]) | ((d + add[k]) & range[k]);
    }
    return wrong == 0;
  }
};
using Long_word_matcher = Long_word_matcher_of<4>;

#if GRIDIMAGE_SSE2
struct Long_matcher {
  __m128i set[2], low[2], keep[2], width[2];
  explicit Long_matcher(const Long_layout &l) {
    const auto at = [](const unsigned char *m, int h) {
      return _mm_load_si128(reinterpret_cast<const __m128i *>(m + 16 * h));
    };
    for (int h = 0; h < 2; ++h) {
      set[h] = at(l.set, h);
      low[h] = at(l.low, h);
      keep[h] = at(l.keep, h);
      width[h] = at(l.width, h);
    }
  }
  bool operator()(const unsigned char *q) const {
    __m128i ok = _mm_set1_epi8(-1);
    for (int h = 0; h < 2; ++h) {
      const __m128i x =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16 * h));
      const __m128i y =
          _mm_and_si128(_mm_sub_epi8(_mm_or_si128(x, set[h]), low[h]), keep[h]);
      ok = _mm_and_si128(ok, _mm_cmpeq_epi8(_mm_min_epu8(y, width[h]), y));
    }
    return _mm_movemask_epi8(ok) == 0xFFFF;
  }
};
#elif GRIDIMAGE_NEON
struct Long_matcher {
  uint8x16_t set[2], low[2], keep[2], width[2];
  explicit Long_matcher(const Long_layout &l) {
    for (int h = 0; h < 2; ++h) {
      set[h] = vld1q_u8(l.set + 16 * h);
      low[h] = vld1q_u8(l.low + 16 * h);
      keep[h] = vld1q_u8(l.keep + 16 * h);
      width[h] = vld1q_u8(l.width + 16 * h);
    }
  }
  bool operator()(const unsigned char *q) const {
    uint8x16_t ok[2];
    for (int h = 0; h < 2; ++h) {
      const uint8x16_t y = vandq_u8(
          vsubq_u8(vorrq_u8(vld1q_u8(q + 16 * h), set[h]), low[h]), keep[h]);
      ok[h] = vcleq_u8(y, width[h]);
    }
    return vminvq_u8(vandq_u8(ok[0], ok[1])) == 0xFF;
  }
};
#else
using Long_matcher = Long_word_matcher;
#endif

constexpr std::uint64_t LONG_TENS[4] = {1, 10, 100, 1000};

// The powers by which the portable code takes the first 16 of 19 digits
// t to a float with one product: t above 2^53 / 1000 and below 10^16, and
// 10^-50 to 10^22, keep t * 10^power among the normal floats, so that only
// the guard about the halfway points is left to check.
constexpr int LONG_FAST_LOWEST = -50;
constexpr int LONG_FAST_HIGHEST = 22;

// For the common layout ("%.18e", 3 - 18 = -15 the power of its first 16
// digits' product): the index into POWERS_OF_TEN of 10^(e - 15) for each
// key of exponent_key, of exponent e, 0 where that lies outside
// LONG_FAST_LOWEST to LONG_FAST_HIGHEST.
constexpr auto COMMON_POWERS = [] {
  std::array<unsigned char, 256> t{};
  for (int negative = 0; negative < 2; ++negative)
    for (int magnitude = 0; magnitude < 100; ++magnitude) {
      const int power = (negative ? -magnitude : magnitude) - 15;
      if (power >= LONG_FAST_LOWEST && power <= LONG_FAST_HIGHEST)
        t[magnitude + 128 * negative] =
            static_cast<unsigned char>(power - LOWEST_POWER);
    }
  return t;
}();

// The tables of the portable chain in one, which one address reaches: for
// the byte before a long number's body, 1 where it is a sign (step) and
// the float's sign bit where it is '-' (sign); 1 for each white space byte
// (space); COMMON_POWERS and POWERS_OF_TEN.
struct Long_chain_tables {
  double tens[POWER_COUNT];
  // digits_value_tens' factors and masks for eight digits, and the low
  // halves of bytes: read as operands rather than made in the loop.
  Digit_weights weights;
  std::uint64_t pairs = digit_tens(8), low = BYTES(0x0F);
  std::uint32_t sign[256];
  unsigned char step[256], space[256], powers[256];
};
constexpr auto LONG_CHAIN = [] {
  Long_chain_tables t{};
  for (int i = 0; i < POWER_COUNT; ++i) t.tens[i] = POWERS_OF_TEN[i];
  constexpr unsigned char plus = '+', minus = '-';
  t.sign[minus] = 0x80000000u;
  t.step[plus] = t.step[minus] = 1;
  for (int c = 0; c < 256; ++c) {
    t.space[c] = CLASSES.of[c] & SPACE;
    t.powers[c] = COMMON_POWERS[static_cast<std::size_t>(c)];
  }
  return t;
}();

// A learnt long layout unpacked for converting its numbers, with an
// exponent of 3 digits where three.
template <bool three>
struct Long_unpacked {
#if GRIDIMAGE_SSE2 || GRIDIMAGE_NEON
  Long_matcher matches;
#else
  Long_word_matcher_of<three ? 4 : 3> matches;
#endif
  int length;
  std::uint64_t whole0, whole1, whole2, scale, tens;
  int places;
#if !GRIDIMAGE_SSE2
  // 19 digits, whose first 16 alone may make the value; the index into
  // POWERS_OF_TEN of 10^(exponent - places + 3) is exponent + power.
  bool nineteen;
  int power;
  // One digit before the point and 18 after ("%.18e"): the forms in which
  // the words of digits skip the point with no blend, and the first 16
  // digits always try the product.
  bool common;
#endif

  explicit Long_unpacked(const Long_layout &l)
      : matches(l),
        length(l.length),
        whole0(l.whole[0]),
        whole1(l.whole[1]),
        whole2(l.whole[2]),
        scale(l.scale),
        tens(LONG_TENS[l.rest]),
        places(l.places)
#if !GRIDIMAGE_SSE2
        ,
        nineteen(l.rest == 3),
        power(3 - l.places - LOWEST_POWER),
        common(l.whole[0] == 0xFF && l.whole[1] == 0 && l.whole[2] == 0 &&
               l.rest == 3)
#endif
  {
  }

  static std::uint64_t word(const unsigned char *q, std::uint64_t whole) {
    const std::uint64_t a = load8(q);
    return a ^ ((a ^ load8(q + 1)) & ~whole);
  }

#if GRIDIMAGE_SSE2
  // The value of the first 16 digits: less '0', neighbouring digits,
  // pairs and fours weighed by 10, 100 and 10^4 and added, each sum in 16
  // bits until the last, which leaves the two words' values.
  std::uint64_t first_sixteen(const unsigned char *q) const {
    const __m128i whole = _mm_set_epi64x(static_cast<long long>(whole1),
                                         static_cast<long long>(whole0));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 1));
    const __m128i d = _mm_sub_epi8(
        _mm_or_si128(_mm_and_si128(whole, a), _mm_andnot_si128(whole, b)),
        _mm_set1_epi8('0'));
    const __m128i zero = _mm_setzero_si128();
    const __m128i tens = _mm_set1_epi32(10 | 1 << 16);
    const __m128i pairs =
        _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(d, zero), tens),
                        _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), tens));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(100 | 1 << 16));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours),
                                          _mm_set1_epi32(10000 | 1 << 16));
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
    const auto high = static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
    return std::uint64_t{low} * 100000000 + high;
  }
  template <bool = false>
  std::uint64_t first_word(const unsigned char *q) const {
    return word(q, whole0);
  }
#else
  // Word k of the digits; of the common layout, the point's byte (checked
  // to be '.') turns into the first digit by a sum, and the other words lie
  // one byte on.
  template <bool one>
  std::uint64_t first_word(const unsigned char *q) const {
    if constexpr (one) return load8(q + 1) + (q[0] - std::uint64_t{'.'});
    return word(q, whole0);
  }
  template <bool one = false>
  std::uint64_t first_sixteen(const unsigned char *q,
                              const Long_chain_tables *t) const {
    if constexpr (one) {
      // The low halves of the digits' bytes, its factors and masks from the
      // tables.
      const auto eight = [t](std::uint64_t v) {
        return std::uint64_t{
            digits_value_tens(v & t->low, t->pairs, &t->weights)};
      };
      return eight(first_word<true>(q)) * 100000000 + eight(load8(q + 9));
    }
    const std::uint64_t second = one ? load8(q + 9) : word(q + 8, whole1);
    return std::uint64_t{digits_value_scaled(first_word<one>(q), 1)} *
               100000000 +
           digits_value_scaled(second, 1);
  }
#endif

#if !GRIDIMAGE_SSE2
  // Of 19 digits, the first 16 (high) alone make the product: m * 10^e lies
  // from t * 10^(e + 3) up to (t + 1) * 10^(e + 3), as exact_long_product
  // has it, and t, below 2^54, is the double nearest to it (one more
  // rounding of 2^-53, well inside the guard): no division and no third
  // word unless the guard fails.
  static bool product(std::uint64_t high, int index, std::uint32_t &bits,
                      const Long_chain_tables *t = &LONG_CHAIN) {
    constexpr std::uint64_t GUARD = 4096;
    const double d =
        static_cast<double>(static_cast<std::int64_t>(high)) * t->tens[index];
    const std::uint64_t b = std::bit_cast<std::uint64_t>(d);
    bits = std::bit_cast<std::uint32_t>(static_cast<float>(d));
    return (b & 0x1FFFFFFF) - (0x10000000 - GUARD) > 2 * GUARD;
  }

  // The float bits of the number at q, after its sign (of the common
  // layout where one); in the chain of the portable and the NEON code,
  // where g++ would call it, inlined. Of the common layout with a two-digit
  // exponent, a zero as "%.18e" writes it is 0 at once, a number of another
  // first digit takes the product from the exponent's key, and the rest
  // (the guard's few, 1 in some 65,000, and exponents past the key's
  // powers) goes out of line.
  template <bool one = false>
  [[gnu::always_inline]] std::uint32_t value(
      const unsigned char *q, const Long_chain_tables *t = &LONG_CHAIN) const {
    if constexpr (one && !three) {
      // A first digit not 0 makes the first 16 digits 10^15 or more.
      if (q[0] != '0') [[likely]] {
        const std::uint64_t high = first_sixteen<true>(q, t);
        const int index = t->powers[exponent_key(load4(q + 20))];
        std::uint32_t bits;
        if (index != 0 && product(high, index, bits, t)) [[likely]]
          return bits;
      } else if (load8(q + 2) == BYTES('0') && load8(q + 10) == BYTES('0') &&
                 load8(q + 12) == BYTES('0')) {
        return 0;
      }
      return common_value(q);
    } else {
      (void)t;
      return any_value<one>(q);
    }
  }

  [[gnu::noinline]] std::uint32_t common_value(const unsigned char *q) const {
    return any_value<true>(q);
  }
  [[gnu::noinline]] std::uint32_t value_apart(const unsigned char *q) const {
    return any_value<false>(q);
  }

  // The same, with no step of the common layout's own.
  template <bool one>
  [[gnu::always_inline]] std::uint32_t any_value(const unsigned char *q) const {
    // Just after the exponent; the common layout with a two-digit exponent
    // is 24 bytes long.
    const unsigned char *const z = q + (one && !three ? 24 : length);
    const std::uint64_t high = first_sixteen<one>(q, &LONG_CHAIN);
    std::uint32_t bits;
    int exponent;
    if constexpr (three) {
      exponent = (z[-3] - '0') * 100 + (z[-2] - '0') * 10 + (z[-1] - '0');
      const int negative = z[-4] == '-';
      exponent = (exponent ^ -negative) + negative;
    } else {
      exponent = exponent_of(load4(z - 4));
    }
    if ((one || nineteen) && high > EXACT_MANTISSA / 1000) {
      const int index = exponent + (one ? 3 - 18 - LOWEST_POWER : power);
      if (static_cast<unsigned>(index - (LONG_FAST_LOWEST - LOWEST_POWER)) <=
              LONG_FAST_HIGHEST - LONG_FAST_LOWEST &&
          product(high, index, bits))
        return bits;
    }
    const std::uint64_t third = one ? load8(q + 17) : word(q + 16, whole2);
#else
  // The float bits of the number at q, after its sign.
  template <bool = false>
  std::uint32_t value(const unsigned char *q) const {
    const unsigned char *const z = q + length;  // just after the exponent
    const std::uint64_t high = first_sixteen(q);
    int exponent = (z[-2] - '0') * 10 + (z[-1] - '0');
    if constexpr (three) exponent += (z[-3] - '0') * 100;
    const int negative = z[three ? -4 : -3] == '-';
    exponent = (exponent ^ -negative) + negative;
    const std::uint64_t third = word(q + 16, whole2);
#endif
    const std::uint64_t m = high * tens + digits_value_scaled(third, scale);
    float v;
    if (exact_product(m, exponent - places, v))
      return std::bit_cast<std::uint32_t>(v);
    return slow_value_bits(m, exponent - places, q, length);
  }
};

// After a number at q, which starts at byte offset of the 64 whose white
// space is space, did not fit the layout: learns its layout and tells
// whether that holds, or false when it is no long plain number wholly in
// the 64 bytes.
[[gnu::noinline]] inline bool relearn_long(const unsigned char *q, int offset,
                                           std::uint64_t space,
                                           Long_layout &layout) {
  if (offset >= 64) return false;
  const std::uint64_t after = space >> offset;
  if (after == 0) return false;  // it may go on past the chunk
  return learn_long(q, std::countr_zero(after), layout) &&
         Long_matcher(layout)(q);
}

// Converts long plain numbers as scan_run does short ones, from `at` (the
// start of a number) into values, at most room of them, while MARGIN bytes
// are left before limit, and returns how many; none that starts at stop or
// after it. `at` moves to the next number, or white space before it: the
// first that is not a long plain number, or that lies beyond. A number of
// another long layout is learnt from, and the run goes on in it while its
// exponent has as many digits.
template <bool three>
int scan_long_run(const unsigned char *&at, const unsigned char *limit,
                  const unsigned char *stop, float *values, int room,
                  Long_layout &layout) {
  Long_unpacked<three> unpacked(layout);
  int changes = 0;
  const unsigned char *p = at;
  float *const first = values;
  float *const last = values + room;
  // Just after the last number taken, which may lie past p.
  const unsigned char *taken = p;
#if !GRIDIMAGE_SSE2
  // The portable and the NEON code take numbers one white space byte apart,
  // as a table of one format writes them, with no mask: from s, a number's
  // start, while each fits the layout and ends at white space, the next
  // starting just after it. It returns where it stopped: a number it did not
  // take, or white space before the next. One (std::true_type) where the layout
  // is the common one.
  const auto chain = [&](const unsigned char *s, auto one) {
    // In locals, which the stores of values leave alone; no number starts
    // at the bound or after it.
    const Long_unpacked<three> u = unpacked;
    const Long_chain_tables *t = &LONG_CHAIN;
    asm("" : "+r"(t));  // one address for all the tables, not one each
    const std::ptrdiff_t reach =
        std::min(stop - s, limit - s - static_cast<std::ptrdiff_t>(MARGIN) + 1);
    if (reach <= 0) return s;
    const unsigned char *const bound = s + reach;
    float *out = values;
    float *const full = last;
    const unsigned char *end = taken;
    // A number with its sign and the white space after it spans at most
    // length + 2 bytes: the next n start before the bound.
    const std::ptrdiff_t span = u.length + 2;
    for (;;) {
      std::ptrdiff_t n = std::min(full - out, (bound - s) / span);
      if (n == 0) n = out < full && s < bound;
      if (n == 0) break;
      // The values go to upto + k, k from -n up to -1: the count is the
      // index of the stores.
      float *const upto = out + n;
      for (std::ptrdiff_t k = -n; k != 0; ++k) {
        const unsigned c = *s;
        const unsigned char *const q = s + t->step[c];
        const unsigned char *const z =
            q + (decltype(one)::value && !three ? 24 : u.length);
        if (!t->space[*z] || !u.matches(q)) {
          out = upto + k;
          goto stopped;
        }
        const std::uint32_t bits =
            u.template value<decltype(one)::value>(q, t) | t->sign[c];
        std::memcpy(upto + k, &bits, sizeof bits);
        s = z + 1;  // at white space the next step stops, as no digit
      }
      out = upto;
    }
  stopped:
    // The last number taken ends just before s, at its white space.
    if (out != values) end = s - 1;
    values = out;
    taken = end;
    return s;
  };
  const auto chain_from = [&](const unsigned char *s) {
    return unpacked.common ? chain(s, std::true_type{})
                           : chain(s, std::false_type{});
  };
  p = chain_from(p);
rechain:
#endif
  // The white space of the 64 bytes at p, and of the 64 after them, where
  // the numbers that start in the first may end; whether the byte before p
  // is white space (at starts a number).
  std::uint64_t space = space_mask(p), before = 1;
  while (limit - p >= static_cast<std::ptrdiff_t>(MARGIN) && values < last) {
    const std::ptrdiff_t to_stop = stop - p;
    if (to_stop <= 0) break;
    const std::uint64_t next = space_mask(p + 64);
    std::uint64_t starts = ~space & (space << 1 | before);
    const bool cut = to_stop < 64;
    if (cut) starts &= (std::uint64_t{1} << to_stop) - 1;
    for (; starts != 0; starts &= starts - 1) {
      const int i = std::countr_zero(starts);
      if (values == last) {
        at = p + i;
        return static_cast<int>(values - first);
      }
      const unsigned c = p[i];
      const std::uint32_t negative = c == '-';
      const int body = i + (((c - '+') & 0xFD) == 0);
      const unsigned char *const q = p + body;
      const int end = body + unpacked.length;  // below 128
      const std::uint64_t after = end < 64 ? space >> end : next >> (end - 64);
      if ((after & 1) == 0 || !unpacked.matches(q)) {
        // A number of another layout is learnt from where it lies wholly
        // in the first 64 bytes; else the run ends at it, to start there.
        if ((++changes >= RUN_CHANGES &&
             2 * changes > static_cast<int>(values - first)) ||
            !relearn_long(q, body, space, layout) || layout.three != three) {
          at = p + i;
          return static_cast<int>(values - first);
        }
        unpacked = Long_unpacked<three>(layout);
      }
#if !GRIDIMAGE_SSE2
      // Out of line: the chain takes nearly all numbers.
      const std::uint32_t bits = unpacked.value_apart(q) | negative << 31;
#else
      const std::uint32_t bits = unpacked.value(q) | negative << 31;
#endif
      std::memcpy(values++, &bits, sizeof bits);
      taken = q + unpacked.length;
    }
    if (cut) {
      p = stop;  // white space: the next number lies beyond it
      break;
    }
#if !GRIDIMAGE_SSE2
    // A number taken ends past the 64 bytes, and the next starts just after
    // its white space: the chain goes on from there.
    if (taken - p >= 63 && !is_space(taken[1])) {
      p = chain_from(taken + 1);
      goto rechain;
    }
#endif
    before = space >> 63;
    space = next;
    p += 64;
  }
  at = p < taken ? taken : p;
  return static_cast<int>(values - first);
}

// The runs from `at` up to stop (by default the whole data) while the
// layout's exponent has 3 digits (scan_long_run<true>) or 2 (two, a loop
// with scan_long_run's arguments): a change between 2 and 3 digits of
// exponent changes runs.
template <class Two>
int scan_long_runs(const unsigned char *&at, const unsigned char *limit,
                   float *values, int room, Long_layout &layout,
                   const unsigned char *stop, Two two) {
  if (stop == nullptr) stop = limit;
  int n = 0;
  for (int tries = 0; tries < 3 && n < room; ++tries) {
    const bool three = layout.three;
    n += three ? scan_long_run<true>(at, limit, stop, values + n, room - n,
                                     layout)
               : two(at, limit, stop, values + n, room - n, layout);
    if (layout.three == three) break;
  }
  return n;
}

// The run for long numbers of the layout, learnt from the first number
// when it differs, up to stop (by default the whole data).
inline int scan_long_layout_run(const unsigned char *&at,
                                const unsigned char *limit, float *values,
                                int room, Long_layout &layout,
                                const unsigned char *stop = nullptr) {
  return scan_long_runs(
      at, limit, values, room, layout, stop,
      [](const unsigned char *&from, const unsigned char *end,
         const unsigned char *before, float *out, int space, Long_layout &l) {
        return scan_long_run<false>(from, end, before, out, space, l);
      });
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LONG_H
