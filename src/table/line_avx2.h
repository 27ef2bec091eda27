// The AVX2 kernels for learnt lines: in a build that has the AVX2 path
// (GRIDIMAGE_AVX2), run only where the reader's path is AVX2. Which loop
// converts a line is chosen in table/lines.h.
#ifndef GRIDIMAGE_TABLE_LINE_AVX2_H
#define GRIDIMAGE_TABLE_LINE_AVX2_H

#include "vector_paths.h"

#if GRIDIMAGE_AVX2
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "table/classes.h"
#include "table/exact.h"
#include "table/layout.h"
#include "table/line.h"

namespace gridimage_table {
namespace {

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i load32(
    const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Where one shuffle puts the bytes of a number of layout l, loaded as 16
// bytes from `offset` bytes before it: its digits, most significant first
// and ending at byte 7, and its exponent's tens, ones and sign at the bytes
// of `exponent`; from[i] is the byte gathered to byte i (0x80, a zero byte,
// where nothing is) and zero[i] what is taken off it ('0', '+' or 0).
struct Gather_places {
  int tens, ones, sign;
};

inline void layout_gather(const Layout &l, int offset, Gather_places exponent,
                          unsigned char *from, unsigned char *zero) {
  std::memset(from, 0x80, 16);
  std::memset(zero, 0, 16);
  const int exponent_digits =
      l.exponent == E_DD || l.exponent == E_SIGN_DD ? 2 : 1;
  const bool exponent_sign = l.exponent == E_SIGN_D || l.exponent == E_SIGN_DD;
  const int exponent_bytes =
      l.exponent == NO_EXPONENT ? 0 : 1 + exponent_sign + exponent_digits;
  const auto take = [&](int to, int at, unsigned char taken_off) {
    from[to] = static_cast<unsigned char>(at + offset);
    zero[to] = taken_off;
  };
  int to = 8 - l.digits;
  for (int i = 0; i < l.length - exponent_bytes; ++i)
    if (l.width[i] == 9) take(to++, i, '0');
  if (l.exponent != NO_EXPONENT) {
    if (exponent_digits == 2) take(exponent.tens, l.length - 2, '0');
    take(exponent.ones, l.length - 1, '0');
    if (exponent_sign) take(exponent.sign, l.length - exponent_digits - 1, '+');
  }
}

// How the numbers of a learnt line go through the AVX2 loop: each one
// loaded as 16 bytes from its sign's byte, and gathered by one shuffle into
// its digits, most significant first and ending at byte 7, its exponent's
// two digits at bytes 8 and 9, its exponent's sign at byte 10 and its own
// sign at byte 12; then '0', '+' and ' ' are taken off, leaving digits, and
// 0 or 2 and 0 or 13 for the signs. Bytes with nothing to take are zero.
struct Avx2_gather {
  alignas(16) unsigned char from[16];  // 1 + the byte's place after the sign
  alignas(16) unsigned char zero[16];
  // The sign bytes' places, a last group of four given twice: the loop
  // takes eight at a time.
  int sign[LINE_NUMBERS + 4];
};

// Sets gather up for line; false when its numbers do not suit the loop:
// each must have its sign's byte just before it and fit in 16 bytes.
inline bool avx2_gather_for(const Learnt_line &line, Avx2_gather &gather) {
  const Layout &l = line.layout;
  if (l.length > 15 || l.digits > 7) return false;
  for (int g = 0; g < line.numbers; ++g)
    if (line.sign[g] != line.body[g] - 1) return false;
  layout_gather(l, 1, {8, 9, 10}, gather.from, gather.zero);
  gather.from[12] = 0;  // the number's sign, less ' '
  gather.zero[12] = ' ';
  std::memcpy(gather.sign, line.sign, sizeof line.sign);
  if (line.numbers % 8 == 4)
    for (int j = 0; j < 4; ++j)
      gather.sign[line.numbers + j] = line.sign[line.numbers - 4 + j];
  return true;
}

// What the AVX2 loop keeps at hand for one learnt line: the gather, and the
// weights that make the gathered bytes values. "-1.234e-05" gathers to 0 0
// 0 0 1 2 3 4 | 0 5 | 2 0 | 13 0 0 0; tens weigh pairs of bytes into 0 0 12
// 34 5 128 13 0, hundreds pairs of those into 0 1234 133 3328, and groups
// (after two numbers are packed side by side) into 1234 and 3461: the
// digits' value, and the exponent 5 with its sign in bit 7 and the
// number's in bit 8.
struct Avx2_weights {
  __m256i gather, zero, tens, hundreds, groups, order;
  __m256 below, above;
  __m256i places;
};

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline Avx2_weights avx2_weights_for(
    const Learnt_line &line, const Avx2_gather &gather) {
  Avx2_weights w;
  w.gather = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i *>(gather.from)));
  w.zero = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i *>(gather.zero)));
  w.tens = _mm256_setr_epi8(                                 //
      10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 64, 0, 1, 0, 0, 0,  //
      10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 64, 0, 1, 0, 0, 0);
  w.hundreds = _mm256_setr_epi16(100, 1, 100, 1, 1, 1, 256, 0,  //
                                 100, 1, 100, 1, 1, 1, 256, 0);
  w.groups = _mm256_setr_epi16(10000, 1, 1, 1, 10000, 1, 1, 1,  //
                               10000, 1, 1, 1, 10000, 1, 1, 1);
  w.order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  w.below = _mm256_setr_ps(1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f);
  w.above = _mm256_setr_ps(1e8f, 1e9f, 1e10f, 1, 1, 1, 1, 1);
  w.places = _mm256_set1_epi32(line.layout.places);
  return w;
}

