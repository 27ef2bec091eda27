// Numbers between white space in AVX2: in a build that has the AVX2 path
// (GRIDIMAGE_AVX2), run only where the reader's path is AVX2;
// scan_spaced_as chooses between this loop and scan_spaced. The same bits
// either way.
//
// Each 64 bytes are classified once into masks, a bit a byte, which check
// every number of the form [sign] digits [. digits] in at most 15 bytes and
// give its start, point and length by bit work; those numbers go four a
// step, each loaded as 16 bytes from its first into a 128-bit lane, its
// digits right-aligned and the point taken out by one shuffle chosen by its
// point and length, summed by byte weights and divided by a power of ten
// in double lanes. Numbers with an exponent go by spaced_pair, two a step
// in a loop of their own; any other number (a stray byte, a long one)
// goes singly, as in scan_spaced.
#ifndef GRIDIMAGE_TABLE_SPACED_AVX2_H
#define GRIDIMAGE_TABLE_SPACED_AVX2_H

#include "table/spaced.h"
#include "vector_paths.h"

#if GRIDIMAGE_AVX2
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/exact.h"
#include "table/words.h"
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
// before the digits. A sign at byte 0 is taken as a digit: the bytes less
// '0', saturated, make it 0. at[0][0] makes all 16 bytes 0.
constexpr auto SPACED_DIGITS = [] {
  struct Shuffles {
    alignas(16) unsigned char at[16][16][16] = {};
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

// At [point][length], for a number of no exponent whose point is at byte
// `point` of `length` (`length` when it has none): 10^places, as
// SPACED_PLACES_TABLE has it, each 16 bytes from the next, as SPACED_DIGITS'
// shuffles are.
constexpr auto SPACED_OVER = [] {
  struct Over {
    alignas(32) double at[16][16][2] = {};
  } o;
  for (int point = 0; point < 16; ++point)
    for (int length = point; length < 16; ++length)
      o.at[point][length][0] = SPACED_PLACES_TABLE.at[length - point];
  o.at[0][0][0] = 1;
  return o;
}();

// The masks of a 64-byte chunk's classes, a bit a byte: white space,
// digits, points and signs.
struct Spaced_classes {
  std::uint64_t space, digit, point, sign;
};

// The tables and bytes spaced_half classifies with, kept in memory as
// SPACED_BYTES is. White space is the byte `spaces` holds at the place of
// its low four bits (bytes of bit 7 look up 0): ' ' at 0, '\t' to '\r' at
// 9 to 13, 0 at the other places, which no byte of those low bits is; a
// sign the byte `signs` holds there, '+' at 11 and '-' at 13, 0x80 at the
// others, which no byte is that looks it up. A digit is a byte that
// `digit_shift` added makes above `digit_below` as a signed byte ('0' to
// '9' become 118 to 127, every other byte -128 to 117).
struct Spaced_class_bytes {
  alignas(32) unsigned char spaces[32];
  alignas(32) unsigned char signs[32];
  alignas(32) unsigned char digit_shift[32];
  alignas(32) unsigned char digit_below[32];
  alignas(32) unsigned char point[32];
};
constexpr auto SPACED_CLASS_BYTES = [] {
  Spaced_class_bytes b{};
  for (int t = 0; t < 32; ++t) {
    const int low = t & 15;
    b.spaces[t] = static_cast<unsigned char>(low == 0                ? ' '
                                             : low >= 9 && low <= 13 ? low
                                                                     : 0);
    b.signs[t] = static_cast<unsigned char>(low == 11   ? '+'
                                            : low == 13 ? '-'
                                                        : 0x80);
    b.digit_shift[t] = 0x80 - ('9' + 1);
    b.digit_below[t] = 0x80 - 11;
    b.point[t] = '.';
  }
  return b;
}();

// The four masks of the 32 bytes at p, as the low (high unset) or high 32
// bits of the chunk's.
template <bool high>
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline Spaced_classes spaced_half(
    const Spaced_class_bytes *c, const unsigned char *p) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i space =
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaced_bytes(c->spaces), x), x);
  const __m256i digit =
      _mm256_cmpgt_epi8(_mm256_add_epi8(x, spaced_bytes(c->digit_shift)),
                        spaced_bytes(c->digit_below));
  const __m256i sign =
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaced_bytes(c->signs), x), x);
  const __m256i point = _mm256_cmpeq_epi8(x, spaced_bytes(c->point));
  constexpr int shift = high ? 32 : 0;
  return {std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(space))}
              << shift,
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(digit))}
              << shift,
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(point))}
              << shift,
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(sign))}
              << shift};
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline Spaced_classes spaced_classes(
    const unsigned char *p) {
  const Spaced_class_bytes *c = &SPACED_CLASS_BYTES;
  asm("" : "+r"(c));  // read from memory, not kept on the stack
  const Spaced_classes low = spaced_half<false>(c, p);
  const Spaced_classes high = spaced_half<true>(c, p + 32);
  return {low.space | high.space, low.digit | high.digit,
          low.point | high.point, low.sign | high.sign};
}

