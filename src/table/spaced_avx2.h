// Numbers between white space in AVX2, two a step: in a build that has the
// AVX2 path (GRIDIMAGE_AVX2), run only where the reader's path is AVX2;
// scan_spaced_as chooses between this loop and scan_spaced. The same bits
// either way.
//
// Each number of a step is loaded as 16 bytes from its first, the two in
// the two 128-bit lanes of one register, and checked by its masks of
// digits, points and signs: [sign] digits [. digits], at most 15 bytes.
// One shuffle, chosen by each lane's point and length, takes the point out
// and right-aligns the digits (spaced_pair_fixed); they are summed by byte
// weights and divided by a power of ten in double lanes. Pairs
// with an exponent go by spaced_pair, in a loop of their own; any other
// number (a stray byte, a long one) goes singly, as in scan_spaced.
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
// Windows read at an offset: 16 bytes of `before` from 16 - length are
// 0xFF below byte `length`; 16 bytes of `right_align` from end shuffle
// bytes 0 to end - 1 to the top of 16, zeros before them.
constexpr auto SPACED_WINDOWS = [] {
  struct Windows {
    unsigned char before[32] = {};
    unsigned char right_align[32] = {};
  } w;
  for (int t = 0; t < 32; ++t) {
    w.before[t] = t < 16 ? 0xFF : 0;
    w.right_align[t] = static_cast<unsigned char>(t >= 16 ? t - 16 : 0x80);
  }
  return w;
}();

// The bytes spaced_pair compares with, each at every byte of 32, kept in
// memory (through a pointer the compiler does not follow): made in
// registers, they took three instructions each in every pair. Those less
// '0' are compared with bytes less '0'.
struct Spaced_bytes {
  alignas(32) unsigned char zero[32];
  alignas(32) unsigned char nine[32];
  alignas(32) unsigned char point[32];
  alignas(32) unsigned char minus[32];
  alignas(32) unsigned char plus[32];
  alignas(32) unsigned char minus_less[32];  // '-' - '0'
  alignas(32) unsigned char plus_less[32];   // '+' - '0'
  alignas(32) unsigned char tab[32];
  alignas(32) unsigned char four[32];
  alignas(32) unsigned char space[32];
  alignas(32) unsigned char lower[32];  // 0x20, which makes 'E' 'e'
  alignas(32) unsigned char e[32];
};
constexpr auto SPACED_BYTES = [] {
  Spaced_bytes b{};
  for (int t = 0; t < 32; ++t) {
    b.zero[t] = '0';
    b.nine[t] = 9;
    b.point[t] = '.';
    b.minus[t] = '-';
    b.plus[t] = '+';
    b.minus_less[t] = static_cast<unsigned char>('-' - '0');
    b.plus_less[t] = static_cast<unsigned char>('+' - '0');
    b.tab[t] = '\t';
    b.four[t] = 4;
    b.space[t] = ' ';
    b.lower[t] = 0x20;
    b.e[t] = 'e';
  }
  return b;
}();

// 10^k for k from 0 to 22, each exact.
constexpr double SPACED_POWERS[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// At the count of bytes from a number's point on (0 when it has none),
// 10^places: 1, 1, 10, 100, ...
constexpr auto SPACED_PLACES_TABLE = [] {
  struct Places {
    double at[17] = {};
  } p;
  for (int t = 0; t <= 16; ++t) p.at[t] = SPACED_POWERS[t > 0 ? t - 1 : 0];
  return p;
}();
constexpr const double *SPACED_PLACES = SPACED_PLACES_TABLE.at;

// For k from -22 to 22, at k + 22: 10^k as a product and a quotient, one
// of them 1.
constexpr auto SPACED_SCALES = [] {
  struct Scale {
    double times, over;
  };
  struct Scales {
    Scale at[45] = {};
  } s;
  for (int k = -22; k <= 22; ++k)
    s.at[k + 22] = {SPACED_POWERS[k > 0 ? k : 0],
                    SPACED_POWERS[k < 0 ? -k : 0]};
  return s;
}();

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i spaced_bytes(
    const unsigned char *at) {
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(at));
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline std::uint64_t space_mask_avx2(
    const unsigned char *p) {
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not kept on the stack
  std::uint64_t space = 0;
  for (int i = 0; i < 2; ++i) {
    const __m256i x =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
    const __m256i t = _mm256_sub_epi8(x, spaced_bytes(c->tab));  // \t to \r
    const __m256i s = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_min_epu8(t, spaced_bytes(c->four)), t),
        _mm256_cmpeq_epi8(x, spaced_bytes(c->space)));
    space |= static_cast<std::uint64_t>(
                 static_cast<std::uint32_t>(_mm256_movemask_epi8(s)))
             << (32 * i);
  }
  return space;
}

