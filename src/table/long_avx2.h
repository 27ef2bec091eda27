// The AVX2 loop for runs of long plain numbers: in a build that has the
// AVX2 path (GRIDIMAGE_AVX2), run only where the reader's path is AVX2;
// table/longs.h chooses it. Four numbers a step, one 256-bit register a
// number: each is checked against its layout's masks, its bytes are set in
// place by one shuffle and weighed into its digits' values and its
// exponent's, and the four are converted together in double lanes.
#ifndef GRIDIMAGE_TABLE_LONG_AVX2_H
#define GRIDIMAGE_TABLE_LONG_AVX2_H

#include "vector_paths.h"

#if GRIDIMAGE_AVX2
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/exact.h"
#include "table/long.h"

namespace gridimage_table {
namespace {

// The shortest and longest numbers (after the sign) the loop takes: the
// exponent's sign and digits must lie in the upper 16 of the 32 bytes, and
// the digits there fit one group of eight bytes.
constexpr int LONG_AVX2_SHORTEST = 19;
constexpr int LONG_AVX2_LONGEST = 28;

// 10^e for the exponent's sign and two digits: entry 6 + e for "+e" and
// 106 + e for "-e" (the weighed bytes, 12550 and up, less 12544). Powers
// past the range POWERS_OF_TEN holds are 1e300 or 1e-300, whose products
// leave the range of floats (or are 0 for a mantissa of 0), so that such
// numbers go to the exact path; so do the entries no exponent reaches.
constexpr auto LONG_POWERS = [] {
  struct Table {
    alignas(32) double of[256] = {};
  } t;
  for (double &v : t.of) v = 1e300;
  for (int e = 0; e < 100; ++e) {
    t.of[6 + e] = e - LOWEST_POWER < POWER_COUNT
                      ? POWERS_OF_TEN[e - LOWEST_POWER]
                      : 1e300;
    t.of[106 + e] =
        -e >= LOWEST_POWER ? POWERS_OF_TEN[-e - LOWEST_POWER] : 1e-300;
  }
  return t;
}();

// The sign bits of four floats, for each four bits of signs.
constexpr auto LONG_SIGNS = [] {
  struct Table {
    alignas(16) std::uint32_t of[16][4] = {};
  } t;
  for (int s = 0; s < 16; ++s)
    for (int j = 0; j < 4; ++j) t.of[s][j] = (s >> j & 1) ? 0x80000000u : 0;
  return t;
}();

// The constants of the loop that are the same for every layout, copied
// into each Long_avx2 so that the loop reads them from memory where it uses
// them, rather than making them again in registers at each step.
// long_avx2_unsure's are as exact_short_product checks: out of the range of
// normal floats (0 aside), or within GUARD of a halfway point between two
// floats. Each of the double's three parts goes through at most six roundings
// of 2^-53 (its scale, its product, two sums, the power and the last product),
// none of them of mixed signs, so that the double is within 6.01 units in its
// last place of the exact value: a halfway point that lies between them is
// within 7 units of the double, and 16 (a window of 33 in 2^29) leaves 1 value
// in 16 million to the exact path. Unsigned bounds are signed ones after adding
// 2^63.
constexpr std::uint64_t LONG_GUARD = 16, LONG_TOP = 0x8000000000000000ull;
struct Long_avx2_constants {
  alignas(32) std::uint64_t range_from[4], range[4],
      halfway_from[4], halfway[4], below_float[4];
  alignas(32) unsigned char zeros[32];
  alignas(16) std::uint32_t exponent_bits[4];
};
constexpr auto LONG_CONSTANTS = [] {
  Long_avx2_constants c{};
  for (int i = 0; i < 4; ++i) {
    c.range_from[i] = LONG_TOP - NORMAL_LOW;
    c.range[i] = LONG_TOP + (NORMAL_HIGH - NORMAL_LOW);
    c.halfway_from[i] = LONG_TOP - (0x10000000 - LONG_GUARD);
    c.halfway[i] = LONG_TOP + 2 * LONG_GUARD + 1;
    c.below_float[i] = 0x1FFFFFFF;
    c.exponent_bits[i] = 0xFF;
  }
  for (unsigned char &z : c.zeros) z = '0';
  return c;
}();

// A long layout made ready for the loop. The 32 bytes from a number's
// first digit pass the masks when they hold a number of the layout and a
// blank after it. The shuffle leaves the lower 16 bytes in place, and in
// the upper 16 keeps the digits (bytes 16 to 23) and moves the exponent's
// sign and digits to bytes 24 to 26; less '0', the bytes are weighed: by
// pairs (byte weights), pairs of pairs (pair weights) and, two numbers'
// groups packed side by side, pairs of groups (group weights), into four
// sums a number: the digits of bytes 0 to 7, 8 to 15 and 16 to 23, each a
// whole number, and 50 times the exponent's sign byte ('+' or '-', less
// '0': 251 or 253) plus its value. The mantissa is then the three sums
// times 10^(digits after them - places), the scale.
//
// "1.234567890123456789e-05": bytes 0 to 7 hold 1 . 2 3 4 5 6 7, weighed
// 1 0 | 10 1 | 10 1 | 10 1 into 1 23 45 67, by 100 1 | 100 1 into 123
// 4567 (pair weights: 10^digits of the pair after) and by 10^4 1 into
// 1234567; 8 to 15 make 89012345, 16 to 23 6789 (then zeros); the exponent
// 50 * 253 + 10 * 0 + 5 = 12655. The mantissa is 1234567 * 10^-6 +
// 89012345 * 10^-14 + 6789 * 10^-18.
struct Long_avx2 {
  bool usable = false;
  int length = 0;
  unsigned learnt = 0;  // Long_layout::learnt made from
  alignas(32) unsigned char set[32], low[32], keep[32], width[32];
  alignas(32) unsigned char shuffle[32];
  alignas(32) signed char byte_weights[32];
  alignas(32) std::int16_t pair_weights[16];
  alignas(32) std::int16_t group_weights[16];
  double scale[3];
  Long_avx2_constants constants;
};

// Whether the loop takes numbers of the layout.
inline bool long_avx2_takes(const Long_layout &l) {
  return !l.three && l.digits != 0 && l.length >= LONG_AVX2_SHORTEST &&
         l.length <= LONG_AVX2_LONGEST;
}

// Makes k from the layout; k.usable tells whether the loop takes it.
inline void long_avx2_for(const Long_layout &l, Long_avx2 &k) {
  k.usable = false;
  k.constants = LONG_CONSTANTS;
  k.length = l.length;
  k.learnt = l.learnt;
  if (!long_avx2_takes(l)) return;
  const int e = l.length - 4;  // the 'e'
  std::memcpy(k.set, l.set, 32);
  std::memcpy(k.low, l.low, 32);
  std::memcpy(k.keep, l.keep, 32);
  std::memcpy(k.width, l.width, 32);
  // A blank after the number: other white space goes the slower way.
  k.set[l.length] = 0;
  k.low[l.length] = ' ';
  k.keep[l.length] = 0xFF;
  k.width[l.length] = 0;
  bool digit[32] = {};
  for (int i = 0; i < e; ++i) digit[i] = l.width[i] == 9;
  for (int i = 0; i < 32; ++i)
    k.shuffle[i] = i < e ? static_cast<unsigned char>(i % 16) : 0x80;
  for (int j = 0; j < 3; ++j)
    k.shuffle[24 + j] = static_cast<unsigned char>(l.length - 3 + j - 16);
  // Digits in each byte pair, and weights that make each pair, group of
  // four and group of eight a whole number.
  int in_pair[16], in_group[8];
  for (int p = 0; p < 16; ++p) {
    const bool a = digit[2 * p], b = digit[2 * p + 1];
    k.byte_weights[2 * p] = static_cast<signed char>(a ? (b ? 10 : 1) : 0);
    k.byte_weights[2 * p + 1] = static_cast<signed char>(b ? 1 : 0);
    in_pair[p] = a + b;
  }
  for (int g = 0; g < 8; ++g) {
    static constexpr std::int16_t tens[] = {1, 10, 100};
    k.pair_weights[2 * g] = tens[in_pair[2 * g + 1]];
    k.pair_weights[2 * g + 1] = 1;
    in_group[g] = in_pair[2 * g] + in_pair[2 * g + 1];
  }
  // The exponent: 50 * sign + 10 * first digit + second, in group 6.
  k.byte_weights[24] = 50;
  k.byte_weights[25] = 10;
  k.byte_weights[26] = 1;
  k.byte_weights[27] = 0;
  k.pair_weights[12] = k.pair_weights[13] = 1;
  static constexpr std::int16_t ten_thousands[] = {1, 10, 100, 1000, 10000};
  for (int h = 0; h < 4; ++h) {
    // Groups 2h and 2h + 1 of a number, as words 2h and 2h + 1 of their
    // half (lane) of the packed pair, for each of the two numbers.
    const std::int16_t high = h == 3 ? 1 : ten_thousands[in_group[2 * h + 1]];
    const std::int16_t low = h == 3 ? 0 : 1;
    const int at = (h / 2) * 8 + (h % 2) * 2;
    k.group_weights[at] = k.group_weights[at + 4] = high;
    k.group_weights[at + 1] = k.group_weights[at + 5] = low;
  }
  const int n0 = in_group[0] + in_group[1], n1 = in_group[2] + in_group[3],
            n2 = in_group[4] + in_group[5];
  if (n0 + n1 + n2 != l.digits) return;
  k.scale[0] = POWERS_OF_TEN[n1 + n2 - l.places - LOWEST_POWER];
  k.scale[1] = POWERS_OF_TEN[n2 - l.places - LOWEST_POWER];
  k.scale[2] = POWERS_OF_TEN[-l.places - LOWEST_POWER];
  k.usable = true;
}

// How far a step of the loop reads: four numbers from where it starts,
// each at most a sign, LONG_AVX2_LONGEST bytes and one blank, and 32 bytes
// from the last one's first digit. A step starts before its last number
// does, and that before limit less LONG_AVX2_READ: a step after it reads
// no further than limit either.
constexpr std::ptrdiff_t LONG_AVX2_STEP = 4 * (LONG_AVX2_LONGEST + 2) + 32;
constexpr std::ptrdiff_t LONG_AVX2_READ =
    LONG_AVX2_STEP + LONG_AVX2_LONGEST + 2;
static_assert(LONG_AVX2_READ >= static_cast<std::ptrdiff_t>(MARGIN));

[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline __m256i
long_constant(const void *p) {
  return _mm256_load_si256(static_cast<const __m256i *>(p));
}

// Which of the four doubles d, from 0 up, the exact path is to convert.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline int
long_avx2_unsure(__m256d d, const Long_avx2_constants &c) {
  const __m256i b = _mm256_castpd_si256(d);
  const __m256i out = _mm256_andnot_si256(
      _mm256_cmpeq_epi64(b, _mm256_setzero_si256()),
      _mm256_cmpgt_epi64(_mm256_add_epi64(b, long_constant(c.range_from)),
                         long_constant(c.range)));
  const __m256i near = _mm256_cmpgt_epi64(
      long_constant(c.halfway),
      _mm256_add_epi64(_mm256_and_si256(b, long_constant(c.below_float)),
                       long_constant(c.halfway_from)));
  return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(out, near)));
}

// The loop's constants in registers.
struct Long_avx2_vectors {
  __m256i set, low, keep, width, shuffle, byte_weights, pair_weights,
      group_weights;
  __m256d scale0, scale1, scale2;
};

[[gnu::target(GRIDIMAGE_AVX2_TARGET),
  gnu::always_inline]] inline Long_avx2_vectors
long_avx2_vectors(const Long_avx2 &k) {
#define GRIDIMAGE_LONG_AT(m) \
  _mm256_load_si256(reinterpret_cast<const __m256i *>(k.m))
  return {GRIDIMAGE_LONG_AT(set),          GRIDIMAGE_LONG_AT(low),
          GRIDIMAGE_LONG_AT(keep),         GRIDIMAGE_LONG_AT(width),
          GRIDIMAGE_LONG_AT(shuffle),      GRIDIMAGE_LONG_AT(byte_weights),
          GRIDIMAGE_LONG_AT(pair_weights), GRIDIMAGE_LONG_AT(group_weights),
          _mm256_set1_pd(k.scale[0]),      _mm256_set1_pd(k.scale[1]),
          _mm256_set1_pd(k.scale[2])};
#undef GRIDIMAGE_LONG_AT
}

// The floats of the four numbers whose 32 bytes from their first digits
// are x0 to x3, with the signs' bits, and the doubles they are rounded from.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline __m128i
long_avx2_four(__m256i x0, __m256i x1, __m256i x2, __m256i x3,
               const Long_avx2_vectors &v, const Long_avx2 &k,
               std::size_t signs, __m256d &d) {
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
#define GRIDIMAGE_LONG_GROUPS(x)                                    \
  _mm256_madd_epi16(                                                \
      _mm256_maddubs_epi16(                                         \
          _mm256_shuffle_epi8(                                      \
              _mm256_sub_epi8(x, long_constant(k.constants.zeros)), \
              v.shuffle),                                           \
          v.byte_weights),                                          \
      v.pair_weights)
  const __m256i ab = _mm256_madd_epi16(
      _mm256_packs_epi32(GRIDIMAGE_LONG_GROUPS(x0), GRIDIMAGE_LONG_GROUPS(x1)),
      v.group_weights);
  const __m256i cd = _mm256_madd_epi16(
      _mm256_packs_epi32(GRIDIMAGE_LONG_GROUPS(x2), GRIDIMAGE_LONG_GROUPS(x3)),
      v.group_weights);
#undef GRIDIMAGE_LONG_GROUPS
  const __m256i t0 = _mm256_unpacklo_epi32(ab, cd);
  const __m256i t1 = _mm256_unpackhi_epi32(ab, cd);
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t1);  // h0 | h2
  const __m256i u1 = _mm256_unpackhi_epi32(t0, t1);  // h1 | h3
  const __m256d h0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(u0));
  const __m256d h1 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(u1));
  const __m256d h2 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(u0, 1));
  const __m128i e = _mm_and_si128(
      _mm256_extracti128_si256(u1, 1),
      _mm_load_si128(
          reinterpret_cast<const __m128i *>(k.constants.exponent_bits)));
  const __m256d power =
      _mm256_mask_i32gather_pd(_mm256_setzero_pd(), LONG_POWERS.of, e, all, 8);
  const __m256d mantissa = _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(h0, v.scale0), _mm256_mul_pd(h1, v.scale1)),
      _mm256_mul_pd(h2, v.scale2));
  d = _mm256_mul_pd(mantissa, power);
  return _mm_or_si128(
      _mm_castps_si128(_mm256_cvtpd_ps(d)),
      _mm_load_si128(reinterpret_cast<const __m128i *>(LONG_SIGNS.of[signs])));
}

