// Numbers between white space in AVX2, two a step: in a build that has the
// AVX2 path (GRIDIMAGE_AVX2), run only where the reader's path is AVX2;
// scan_spaced_as chooses between this loop and scan_spaced. The same bits
// either way.
//
// Each number of the step is loaded as 16 bytes from its first, the two in
// the two 128-bit lanes of one register. One pass of compares gives the
// masks of their digits and points; a number of the plain form, [sign]
// digits [. digits], of at most 16 bytes and 15 digits, has its point taken
// out by a blend of its bytes with the bytes one further on, its digits
// right-aligned by a shuffle, and their value summed by byte weights. Any
// other number (an exponent, a stray byte, a long one) goes as in
// scan_spaced.
#ifndef GRIDIMAGE_TABLE_SPACED_AVX2_H
#define GRIDIMAGE_TABLE_SPACED_AVX2_H

#include "table/spaced.h"
#include "vector_paths.h"

#if GRIDIMAGE_AVX2
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/exact.h"
#endif

namespace gridimage_table {
namespace {

#if GRIDIMAGE_AVX2
// Windows read at an offset: 16 bytes of POINT_BLEND from 16 - point are
// 0xFF from byte `point` on (none when point is 16); 16 bytes of
// RIGHT_ALIGN from end shuffle bytes 0 to end - 1 to the top of 16, zeros
// before them.
constexpr auto SPACED_WINDOWS = [] {
  struct Windows {
    unsigned char point_blend[32] = {};
    unsigned char right_align[32] = {};
  } w;
  for (int t = 0; t < 32; ++t) {
    w.point_blend[t] = t >= 16 ? 0xFF : 0;
    w.right_align[t] = static_cast<unsigned char>(t >= 16 ? t - 16 : 0x80);
  }
  return w;
}();

// Bytes of one value, 32 of each, read from memory where the loop needs
// them rather than made anew at each step.
enum { BYTE_ZERO, BYTE_NINE, BYTE_POINT, BYTE_MINUS, BYTE_PLUS, BYTE_KINDS };
alignas(32) constexpr auto SPACED_BYTES = [] {
  struct Bytes {
    alignas(32) unsigned char of[BYTE_KINDS][32] = {};
  } b;
  const unsigned char values[BYTE_KINDS] = {'0', 9, '.', '-', '+'};
  for (int k = 0; k < BYTE_KINDS; ++k)
    for (unsigned char &c : b.of[k]) c = values[k];
  return b;
}();

[[gnu::target("avx2,popcnt")]] inline __m256i spaced_bytes(int kind) {
  return _mm256_load_si256(
      reinterpret_cast<const __m256i *>(SPACED_BYTES.of[kind]));
}

// 10^-places for places from 0 to 15 as factor and divisor, each exact, so
// that m * times / over is m / 10^places correctly rounded.
constexpr double SPACED_POWERS[16] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                                      1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15};

[[gnu::target("avx2,popcnt")]] inline std::uint64_t space_mask_avx2(
    const unsigned char *p) {
  std::uint64_t space = 0;
  for (int i = 0; i < 2; ++i) {
    const __m256i x =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
    const __m256i t = _mm256_sub_epi8(x, _mm256_set1_epi8('\t'));  // \t to \r
    const __m256i s = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(4)), t),
        _mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')));
    space |= static_cast<std::uint64_t>(
                 static_cast<std::uint32_t>(_mm256_movemask_epi8(s)))
             << (32 * i);
  }
  return space;
}

// The 16 bytes at low and the 16 at high, as the two lanes of one register.
[[gnu::target("avx2,popcnt")]] inline __m256i window(const unsigned char *high,
                                                     const unsigned char *low) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(high),
                             reinterpret_cast<const __m128i *>(low));
}

// The float bits of the number of length bytes at q, [sign] digits [.
// digits], whose digits' value is m and of which places follow the point,
// when the double lane's quotient d would not do.
[[gnu::noinline]] inline std::uint32_t spaced_slow_bits(
    std::uint64_t m, int places, const unsigned char *q, int length) {
  const int sign = ((q[0] - '+') & 0xFD) == 0;
  return slow_value_bits(m, -places, q + sign, length - sign) |
         std::uint32_t{q[0] == '-'} << 31;
}