// The bytes of the chunk that make the number they lie in not of the form
// [sign] digits [. digits] (one digit at least) in at most 15 bytes, the
// numbers starting at `starts`: a byte of none of the classes, a sign past
// a number's first byte, a second point (the carry of each point's sum
// through the bytes after it stops at the white space and leaves a 1 at a
// second point), the white space after a number of no digit (the carry
// from its start through bytes of no digit reaches it), and the first of
// 16 bytes of no white space.
inline std::uint64_t spaced_wrong(const Spaced_classes &c,
                                  std::uint64_t starts) {
  const std::uint64_t kept = c.space | c.digit;
  const std::uint64_t other = ~(kept | c.point | (c.sign & starts));
  const std::uint64_t twice = (c.point + ~c.space) & c.point;
  const std::uint64_t bare = ((starts & ~kept) + ~kept) & c.space;
  std::uint64_t run = ~c.space & ~c.space >> 1;
  run &= run >> 2;
  run &= run >> 4;
  return other | twice | bare | (run & run >> 8);
}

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
        const __m256i minus = _mm256_cmpeq_epi8(u, spaced_bytes(c->minus_less));
        // Byte 13 a sign or '0', bytes 14 and 15 digits.
        const __m256i ok = _mm256_blendv_epi8(
            _mm256_cmpeq_epi8(_mm256_min_epu8(u, spaced_bytes(c->nine)), u),
            _mm256_or_si256(
                _mm256_or_si256(
                    minus, _mm256_cmpeq_epi8(u, spaced_bytes(c->plus_less))),
                _mm256_cmpeq_epi8(u, _mm256_setzero_si256())),
            _mm256_setr_epi64x(0, 0xFF00000000000000 >> 16, 0,
                               0xFF00000000000000 >> 16));
        read = (static_cast<std::uint32_t>(_mm256_movemask_epi8(ok)) &
                0xE000E000u) == 0xE000E000u;
        // 10 d + d at word 7 of each lane, negative when byte 13 is '-'
        // (moved to the top of the word: the sign of `1 | that`).
        const __m256i value = _mm256_sign_epi16(
            _mm256_maddubs_epi16(
                u, _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0x010A, 0, 0, 0, 0, 0,
                                     0, 0, 0x010A)),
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
  // The checks of both lanes, one branch.
  if (!_mm256_testz_si256(bad, bad) ||
      (((early & 0xFFFF) == 0) | ((early >> 16) == 0) |
       (((points_a & (points_a - 1)) | (points_b & (points_b - 1))) != 0)))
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
  if ((static_cast<unsigned>(k_a + 22) > 44) |
      (static_cast<unsigned>(k_b + 22) > 44))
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

// spaced_value out of the loop, whose registers it would take.
[[gnu::noinline]] inline bool spaced_single(const unsigned char *q, int length,
                                            float &out) {
  return spaced_value(q, length, out);
}

// The numbers from `at` while the 64 bytes from each number taken hold an
// 'e' or an 'E' (the first 64 bytes always): two at a time by spaced_pair
// where both are of its form, else singly; the last of a chunk's numbers
// waits for the next 64, which start with it. As scan_spaced_avx2 for the
// rest: how many, and `at` moved past them.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::noinline]] inline int
spaced_exponents(const unsigned char *&at, const unsigned char *limit,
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
      if (n > 0 && !exponent_in_avx2(p)) goto done;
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
        if (!spaced_pair(p + i, length_i, p + j, length_j, out)) break;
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
    if (!spaced_single(single, length, values[n])) {
      at = single;
      return n;
    }
    ++n;
    p = single + length;  // white space
  }
done:
  at = p;
  return n;
}

// The most chunks of 64 bytes a pass takes, where none of them is cut by
// the stop or short of room, before its numbers go to the vector steps.
constexpr int SPACED_PASS = 16;

// The numbers waiting for a vector step, four at a time (a pass adds at
// most 32 a chunk to fewer than 4, and a last step takes up to three and
// some that make 0): each one's first byte and its form, (point * 16 +
// length) * 16, the place of its shuffle in SPACED_DIGITS and of its scale
// in SPACED_OVER.
constexpr std::size_t SPACED_BATCH = 32 * SPACED_PASS + 8;
struct Spaced_batch {
  const unsigned char *at[SPACED_BATCH];
  std::uint32_t form[SPACED_BATCH];
};