// Whether a number whose bytes fail the masks where wrong is not zero is
// of the layout all the same: its only fault the white space after it at
// q + length, other than a blank.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline bool
long_avx2_passes(__m256i wrong, const unsigned char *q, std::ptrdiff_t length) {
  const auto bad = ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(wrong, _mm256_setzero_si256())));
  return bad == 0 || (bad == std::uint32_t{1} << length && is_space(q[length]));
}

// Converts the numbers of the four at q0 to q3 whose bits are set in
// unsure by the exact path, into values.
[[gnu::noinline]] inline void long_avx2_exact(
    const Long_unpacked<false> &exact, const unsigned char *q0,
    const unsigned char *q1, const unsigned char *q2, const unsigned char *q3,
    std::size_t signs, unsigned unsure, float *values) {
  const unsigned char *const q[4] = {q0, q1, q2, q3};
  for (; unsure != 0; unsure &= unsure - 1) {
    const int j = std::countr_zero(unsure);
    const std::uint32_t bits =
        exact.value(q[j]) | static_cast<std::uint32_t>(signs >> j & 1) << 31;
    std::memcpy(values + j, &bits, sizeof bits);
  }
}

// Why a loop of scan_long_avx2 ended before its run did: a '+' sign that
// it does not read, or a layout learnt of another length than it is made
// for. The run goes on in the loop for it.
enum class Long_avx2_exit { run_ended, plus, length };