// Converts the numbers of length_a bytes at a and length_b at b, each
// followed by white space, into out[0] and out[1] when both are of the
// plain form, [sign] digits [. digits] in at most 15 bytes; false, with
// nothing stored, when either is not.
//
// Bit i of a 32-bit mask is byte i of a, bit 16 + i byte i of b. A number
// is plain when its bytes other than a leading sign and its lowest point
// are all digits, at least one, and it has no other point.
//
// The digits' values, right-aligned in 16 bytes, are summed by weights:
// pairs of bytes by 10 and 1, pairs of those by 100 and 1, and pairs of the
// four sums by 10^4 and 1: the high 8 digits and the low 8. Their value m,
// below 10^15, is exact in a double lane, and m / 10^places there is the
// correctly rounded quotient: it rounds to float as the exact value does
// unless it lies near a point halfway between two floats (exact.h's
// check), which goes to the exact path. It lies from 10^-14 to 10^15, or is
// 0: a normal float.
[[gnu::target("avx2,popcnt")]] inline bool spaced_pair(
    const unsigned char *a, int length_a, const unsigned char *b, int length_b,
    float *out) {
  if ((length_a | length_b) > 15) return false;
  const __m256i x = window(b, a);
  const __m256i t = _mm256_sub_epi8(x, spaced_bytes(BYTE_ZERO));
  const __m256i digit =
      _mm256_cmpeq_epi8(_mm256_min_epu8(t, spaced_bytes(BYTE_NINE)), t);
  const std::uint32_t digits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(digit));
  const std::uint32_t points = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, spaced_bytes(BYTE_POINT))));
  const std::uint32_t minus = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, spaced_bytes(BYTE_MINUS))));
  const std::uint32_t plus = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, spaced_bytes(BYTE_PLUS))));
  const std::uint32_t in = ((std::uint32_t{1} << length_a) - 1) |
                           ((std::uint32_t{1} << length_b) - 1) << 16;
  const std::uint32_t signs = (minus | plus) & 0x00010001;
  const std::uint32_t point = points & in;
  const std::uint32_t point_a = point & 0xFFFF, point_b = point >> 16;
  const std::uint32_t want = in & ~(point | signs);
  if ((digits & in) != want || (want & 0xFFFF) == 0 || (want >> 16) == 0 ||
      (point_a & (point_a - 1)) != 0 || (point_b & (point_b - 1)) != 0)
    return false;
  // From the point on, the bytes one further on; then the digits
  // right-aligned: the sign's byte and the point's are 0 by then.
  const int at_a = std::countr_zero(point_a | 0x10000);
  const int at_b = std::countr_zero(point_b | 0x10000);
  const int end_a = length_a - (point_a != 0);
  const int end_b = length_b - (point_b != 0);
  __m256i v = _mm256_and_si256(t, digit);
  v = _mm256_blendv_epi8(v, _mm256_srli_si256(v, 1),
                         window(SPACED_WINDOWS.point_blend + 16 - at_b,
                                SPACED_WINDOWS.point_blend + 16 - at_a));
  v = _mm256_shuffle_epi8(v, window(SPACED_WINDOWS.right_align + end_b,
                                    SPACED_WINDOWS.right_align + end_a));
  v = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x010A));   // 10, 1
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00010064));  // 100, 1
  v = _mm256_packus_epi32(v, v);
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00012710));  // 10^4, 1
  // high a, high b, low a, low b
  const __m256d halves = _mm256_cvtepi32_pd(_mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0))));
  const __m128d m = _mm_add_pd(
      _mm_mul_pd(_mm256_castpd256_pd128(halves), _mm_set1_pd(1e8)),
      _mm256_extractf128_pd(halves, 1));
  // Points at 16 (none) have no places.
  const int places_a = (end_a - at_a) & -(point_a != 0);
  const int places_b = (end_b - at_b) & -(point_b != 0);
  const __m128d d = _mm_div_pd(
      m, _mm_loadh_pd(_mm_load_sd(SPACED_POWERS + places_a),
                      SPACED_POWERS + places_b));
  const __m128i bits = _mm_castpd_si128(d);
  const __m128i low = _mm_and_si128(bits, _mm_set1_epi64x(0x1FFFFFFF));
  const __m128i halfway =
      _mm_and_si128(_mm_cmpgt_epi32(low, _mm_set1_epi64x(0x10000000 - 5)),
                    _mm_cmpgt_epi32(_mm_set1_epi64x(0x10000000 + 5), low));
  const int fails = _mm_movemask_pd(
      _mm_castsi128_pd(_mm_shuffle_epi32(halfway, 0xA0)));  // low words
  const __m128i sign_bits = _mm_insert_epi32(
      _mm_cvtsi32_si128(static_cast<int>(minus << 31)),
      static_cast<int>((minus >> 16) << 31), 1);
  const __m128i f =
      _mm_or_si128(_mm_castps_si128(_mm_cvtpd_ps(d)), sign_bits);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), f);
  if (fails != 0) [[unlikely]] {
    double both[2];
    _mm_storeu_pd(both, m);
    if (fails & 1)
      out[0] = std::bit_cast<float>(spaced_slow_bits(
          static_cast<std::uint64_t>(both[0]), places_a, a, length_a));
    if (fails & 2)
      out[1] = std::bit_cast<float>(spaced_slow_bits(
          static_cast<std::uint64_t>(both[1]), places_b, b, length_b));
  }
  return true;
}