// The 16 bytes at low and the 16 at high, as the two lanes of one register.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i window(
    const unsigned char *high, const unsigned char *low) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(high),
                             reinterpret_cast<const __m128i *>(low));
}

// The shuffles that take the digits of a number of `length` bytes whose
// point is at byte `point` (`length` when it has none) out of its 16
// bytes, right-aligned, the point left out: at[point][length], zeros
// before the digits. A sign at byte 0 is taken as a digit, which the
// digits' own mask has made 0.
constexpr auto SPACED_DIGITS = [] {
  struct Shuffles {
    unsigned char at[16][16][16] = {};
  } d;
  for (int point = 0; point < 16; ++point)
    for (int length = point; length < 16; ++length) {
      int to = 15;
      for (int j = 0; j < 16; ++j) d.at[point][length][j] = 0x80;
      for (int from = length - 1; from >= 0; --from)
        if (from != point)
          d.at[point][length][to--] = static_cast<unsigned char>(from);
    }
  return d;
}();

// The values of the two 8-digit halves of each lane's 16 digits (each
// byte 0 to 9, the highest first), as doubles: the first lane's high half,
// the second's, the first's low half, the second's.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256d digit_halves(__m256i v) {
  v = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x010A));   // 10, 1
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00010064));  // 100, 1
  v = _mm256_packus_epi32(v, v);
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00012710));  // 10^4, 1
  return _mm256_cvtepi32_pd(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      v, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0))));
}

// Whether either double lane of d, a normal float's value, lies within 4
// of its 29 low bits' middle: on or beside a point halfway between two
// floats, where its rounding to float may not be the exact value's.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline bool near_halfway(__m128d d) {
  const __m128i low =
      _mm_and_si128(_mm_castpd_si128(d), _mm_set1_epi64x(0x1FFFFFFF));
  const __m128i halfway =
      _mm_and_si128(_mm_cmpgt_epi32(low, _mm_set1_epi64x(0x10000000 - 5)),
                    _mm_cmpgt_epi32(_mm_set1_epi64x(0x10000000 + 5), low));
  return _mm_movemask_pd(_mm_castsi128_pd(_mm_shuffle_epi32(halfway, 0xA0))) !=
         0;
}