// For 4 - n from 0 to 3, at 4 - n: the mask of the first n of four lanes.
constexpr std::int32_t SPACED_FIRST[8] = {-1, -1, -1, -1, 0, 0, 0, 0};

// Numbers g to g + 3 of the batch as floats, into f; false when one lies
// near a point halfway between two floats, where the rounding of its
// double to float may not be the exact value's. The numbers a, b, c, d
// are loaded as the lanes a | c and b | d of two registers; their digits,
// right-aligned by their shuffles, are summed by byte weights: pairs of
// bytes by 10 and 1, pairs of those by 100 and 1, and pairs of the four
// sums by 10^4 and 1, the high 8 digits and the low 8. Their value m,
// below 10^15, is exact in a double lane, and m over 10^places there is
// correctly rounded: it rounds to float as the exact value does unless its
// 29 low bits lie within 8 of their middle (exact.h's check, a little
// wider). It lies from 10^-14 to 10^15, or is 0: a normal float.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline bool
spaced_four(const Spaced_batch &b, std::size_t g, __m128 &f) {
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not made again
  const unsigned char *const shuffles = SPACED_DIGITS.at[0][0];
  const unsigned char *const overs =
      reinterpret_cast<const unsigned char *>(SPACED_OVER.at);
  const std::size_t fa = b.form[g], fb = b.form[g + 1], fc = b.form[g + 2],
                    fd = b.form[g + 3];
  const auto over = [&](std::size_t f) {
    double v;
    std::memcpy(&v, overs + f, sizeof v);
    return v;
  };
  const __m256i x1 = window(b.at[g + 2], b.at[g]);
  const __m256i x2 = window(b.at[g + 3], b.at[g + 1]);
  const __m256i zero = spaced_bytes(c->zero);
  const __m256i tens = _mm256_set1_epi16(0x010A);          // 10, 1
  const __m256i hundreds = _mm256_set1_epi32(0x00010064);  // 100, 1
  const __m256i v1 = _mm256_madd_epi16(
      _mm256_maddubs_epi16(
          _mm256_shuffle_epi8(_mm256_subs_epu8(x1, zero),
                              window(shuffles + fc, shuffles + fa)),
          tens),
      hundreds);
  const __m256i v2 = _mm256_madd_epi16(
      _mm256_maddubs_epi16(
          _mm256_shuffle_epi8(_mm256_subs_epu8(x2, zero),
                              window(shuffles + fd, shuffles + fb)),
          tens),
      hundreds);
  // high a, low a, high b, low b | the same of c and d
  const __m256i w = _mm256_permutevar8x32_epi32(
      _mm256_madd_epi16(_mm256_packus_epi32(v1, v2),
                        _mm256_set1_epi32(0x00012710)),  // 10^4, 1
      _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  const __m256d m =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(w)),
                                  _mm256_set1_pd(1e8)),
                    _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)));
  const __m256d d =
      _mm256_div_pd(m, _mm256_setr_pd(over(fa), over(fb), over(fc), over(fd)));
  const __m256i near = _mm256_cmpeq_epi64(
      _mm256_and_si256(
          _mm256_add_epi64(_mm256_castpd_si256(d), _mm256_set1_epi64x(8)),
          _mm256_set1_epi64x(0x1FFFFFF0)),
      _mm256_set1_epi64x(0x10000000));
  if (!_mm256_testz_si256(near, near)) return false;
  // A '-' at byte 0 of each lane, to bit 63 of its double.
  const __m256i minus = spaced_bytes(c->minus);
  const __m256i signs =
      _mm256_slli_epi64(_mm256_unpacklo_epi64(_mm256_cmpeq_epi8(x1, minus),
                                              _mm256_cmpeq_epi8(x2, minus)),
                        63);
  f = _mm256_cvtpd_ps(_mm256_xor_pd(d, _mm256_castsi256_pd(signs)));
  return true;
}

// The numbers starting at the bits of taken, in the 64 bytes at p, into
// the batch from number count: how many it holds then. A number's length
// is the count of bytes to the first white space from its start, its point
// the count to the first point or white space.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline std::size_t
spaced_draw(Spaced_batch &batch, std::size_t count, const unsigned char *p,
            std::uint64_t taken, std::uint64_t space,
            std::uint64_t point_or_space) {
  for (; taken != 0; taken &= taken - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctzll(taken));
    const unsigned length = static_cast<unsigned>(__builtin_ctzll(space >> i));
    const unsigned point =
        static_cast<unsigned>(__builtin_ctzll(point_or_space >> i));
    batch.at[count] = p + i;
    batch.form[count] = (point * 16 + length) * 16;
    ++count;
  }
  return count;
}