// spaced_value out of the loop, whose registers it would take.
[[gnu::noinline]] inline bool spaced_single(const unsigned char *q, int length,
                                            float &out) {
  return spaced_value(q, length, out);
}

// scan_spaced in AVX2: the same numbers, the same stops, the same bits.
[[gnu::target("avx2,popcnt")]] inline int scan_spaced_avx2(
    const unsigned char *&at, const unsigned char *limit,
    const unsigned char *stop, float *values, int room) {
  const unsigned char *p = at;
  int n = 0;
  while (limit - p >= static_cast<std::ptrdiff_t>(MARGIN) && n < room) {
    const std::ptrdiff_t to_stop = stop - p;
    if (to_stop <= 0) break;
    const std::uint64_t space = space_mask_avx2(p);
    std::uint64_t starts = ~space & (space << 1 | 1);
    const bool cut = to_stop < 64;
    if (cut) starts &= (std::uint64_t{1} << to_stop) - 1;
    while (starts != 0) {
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
      const int length = std::countr_zero(after);
      const std::uint64_t rest = starts & (starts - 1);
      if (room - n >= 2) {
        const int j = std::countr_zero(rest | std::uint64_t{1} << 63);
        const std::uint64_t after_j = space >> j;
        // The last number of the 64 bytes is paired in the next 64 that
        // start with it.
        if ((rest == 0 || after_j == 0) && i > 0 && !cut) {
          p += i;
          goto next;
        }
        if (rest != 0 && after_j != 0 &&
            spaced_pair(p + i, length, p + j, std::countr_zero(after_j),
                        values + n)) {
          n += 2;
          starts = rest & (rest - 1);
          if (n == room) {
            at = p + j + std::countr_zero(after_j);
            return n;
          }
          continue;
        }
      }
      if (!spaced_single(p + i, length, values[n])) {
        at = p + i;
        return n;
      }
      if (++n == room) {
        at = p + i + length;
        return n;
      }
      starts = rest;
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
#endif

// Numbers between white space as scan_spaced takes them, in AVX2 where
// avx2 is set (the reader's path is AVX2).
inline int scan_spaced_as(bool avx2, const unsigned char *&at,
                          const unsigned char *limit,
                          const unsigned char *stop, float *values, int room) {
#if GRIDIMAGE_AVX2
  if (avx2) return scan_spaced_avx2(at, limit, stop, values, room);
#else
  (void)avx2;
#endif
  return scan_spaced(at, limit, stop, values, room);
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_SPACED_AVX2_H