// Two numbers, with their sign bytes at a and b, gathered and weighed:
// pairs of digits by 10, then pairs of those by 100. Dwords of the first
// four digits' value, the last four's, the exponent plus 128 when it is
// negative, and 3328 (13 * 256) when the number is negative; for a in the
// low half, b in the high.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i avx2_two(
    const unsigned char *a, const unsigned char *b, const Avx2_weights &w) {
  const __m256i x = _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), 1);
  const __m256i y = _mm256_sub_epi8(_mm256_shuffle_epi8(x, w.gather), w.zero);
  return _mm256_madd_epi16(_mm256_maddubs_epi16(y, w.tens), w.hundreds);
}

// Tells whether the line at s is the learnt line, 32 bytes at a time: each
// byte as one[] or other[] has it, or a digit where one[] has '0'.
template <int chunks>
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline bool avx2_matches(
    const unsigned char *s, const Learnt_line &line) {
  constexpr int last = 32 * (chunks - 1);
  const auto ok = [&](int k) __attribute__((target(GRIDIMAGE_AVX2_TARGET))) {
    const __m256i x = load32(s + k);
    const __m256i d = _mm256_sub_epi8(x, load32(line.one + k));
    return _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_min_epu8(d, load32(line.span + k)), d),
        _mm256_cmpeq_epi8(x, load32(line.other + k)));
  };
  __m256i all = _mm256_set1_epi8(-1);
  for (int k = 0; k < last; k += 32) all = _mm256_and_si256(all, ok(k));
  const std::uint32_t in_last =
      line.length - last == 32 ? ~std::uint32_t{0}
                               : (std::uint32_t{1} << (line.length - last)) - 1;
  const std::uint32_t passed =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(all)) &
      (static_cast<std::uint32_t>(_mm256_movemask_epi8(ok(last))) | ~in_last);
  return passed == ~std::uint32_t{0};
}

// The eight numbers at s + o[0] to s + o[7] (sign bytes) the way single
// numbers go when one needs a power of ten beyond the exact floats.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::noinline]] inline void
avx2_slow_values(const unsigned char *s, const int *o, int length, int count,
                 __m256i digits, __m256i power, __m256i negative, float *out) {
  alignas(32) std::int32_t d[8], e[8], n[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(d), digits);
  _mm256_store_si256(reinterpret_cast<__m256i *>(e), power);
  _mm256_store_si256(reinterpret_cast<__m256i *>(n), negative);
  for (int j = 0; j < count; ++j) {
    const std::uint32_t bits = slow_value_bits(static_cast<std::uint64_t>(d[j]),
                                               e[j], s + o[j] + 1, length) |
                               (static_cast<std::uint32_t>(n[j]) & 0x80000000u);
    std::memcpy(out + j, &bits, sizeof bits);
  }
}