// The numbers of the batch's first that the chunk at p (its classes c, its
// starts all) has of the form and that end in it: taken, those before the
// number of the first wrong byte; ended, all that end in it.
struct Spaced_taken {
  std::uint64_t taken, ended;
};
[[gnu::always_inline]] inline Spaced_taken spaced_taken(const Spaced_classes &c,
                                                        std::uint64_t all,
                                                        std::uint64_t starts) {
  const std::uint64_t space = c.space;
  // Those before the last white space end in the 64 bytes.
  const std::uint64_t ended =
      space == 0 ? 0 : starts & (~std::uint64_t{0} >> std::countl_zero(space));
  std::uint64_t taken = ended;
  if (const std::uint64_t wrong = spaced_wrong(c, all); wrong != 0) {
    // Those before the number of the first wrong byte.
    const int b = std::countr_zero(wrong);
    const int s = 63 - std::countl_zero(all & ((std::uint64_t{2} << b) - 1));
    taken &= (std::uint64_t{1} << s) - 1;
  }
  return {taken, ended};
}

// The count numbers of the batch from `at` one at a time, by spaced_value,
// into out: how many until one is not taken.
[[gnu::noinline]] inline int spaced_each(const unsigned char *const *at,
                                         int count, float *out) {
  for (int j = 0; j < count; ++j) {
    int length = 0;
    while (!is_space(at[j][length])) ++length;
    if (!spaced_value(at[j], length, out[j])) return j;
  }
  return count;
}