// The length of "%.18e" numbers after their signs, for which the loop is
// made with the length a constant.
constexpr int LONG_AVX2_COMMON = 24;

// Converts long plain numbers as scan_long_run<false> does, from `at` (the
// start of a number) into values, at most room of them, while MARGIN bytes
// are left before limit; none that starts at stop or after it. Four at a
// time while each is of the layout with white space after it and the next
// one byte further on; a number that is not goes alone through
// scan_long_run, which learns another layout from it or ends the run, and
// the four after it start the next step. With plus, signs may be '+' as
// well as '-'; with fixed, numbers are fixed bytes long.
template <bool plus, int fixed>
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::noinline]] int scan_long_avx2_as(
    const unsigned char *&at, const unsigned char *limit,
    const unsigned char *stop, float *values, int room, Long_layout &layout,
    Long_avx2_exit &exit, int &changes) {
  Long_avx2 k;
  long_avx2_for(layout, k);
  Long_unpacked<false> exact(layout);
  Long_avx2_vectors v = long_avx2_vectors(k);
  std::ptrdiff_t length = fixed != 0 ? fixed : k.length;
  const unsigned char *p = at;
  float *const first = values;
  float *const last = values + room;
  // Where the last number of a step may start: before stop, and
  // LONG_AVX2_READ bytes before limit (MARGIN at least, for the single
  // numbers too).
  const unsigned char *const end =
      limit - p >= LONG_AVX2_READ ? std::min(stop, limit - LONG_AVX2_READ) : p;
  while (values != last) {
    if (p >= end) {
      // The last numbers before limit, or none at stop.
      const unsigned char *from = p;
      values += scan_long_run<false>(from, limit, stop, values,
                                     static_cast<int>(last - values), layout);
      p = from;
      break;
    }
    while (k.usable && last - values >= 4) {
      // Where the four numbers start and their first digits, a blank
      // apart; a sign other than '-' goes the slower way.
      // Each sign's byte: whether it is '-' (n), and the step to the first
      // digit (s: 0 or 1, the same as n where '+' does not come).
      std::size_t n0, n1, n2, n3, s0, s1, s2, s3;
      const auto sign = [](const unsigned char *b, std::size_t &n,
                           std::size_t &step) {
        if constexpr (plus) {
          const unsigned c = *b;
          step = ((c - '+') & 0xFD) == 0;
          n = c == '-';
        } else {
          n = step = *b == '-';
        }
      };
      sign(p, n0, s0);
      const unsigned char *const q0 = p + s0;
      sign(q0 + length + 1, n1, s1);
      const unsigned char *const q1 = q0 + length + 1 + s1;
      sign(q1 + length + 1, n2, s2);
      const unsigned char *const q2 = q1 + length + 1 + s2;
      sign(q2 + length + 1, n3, s3);
      const unsigned char *const q3 = q2 + length + 1 + s3;
      if (q3 - s3 >= end) break;
      const std::size_t signs = n0 + 2 * n1 + 4 * n2 + 8 * n3;
#define GRIDIMAGE_LONG_LOAD(q) \
  _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q))
#define GRIDIMAGE_LONG_WRONG(x)                                           \
  _mm256_subs_epu8(                                                       \
      _mm256_and_si256(_mm256_sub_epi8(_mm256_or_si256(x, v.set), v.low), \
                       v.keep),                                           \
      v.width)
      const __m256i x0 = GRIDIMAGE_LONG_LOAD(q0), x1 = GRIDIMAGE_LONG_LOAD(q1),
                    x2 = GRIDIMAGE_LONG_LOAD(q2), x3 = GRIDIMAGE_LONG_LOAD(q3);
      const __m256i w0 = GRIDIMAGE_LONG_WRONG(x0),
                    w1 = GRIDIMAGE_LONG_WRONG(x1),
                    w2 = GRIDIMAGE_LONG_WRONG(x2),
                    w3 = GRIDIMAGE_LONG_WRONG(x3);
      const __m256i any =
          _mm256_or_si256(_mm256_or_si256(w0, w1), _mm256_or_si256(w2, w3));
      __m256d d;
      if (_mm256_testz_si256(any, any)) [[likely]] {
        const __m128i f = long_avx2_four(x0, x1, x2, x3, v, k, signs, d);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(values), f);
        const unsigned unsure =
            static_cast<unsigned>(long_avx2_unsure(d, k.constants));
        if (unsure != 0) [[unlikely]]
          long_avx2_exact(exact, q0, q1, q2, q3, signs, unsure, values);
        values += 4;
        p = q3 + length + 1;
        continue;
      }
      // The first number that is not of the layout; one whose only fault
      // is other white space than a blank after it passes.
      const int good = !long_avx2_passes(w0, q0, length)   ? 0
                       : !long_avx2_passes(w1, q1, length) ? 1
                       : !long_avx2_passes(w2, q2, length) ? 2
                       : !long_avx2_passes(w3, q3, length) ? 3
                                                           : 4;
      if (good == 0) break;
      const __m128i f = long_avx2_four(x0, x1, x2, x3, v, k, signs, d);
      alignas(16) float four[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(four), f);
      const unsigned unsure =
          static_cast<unsigned>(long_avx2_unsure(d, k.constants));
      if (good == 4) {
        std::memcpy(values, four, sizeof four);
        if (unsure != 0)
          long_avx2_exact(exact, q0, q1, q2, q3, signs, unsure, values);
        values += 4;
        p = q3 + length + 1;
        continue;
      }
      // Nothing past the numbers taken is written.
      std::memcpy(values, four, sizeof(float) * static_cast<unsigned>(good));
      long_avx2_exact(exact, q0, q1, q2, q3, signs, unsure & ((1u << good) - 1),
                      values);
      values += good;
      const std::size_t steps = s0 + 2 * s1 + 4 * s2 + 8 * s3;
      p = (good == 1 ? q1 : good == 2 ? q2 : q3) - (steps >> good & 1);
      break;
    }
    if (p >= end || values == last) continue;
    if constexpr (!plus) {
      // A '+' sign: the rest of the run goes by the loop that reads them.
      if (*p == '+') {
        exit = Long_avx2_exit::plus;
        break;
      }
    }
    // One number the slower way, learning another layout from it where it
    // is of none learnt.
    const unsigned learnt = layout.learnt;
    const unsigned char *from = p;
    const int got = scan_long_run<false>(from, limit, stop, values, 1, layout);
    p = from;
    if (got == 0) break;
    values += got;
    if (layout.learnt != learnt) {
      if (++changes >= RUN_CHANGES &&
          2 * changes > static_cast<int>(values - first))
        break;
      long_avx2_for(layout, k);
      exact = Long_unpacked<false>(layout);
      v = long_avx2_vectors(k);
      if (!k.usable) {
        // The rest of the run goes as the base path takes it.
        values += scan_long_run<false>(from, limit, stop, values,
                                       static_cast<int>(last - values), layout);
        p = from;
        break;
      }
      if ((fixed != 0) != (k.length == LONG_AVX2_COMMON)) {
        exit = Long_avx2_exit::length;
        break;
      }
      if constexpr (fixed == 0) length = k.length;
    }
  }
  at = p;
  return static_cast<int>(values - first);
}