// Converts the numbers of the line at s with sign bytes at o[0] to o[7]
// into out, count (8 or 4) of them. The gathered sums of four numbers at a
// time become their digits' value, below 2^24 and so an exact float, and
// the power of ten it is taken to; then, as for single numbers, one
// correctly rounded product with or quotient by an exact power of ten.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline void
avx2_group(const unsigned char *s, const int *o, const Avx2_weights &w,
           int length, int count, float *out) {
  const __m256i low =
      _mm256_madd_epi16(_mm256_packs_epi32(avx2_two(s + o[0], s + o[1], w),
                                           avx2_two(s + o[2], s + o[3], w)),
                        w.groups);
  const __m256i high =
      _mm256_madd_epi16(_mm256_packs_epi32(avx2_two(s + o[4], s + o[5], w),
                                           avx2_two(s + o[6], s + o[7], w)),
                        w.groups);
  // Digits' value, and exponent with the signs, in the order 0, 2, 4, 6,
  // 1, 3, 5, 7.
  const __m256i m = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high),
                        _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i raw = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high),
                        _MM_SHUFFLE(3, 1, 3, 1)));
  // Bits 0 to 6 the exponent, bit 7 its sign, bit 8 the number's.
  const __m256i power = _mm256_sub_epi32(
      _mm256_sign_epi32(_mm256_and_si256(raw, _mm256_set1_epi32(127)),
                        _mm256_slli_epi32(raw, 24)),
      w.places);
  const __m256i size = _mm256_abs_epi32(power);
  const __m256i negative = _mm256_and_si256(_mm256_slli_epi32(raw, 23),
                                            _mm256_set1_epi32(INT32_MIN));
  if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(
          size, _mm256_set1_epi32(EXACT_FLOAT_POWER))) != 0) {
    avx2_slow_values(s, o, length, count,
                     _mm256_permutevar8x32_epi32(m, w.order),
                     _mm256_permutevar8x32_epi32(power, w.order),
                     _mm256_permutevar8x32_epi32(negative, w.order), out);
    return;
  }
  const __m256 scale = _mm256_blendv_ps(
      _mm256_permutevar8x32_ps(w.below, size),
      _mm256_permutevar8x32_ps(w.above, size),
      _mm256_castsi256_ps(_mm256_slli_epi32(size, 28)));  // from 8 on
  const __m256 digits = _mm256_cvtepi32_ps(m);
  const __m256 v = _mm256_blendv_ps(
      _mm256_mul_ps(digits, scale), _mm256_div_ps(digits, scale),
      _mm256_castsi256_ps(power));  // divided when the power is negative
  const __m256 result = _mm256_permutevar8x32_ps(
      _mm256_or_ps(v, _mm256_castsi256_ps(negative)), w.order);
  if (count == 8)
    _mm256_storeu_ps(out, result);
  else
    _mm_storeu_ps(out, _mm256_castps256_ps128(result));
}

// A learnt line and its gather, side by side: what the AVX2 loop reads.
struct Avx2_line {
  Learnt_line line;
  Avx2_gather gather;
};

// As scan_lines, for a line of the given number of 32-byte chunks whose
// numbers suit the AVX2 loop. Each line's values go straight to values,
// once the whole line has passed its check.
template <int chunks>
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] int scan_avx2(const unsigned char *&s,
                                                     const unsigned char *limit,
                                                     float *values, int room,
                                                     const Avx2_line &lines) {
  // One reference to the line and its gather, which lie side by side,
  // leaves the loop a register more.
  const Learnt_line &line = lines.line;
  const Avx2_weights w = avx2_weights_for(line, lines.gather);
  const int numbers = line.numbers, length = line.layout.length;
  int n = 0;
  while (room - n >= numbers &&
         limit - s >= line.length + static_cast<std::ptrdiff_t>(MARGIN) &&
         avx2_matches<chunks>(s, line)) {
    for (int g = 0; g < numbers; g += 8)
      avx2_group(s, lines.gather.sign + g, w, length, numbers - g >= 8 ? 8 : 4,
                 values + n + g);
    n += numbers;
    s += line.length;
  }
  return n;
}

using Avx2_scan = int (*)(const unsigned char *&, const unsigned char *,
                          float *, int, const Avx2_line &);

template <int... c>
constexpr std::array<Avx2_scan, sizeof...(c)> make_avx2_scans(
    std::integer_sequence<int, c...>) {
  return {&scan_avx2<c + 1>...};
}

// The AVX2 loop for each count of chunks a line may have.
constexpr auto AVX2_SCANS =
    make_avx2_scans(std::make_integer_sequence<int, LINE_BYTES / 32>{});

}  // namespace
}  // namespace gridimage_table
#endif  // GRIDIMAGE_AVX2

#endif  // GRIDIMAGE_TABLE_LINE_AVX2_H