// The pairs of numbers with no exponent, [sign] digits [. digits] in at
// most 15 bytes, into out[0] and out[1]; false when either is not of that
// form or lies near a point halfway between two floats. Each lane's
// digits are right-aligned, its point left out, by the shuffle of
// SPACED_DIGITS for its point and length; their value m (below 10^15) over
// 10^places is the correctly rounded quotient of one division.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline bool spaced_pair_fixed(
    const unsigned char *a, int length_a, const unsigned char *b, int length_b,
    float *out) {
  const __m256i x = window(b, a);
  const __m256i in = window(SPACED_WINDOWS.before + 16 - length_b,
                            SPACED_WINDOWS.before + 16 - length_a);
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not made again
  const __m256i t = _mm256_sub_epi8(x, spaced_bytes(c->zero));
  const __m256i digit = _mm256_and_si256(
      _mm256_cmpeq_epi8(_mm256_min_epu8(t, spaced_bytes(c->nine)), t), in);
  const __m256i point =
      _mm256_and_si256(_mm256_cmpeq_epi8(x, spaced_bytes(c->point)), in);
  const __m256i first = _mm256_setr_epi64x(0xFF, 0, 0xFF, 0);
  const __m256i minus =
      _mm256_and_si256(_mm256_cmpeq_epi8(x, spaced_bytes(c->minus)), first);
  const __m256i sign = _mm256_or_si256(
      minus,
      _mm256_and_si256(_mm256_cmpeq_epi8(x, spaced_bytes(c->plus)), first));
  // A byte of no digit, point or sign, or no digit in bytes 0 to 2.
  const __m256i early = _mm256_setr_epi64x(0xFFFFFF, 0, 0xFFFFFF, 0);
  const __m256i bad = _mm256_or_si256(
      _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(digit, point), sign),
                          in),
      _mm256_and_si256(_mm256_cmpeq_epi64(_mm256_and_si256(digit, early),
                                          _mm256_setzero_si256()),
                       early));
  const std::uint32_t points =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(point));
  const std::uint64_t points_a = points & 0xFFFF, points_b = points >> 16;
  if (!_mm256_testz_si256(bad, bad) ||
      ((points_a & (points_a - 1)) | (points_b & (points_b - 1))) != 0)
    return false;
  const std::size_t size_a = static_cast<unsigned>(length_a);
  const std::size_t size_b = static_cast<unsigned>(length_b);
  const std::size_t at_a =
      std::countr_zero(points_a | std::uint64_t{1} << size_a);
  const std::size_t at_b =
      std::countr_zero(points_b | std::uint64_t{1} << size_b);
  // m, at most 15 digits, over 10^places.
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_and_si256(t, digit),  // 0 but for the digits
      window(SPACED_DIGITS.at[at_b][size_b], SPACED_DIGITS.at[at_a][size_a]));
  // high a, high b, low a, low b
  const __m256d halves = digit_halves(v);
  const __m128d m =
      _mm_add_pd(_mm_mul_pd(_mm256_castpd256_pd128(halves), _mm_set1_pd(1e8)),
                 _mm256_extractf128_pd(halves, 1));
  const __m128d d =
      _mm_div_pd(m, _mm_loadh_pd(_mm_load_sd(SPACED_PLACES + (size_a - at_a)),
                                 SPACED_PLACES + (size_b - at_b)));
  if (near_halfway(d)) return false;
  const __m128d signs = _mm_castsi128_pd(_mm_slli_epi64(
      _mm256_castsi256_si128(_mm256_permute4x64_epi64(minus, 0x08)), 63));
  _mm_storel_pi(reinterpret_cast<__m64 *>(out),
                _mm_cvtpd_ps(_mm_xor_pd(d, signs)));
  return true;
}

// The exponent of the length bytes at s, from its 'e' or 'E' on: [sign]
// and 1 to 3 digits, into e; false when it is not of that form.
inline bool spaced_exponent(const unsigned char *s, int length, int &e) {
  const unsigned char *t = s + 1;
  const bool negative = *t == '-';
  const int signed_ = negative | (*t == '+');
  t += signed_;
  const int n = length - 1 - signed_;
  if (static_cast<unsigned>(n - 1) > 2) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned d = t[i] - 48u;  // '0'
    if (d > 9) return false;
    v = v * 10 + static_cast<int>(d);
  }
  e = negative ? -v : v;
  return true;
}