// Numbers that have a '-' sign or none go by the loop that tests for '-'
// alone, and where a '+' comes, the rest by the loop that tests for both.
// And "%.18e" numbers by the loop made for their length.
inline int scan_long_avx2(const unsigned char *&at, const unsigned char *limit,
                          const unsigned char *stop, float *values, int room,
                          Long_layout &layout) {
  int n = 0, changes = 0;
  bool plus = false;
  for (;;) {
    Long_avx2_exit exit = Long_avx2_exit::run_ended;
    const bool common = layout.length == LONG_AVX2_COMMON;
    const auto loop =
        plus ? (common ? &scan_long_avx2_as<true, LONG_AVX2_COMMON>
                       : &scan_long_avx2_as<true, 0>)
             : (common ? &scan_long_avx2_as<false, LONG_AVX2_COMMON>
                       : &scan_long_avx2_as<false, 0>);
    n += loop(at, limit, stop, values + n, room - n, layout, exit, changes);
    if (exit == Long_avx2_exit::plus)
      plus = true;
    else if (exit != Long_avx2_exit::length)
      return n;
  }
}

// As scan_long_avx2, from a layout that the loop does not take, or none:
// the first number goes the slower way, learning its layout, and the rest
// after it as that layout asks. A table without long numbers costs no more
// than through the base path.
inline int scan_long_avx2_learning(const unsigned char *&at,
                                   const unsigned char *limit,
                                   const unsigned char *stop, float *values,
                                   int room, Long_layout &layout) {
  const int got = scan_long_run<false>(at, limit, stop, values, 1, layout);
  if (got == 0 || got == room) return got;
  return got + (long_avx2_takes(layout)
                    ? scan_long_avx2(at, limit, stop, values + got, room - got,
                                     layout)
                    : scan_long_run<false>(at, limit, stop, values + got,
                                           room - got, layout));
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_AVX2
#endif  // GRIDIMAGE_TABLE_LONG_AVX2_H