// scan_spaced in AVX2: the same numbers, the same stops, the same bits.
//
// Each 64 bytes are classified once, into masks (spaced_classes); the
// numbers that end in them and are of the form [sign] digits [. digits]
// in at most 15 bytes (spaced_wrong) have their start, length and point
// drawn from the masks by bit work, in one pass, into the batch, which
// goes four numbers a step (spaced_four). The first number that is not of
// that form goes, after those before it, by spaced_exponents when the 64
// bytes hold an 'e' or an 'E', else singly by spaced_value, and the 64
// bytes start again after what that took. A number that goes on past the
// 64 bytes starts the next. Where SPACED_PASS chunks lie before the stop
// and the end of the data and room is left for all their numbers, they go
// as one pass, their steps after the last: the checks of the stop and of
// room, the steps' constants and the batch's carry-over go once for some
// 40 numbers.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline int scan_spaced_avx2(
    const unsigned char *&at, const unsigned char *limit,
    const unsigned char *stop, float *values, int room) {
  Spaced_batch batch;  // set as numbers are drawn into it
  const unsigned char *p = at;
  const unsigned char *end = at;  // where the scan stops, when it does
  int done = 0;                   // numbers stored
  std::size_t count = 0;          // the batch's numbers
  for (;;) {
    const unsigned char *single = nullptr;  // a number not of the form
    int single_length = 0;
    bool last = false;  // the scan stops after these numbers
    const int n = done + static_cast<int>(count);
    const std::ptrdiff_t to_stop = stop - p;
    if (limit - p < static_cast<std::ptrdiff_t>(MARGIN) || n >= room ||
        to_stop <= 0) {
      last = true;
      end = p;
    } else if (const std::ptrdiff_t chunks = std::min(
                   {std::ptrdiff_t{SPACED_PASS}, to_stop >> 6,
                    ((limit - p - static_cast<std::ptrdiff_t>(MARGIN)) >> 6) + 1,
                    static_cast<std::ptrdiff_t>(room - n) >> 5});
               chunks > 0) {
      // Up to SPACED_PASS chunks, each from the number that goes on past
      // the one before (or the byte after it), as many as lie before the
      // stop, start MARGIN bytes before the end of the data and have room
      // for 32 numbers each: none is cut, nor short of room.
      for (std::ptrdiff_t k = 0; k < chunks; ++k) {
        const Spaced_classes c = spaced_classes(p);
        const std::uint64_t all = ~c.space & (c.space << 1 | 1);
        const Spaced_taken t = spaced_taken(c, all, all);
        count = spaced_draw(batch, count, p, t.taken, c.space,
                            c.point | c.space);
        if (const std::uint64_t left = t.ended & ~t.taken; left != 0) {
          const int i = std::countr_zero(left);
          single = p + i;
          single_length = std::countr_zero(c.space >> i);
          break;
        }
        if (const std::uint64_t open = all & ~t.ended; open != 0) {
          // A number that goes on past the 64 bytes.
          const int i = std::countr_zero(open);
          if (i == 0) {
            end = p;
            last = true;
            break;
          }
          p += i;
        } else {
          p += 64;
        }
      }
    } else {
      const Spaced_classes c = spaced_classes(p);
      const std::uint64_t space = c.space;
      const std::uint64_t all = ~space & (space << 1 | 1);
      std::uint64_t starts = all;
      const bool cut = to_stop < 64;
      if (cut) starts &= (std::uint64_t{1} << to_stop) - 1;
      // Those before the last white space end in the 64 bytes.
      const std::uint64_t ended =
          space == 0 ? 0
                     : starts & (~std::uint64_t{0} >> std::countl_zero(space));
      const std::uint64_t chosen =
          room - n < 32 ? lowest_bits(ended, room - n) : ended;
      std::uint64_t taken = chosen;  // for the batch
      if (const std::uint64_t wrong = spaced_wrong(c, all); wrong != 0) {
        // Those before the number of the first wrong byte.
        const int b = std::countr_zero(wrong);
        const int s =
            63 - std::countl_zero(all & ((std::uint64_t{2} << b) - 1));
        taken &= (std::uint64_t{1} << s) - 1;
      }
      const std::uint64_t left = chosen & ~taken;
      count = spaced_draw(batch, count, p, taken, space, c.point | space);
      if (left != 0) {
        const int i = std::countr_zero(left);
        single = p + i;
        single_length = std::countr_zero(space >> i);
      } else if (done + static_cast<int>(count) == room) {
        // Past the last number taken.
        const int h = 63 - std::countl_zero(chosen);
        end = p + h + std::countr_zero(space >> h);
        last = true;
      } else if (const std::uint64_t open = starts & ~ended; open != 0) {
        // A number that goes on past the 64 bytes.
        const int i = std::countr_zero(open);
        if (i == 0) {
          end = p;
          last = true;
        }
        p += i;
      } else if (cut) {
        end = stop;  // white space: the next number lies beyond it
        last = true;
      } else {
        p += 64;
      }
    }
    // Full steps, the rest waiting for the next chunk's numbers; before a
    // number not of the form and at the end every number, the last step
    // masked.
    const std::size_t g = count & ~std::size_t{3};
    {
      float *const out = values + done;
      for (std::size_t k = 0; k < g; k += 4) {
        __m128 f;
        if (!spaced_four(batch, k, f)) {
          const int got = spaced_each(batch.at + k, 4, out + k);
          if (got < 4) {
            at = batch.at[k + static_cast<std::size_t>(got)];
            return done + static_cast<int>(k) + got;
          }
        } else {
          _mm_storeu_ps(out + k, f);
        }
      }
      done += static_cast<int>(g);
    }
    const bool every = single != nullptr || last;
    if (!every) {
      std::memmove(batch.at, batch.at + g, 3 * sizeof batch.at[0]);
      std::memmove(batch.form, batch.form + g, 4 * sizeof batch.form[0]);
      count -= g;
      continue;
    }
    if (const int rest = static_cast<int>(count - g); rest != 0) {
      for (std::size_t k = count; k < g + 4; ++k) {  // 0
        batch.at[k] = batch.at[g];
        batch.form[k] = 0;
      }
      __m128 f;
      if (!spaced_four(batch, g, f)) {
        const int got = spaced_each(batch.at + g, rest, values + done);
        if (got < rest) {
          at = batch.at[g + static_cast<std::size_t>(got)];
          return done + got;
        }
      } else {
        _mm_maskstore_ps(values + done,
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                             SPACED_FIRST + 4 - rest)),
                         f);
      }
      done += rest;
    }
    count = 0;
    if (single != nullptr) {
      if (word_start(single)) {
        // NaN and infinity words, as many as come one after another.
        const unsigned char *q = single;
        const int got = scan_words(q, limit, stop, values + done, room - done);
        done += got;
        if (got == 0) {
          at = single;
          return done;
        }
        p = q;
      } else if (exponent_in_avx2(single)) {
        const unsigned char *q = single;
        const int got =
            spaced_exponents(q, limit, stop, values + done, room - done);
        done += got;
        if (got == 0) {
          at = q;
          return done;
        }
        p = q;
      } else {
        if (!spaced_single(single, single_length, values[done])) {
          at = single;
          return done;
        }
        ++done;
        p = single + single_length;  // white space
      }
    } else {
      at = end;
      return done;
    }
  }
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