// Converts the numbers of length_a bytes at a and length_b at b, each
// followed by white space, into out[0] and out[1] when both are of the
// plain form, [sign] digits [. digits] [e [sign] 1 to 3 digits] in at most
// 15 bytes, their value m * 10^k for k from -22 to 22, and not near a
// point halfway between two floats; false, with out[0] and
// out[1] to be stored again, when either is not.
//
// Each number is a 128-bit lane; an exponent, found by the mask of 'e'
// and 'E', is read by spaced_exponent and the bytes before it are the
// number's digits (an exponent of a sign and two digits, as "%g" writes
// it, is read for both lanes at once from the bytes right-aligned). Their
// bytes must be digits, but for a sign at byte 0 and at most
// one point, and one of their first three bytes is a digit. The shuffle of
// SPACED_DIGITS for the lane's point and length right-aligns the digits in
// 16 bytes, the point left out; they are summed by weights: pairs of bytes by
// 10 and 1, pairs of those by 100 and 1, and pairs of the four sums by 10^4 and
// 1, the high 8 digits and the low 8. Their value m, below 10^15, is exact in a
// double lane, and m * 10^k (times 10^k, then over 10^-k, one of them 1) there
// is correctly rounded: it rounds to float as the exact value does unless it
// lies near a point halfway between two floats (exact.h's check): those go
// the plain way, to the exact path. It lies from 10^-22 to 10^37, or is 0:
// a normal float.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline bool spaced_pair(
    const unsigned char *a, int length_a, const unsigned char *b, int length_b,
    float *out) {
  if ((length_a | length_b) > 15) return false;
  const __m256i x = window(b, a);
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not made again
  const __m256i t = _mm256_sub_epi8(x, spaced_bytes(c->zero));
  int e_a = 0, e_b = 0;
  {
    const __m256i e = _mm256_cmpeq_epi8(
        _mm256_or_si256(x, spaced_bytes(c->lower)), spaced_bytes(c->e));
    // Those past a lane's length (of the numbers after it) may be set:
    // each lane's first at or below its length is what counts.
    const std::uint32_t es =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(e));
    if (es != 0) {
      const int at_a =
          __builtin_ctz((es & 0xFFFF) | std::uint32_t{1} << length_a);
      const int at_b = __builtin_ctz((es >> 16) | std::uint32_t{1} << length_b);
      const int bytes_a = length_a - at_a, bytes_b = length_b - at_b;
      bool read = false;
      if (((bytes_a | bytes_b) & ~4) == 0) {  // each 4 or 0
        // Less '0', 'e', a sign and two digits right-aligned: the sign at
        // byte 13 of a lane and the digits at 14 and 15; a lane with no
        // exponent is all 0, which reads as "e000".
        const __m256i u = _mm256_shuffle_epi8(
            t,
            window(SPACED_WINDOWS.right_align + (bytes_b != 0 ? length_b : 0),
                   SPACED_WINDOWS.right_align + (bytes_a != 0 ? length_a : 0)));
        const __m256i minus =
            _mm256_cmpeq_epi8(u, spaced_bytes(c->minus_less));
        // Byte 13 a sign or '0', bytes 14 and 15 digits.
        const __m256i ok = _mm256_blendv_epi8(
            _mm256_cmpeq_epi8(
                _mm256_min_epu8(u, spaced_bytes(c->nine)), u),
            _mm256_or_si256(
                _mm256_or_si256(minus,
                                _mm256_cmpeq_epi8(
                                    u, spaced_bytes(c->plus_less))),
                _mm256_cmpeq_epi8(u, _mm256_setzero_si256())),
            _mm256_setr_epi64x(0, 0xFF00000000000000 >> 16, 0,
                               0xFF00000000000000 >> 16));
        read = (static_cast<std::uint32_t>(_mm256_movemask_epi8(ok)) &
                0xE000E000u) == 0xE000E000u;
        // 10 d + d at word 7 of each lane, negative when byte 13 is '-'
        // (moved to the top of the word: the sign of `1 | that`).
        const __m256i value = _mm256_sign_epi16(
            _mm256_maddubs_epi16(
                u, _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0x010A, 0, 0, 0, 0,
                                     0, 0, 0, 0x010A)),
            _mm256_or_si256(_mm256_bslli_epi128(minus, 2),
                            _mm256_set1_epi16(1)));
        e_a = static_cast<std::int16_t>(_mm256_extract_epi16(value, 7));
        e_b = static_cast<std::int16_t>(_mm256_extract_epi16(value, 15));
      }
      if (!read &&
          ((bytes_a != 0 && !spaced_exponent(a + at_a, bytes_a, e_a)) ||
           (bytes_b != 0 && !spaced_exponent(b + at_b, bytes_b, e_b))))
        return false;
      length_a = at_a;  // the digits before the exponent
      length_b = at_b;
    }
  }
  const __m256i in = window(SPACED_WINDOWS.before + 16 - length_b,
                            SPACED_WINDOWS.before + 16 - length_a);
  const __m256i digit =
      _mm256_cmpeq_epi8(_mm256_min_epu8(t, spaced_bytes(c->nine)), t);
  const __m256i point =
      _mm256_and_si256(_mm256_cmpeq_epi8(x, spaced_bytes(c->point)), in);
  const __m256i first =
      _mm256_setr_epi64x(0xFF, 0, 0xFF, 0);  // byte 0 of each lane
  const __m256i minus =
      _mm256_and_si256(_mm256_cmpeq_epi8(x, spaced_bytes(c->minus)), first);
  const __m256i sign = _mm256_or_si256(
      minus,
      _mm256_and_si256(_mm256_cmpeq_epi8(x, spaced_bytes(c->plus)), first));
  const __m256i bad = _mm256_andnot_si256(
      _mm256_or_si256(_mm256_or_si256(digit, point), sign), in);
  const __m256i early_digit =
      _mm256_and_si256(_mm256_and_si256(digit, in),
                       _mm256_setr_epi64x(0xFFFFFF, 0, 0xFFFFFF, 0));
  const std::uint32_t early =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(early_digit));
  const std::uint32_t points =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(point));
  const std::uint64_t points_a = points & 0xFFFF, points_b = points >> 16;
  if (!_mm256_testz_si256(bad, bad) || (early & 0xFFFF) == 0 ||
      (early >> 16) == 0 ||
      ((points_a & (points_a - 1)) | (points_b & (points_b - 1))) != 0)
    return false;
  const std::size_t size_a = static_cast<unsigned>(length_a);
  const std::size_t size_b = static_cast<unsigned>(length_b);
  const std::size_t at_a =
      std::countr_zero(points_a | std::uint64_t{1} << size_a);
  const std::size_t at_b =
      std::countr_zero(points_b | std::uint64_t{1} << size_b);
  // Bytes from the point on: the places and the point, or none.
  const int tail_a = static_cast<int>(size_a - at_a);
  const int tail_b = static_cast<int>(size_b - at_b);
  const int point_a = tail_a != 0, point_b = tail_b != 0;
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_and_si256(t, digit),  // sign and point bytes 0
      window(SPACED_DIGITS.at[at_b][size_b], SPACED_DIGITS.at[at_a][size_a]));
  // high a, high b, low a, low b
  const __m256d halves = digit_halves(v);
  const __m128d m =
      _mm_add_pd(_mm_mul_pd(_mm256_castpd256_pd128(halves), _mm_set1_pd(1e8)),
                 _mm256_extractf128_pd(halves, 1));
  const int k_a = e_a - (tail_a - point_a), k_b = e_b - (tail_b - point_b);
  if (static_cast<unsigned>(k_a + 22) > 44 ||
      static_cast<unsigned>(k_b + 22) > 44)
    return false;
  const auto &scale_a = SPACED_SCALES.at[k_a + 22];
  const auto &scale_b = SPACED_SCALES.at[k_b + 22];
  const __m128d times =
      _mm_loadh_pd(_mm_load_sd(&scale_a.times), &scale_b.times);
  const __m128d over = _mm_loadh_pd(_mm_load_sd(&scale_a.over), &scale_b.over);
  const __m128d d = _mm_div_pd(_mm_mul_pd(m, times), over);
  if (near_halfway(d)) return false;  // each goes the plain way
  // The signs, from byte 0 of each lane to bit 63 of each double.
  const __m128d signs = _mm_castsi128_pd(_mm_slli_epi64(
      _mm256_castsi256_si128(_mm256_permute4x64_epi64(minus, 0x08)), 63));
  _mm_storel_pi(reinterpret_cast<__m64 *>(out),
                _mm_cvtpd_ps(_mm_xor_pd(d, signs)));
  return true;
}

// Whether the 64 bytes at p hold an 'e' or an 'E'.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline bool exponent_in_avx2(
    const unsigned char *p) {
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not kept on the stack
  const __m256i lower = spaced_bytes(c->lower);
  const __m256i e = spaced_bytes(c->e);
  const __m256i x = _mm256_or_si256(
      _mm256_cmpeq_epi8(
          _mm256_or_si256(
              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), lower),
          e),
      _mm256_cmpeq_epi8(
          _mm256_or_si256(
              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)),
              lower),
          e));
  return !_mm256_testz_si256(x, x);
}

// The numbers scan_spaced_avx2 takes and a pair's plain forms do not take,
// from single (of length bytes, whole in the 64 bytes from it) on, into
// values (room for room): how many (0 when single is not plain), and the
// place after the last.
struct Spaced_taken {
  int count;
  const unsigned char *end;
};
template <bool exponents>
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline int spaced_loop(
    const unsigned char *&at, const unsigned char *limit,
    const unsigned char *stop, float *values, int room);

[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::noinline]] inline Spaced_taken
spaced_rest(const unsigned char *single, int length, const unsigned char *limit,
            const unsigned char *stop, float *values, int room) {
  const unsigned char *p = single;
  if (const int got = spaced_loop<true>(p, limit, stop, values, room); got != 0)
    return {got, p};
  return {spaced_value(single, length, values[0]) ? 1 : 0, single + length};
}

// spaced_value out of the loop, whose registers it would take.
[[gnu::noinline]] inline bool spaced_single(const unsigned char *q, int length,
                                            float &out) {
  return spaced_value(q, length, out);
}

// scan_spaced in AVX2: the same numbers, the same stops, the same bits.
// The numbers that end in the 64 bytes go two at a time; the last of them
// alone waits for the next 64, which start with it. The loop over the 64
// bytes and their pairs makes no calls, so that its constants stay in
// registers; a pair that is not of the plain forms leaves it, for
// spaced_rest, and the 64 bytes start again after what that took.
//
// With exponents set (spaced_rest's loop) the pairs go by
// spaced_pair, which takes exponents too, a number that is not of a
// pair's form is taken singly, and the loop ends at 64 bytes with no 'e'
// or 'E' after its first, which the plain loop takes faster.
template <bool exponents>
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline int spaced_loop(
    const unsigned char *&at, const unsigned char *limit,
    const unsigned char *stop, float *values, int room) {
  const unsigned char *p = at;
  int n = 0;
  for (;;) {
    const unsigned char *single;  // a number to take singly
    int length;                   // its bytes
    for (;;) {
      if (limit - p < static_cast<std::ptrdiff_t>(MARGIN) || n >= room)
        goto done;
      const std::ptrdiff_t to_stop = stop - p;
      if (to_stop <= 0) goto done;
      if (exponents && n > 0 && !exponent_in_avx2(p)) goto done;
      const std::uint64_t space = space_mask_avx2(p);
      std::uint64_t starts = ~space & (space << 1 | 1);
      const bool cut = to_stop < 64;
      if (cut) starts &= (std::uint64_t{1} << to_stop) - 1;
      // Those before the last white space end in the 64 bytes.
      const std::uint64_t ended =
          space == 0 ? 0
                     : starts & (~std::uint64_t{0} >> std::countl_zero(space));
      const std::uint64_t chosen =
          room - n < 32 ? lowest_bits(ended, room - n) : ended;
      std::uint64_t whole = chosen;
      float *out = values + n;
      while ((whole & (whole - 1)) != 0) {
        const int i = __builtin_ctzll(whole);
        const std::uint64_t rest = whole & (whole - 1);
        const int j = __builtin_ctzll(rest);
        const int length_i = __builtin_ctzll(space >> i);
        const int length_j = __builtin_ctzll(space >> j);
        if (exponents
                ? !spaced_pair(p + i, length_i, p + j, length_j, out)
                : (length_i | length_j) > 15 ||
                      !spaced_pair_fixed(p + i, length_i, p + j, length_j, out))
          break;
        out += 2;
        whole = rest & (rest - 1);
      }
      n = static_cast<int>(out - values);
      if (whole != 0) {
        const int i = __builtin_ctzll(whole);
        if ((whole & (whole - 1)) == 0 && i > 0 && !cut && room - n >= 2) {
          p += i;
          continue;
        }
        single = p + i;
        length = __builtin_ctzll(space >> i);
        break;
      }
      if (n == room) {  // past the last number taken
        const int h = 63 - std::countl_zero(chosen);
        at = p + h + std::countr_zero(space >> h);
        return n;
      }
      if (const std::uint64_t open = starts & ~ended; open != 0) {
        // A number that goes on past the 64 bytes.
        const int i = std::countr_zero(open);
        if (i == 0) goto done;
        p += i;
        continue;
      }
      if (cut) {
        p = stop;  // white space: the next number lies beyond it
        goto done;
      }
      p += 64;
    }
    if (exponents) {
      if (!spaced_single(single, length, values[n])) {
        at = single;
        return n;
      }
      ++n;
      p = single + length;  // white space
    } else {
      const Spaced_taken got =
          spaced_rest(single, length, limit, stop, values + n, room - n);
      if (got.count == 0) {
        at = single;
        return n;
      }
      n += got.count;
      p = got.end;
    }
  }
done:
  at = p;
  return n;
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline int scan_spaced_avx2(
    const unsigned char *&at, const unsigned char *limit,
    const unsigned char *stop, float *values, int room) {
  return spaced_loop<false>(at, limit, stop, values, room);
}
#endif

// Numbers between white space as scan_spaced takes them, in AVX2 where
// avx2 is set (the reader's path is AVX2).
inline int scan_spaced_as(bool avx2, const unsigned char *&at,
                          const unsigned char *limit, const unsigned char *stop,
                          float *values, int room) {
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
