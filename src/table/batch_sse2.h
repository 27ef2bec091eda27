// Four numbers of one learnt layout converted at once with SSE2.
#ifndef GRIDIMAGE_TABLE_BATCH_SSE2_H
#define GRIDIMAGE_TABLE_BATCH_SSE2_H

#include <array>
#include <cstdint>
#include <cstring>

#include "table/layout.h"

namespace gridimage_table {
namespace {

#if defined(__SSE2__)
// Four numbers of one layout at once. Each number's first 8 bytes and the
// last 4 of its exponent go into a vector of bytes; less their digit zeros,
// weighted sums of neighbours (two, then four, then eight bytes) leave its
// digits' value and its exponent, 100 more when negative. The weights are
// powers of ten that skip the point, so each partial sum stays in 16 bits.
struct Batch {
  bool usable = false;  // at most 7 digits, 4 bytes or more
  __m128i zeros, pairs_low, pairs_high, quads, halves;
  int float_at = 0;  // as in Fast
};

constexpr std::int16_t power10(int e) {
  std::int16_t p = 1;
  for (int i = 0; i < e; ++i) p = static_cast<std::int16_t>(p * 10);
  return p;
}

// The weights for the layout l.
Batch batch_for(const Layout &l) {
  Batch b;
  if (l.digits > 7 || l.length < 4) return b;
  b.usable = true;
  b.float_at = FLOAT_POWER - l.places;
  unsigned char zero[16] = {};
  std::int16_t pairs[16] = {}, quads[8] = {}, halves[8] = {};
  // The power of ten of each digit's place before the exponent, or -1.
  int place[8];
  int rank = l.digits;
  for (int k = 0; k < 8; ++k) {
    const bool digit = k < l.length && l.width[k] == 9 && rank > 0;
    place[k] = digit ? --rank : -1;
    if (digit) zero[k] = '0';
  }
  // The lowest place in each pair and each group of four.
  int pair_low[4], quad_low[2] = {-1, -1};
  for (int j = 0; j < 4; ++j) {
    const int x = place[2 * j], y = place[2 * j + 1];
    pair_low[j] = y >= 0 ? y : x;
    pairs[2 * j] = x >= 0 ? power10(x - pair_low[j]) : 0;
    pairs[2 * j + 1] = y >= 0 ? power10(y - pair_low[j]) : 0;
  }
  for (int i = 0; i < 2; ++i) {
    const int x = pair_low[2 * i], y = pair_low[2 * i + 1];
    quad_low[i] = y >= 0 ? y : x;
    quads[2 * i] = x >= 0 ? power10(x - quad_low[i]) : 0;
    quads[2 * i + 1] = y >= 0 ? power10(y - quad_low[i]) : 0;
  }
  // The exponent's last 4 bytes: [e, sign, digit, digit], [x, e, sign,
  // digit], [x, e, digit, digit] or [x, x, e, digit]; a sign less '+' is 0
  // or 2, and counts 50.
  switch (l.exponent) {
    case E_SIGN_DD:
      pairs[9] = 50, pairs[10] = 10, pairs[11] = 1, quads[4] = quads[5] = 1;
      zero[9] = '+', zero[10] = zero[11] = '0';
      break;
    case E_SIGN_D:
      pairs[10] = 50, pairs[11] = 1, quads[5] = 1;
      zero[10] = '+', zero[11] = '0';
      break;
    case E_DD:
      pairs[10] = 10, pairs[11] = 1, quads[5] = 1;
      zero[10] = zero[11] = '0';
      break;
    case E_D:
      pairs[11] = 1, quads[5] = 1;
      zero[11] = '0';
      break;
    default:
      break;
  }
  for (int i = 0; i < 2; ++i) {
    halves[i] = halves[4 + i] = quad_low[i] >= 0 ? power10(quad_low[i]) : 0;
    halves[2 + i] = halves[6 + i] = i == 0 ? 1 : 0;
  }
  b.zeros = _mm_loadu_si128(reinterpret_cast<const __m128i *>(zero));
  b.pairs_low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs));
  b.pairs_high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + 8));
  b.quads = _mm_loadu_si128(reinterpret_cast<const __m128i *>(quads));
  b.halves = _mm_loadu_si128(reinterpret_cast<const __m128i *>(halves));
  return b;
}

// The value of the digits and the exponent of the number at q, of length
// bytes, in dwords 0 and 1 of the result... after halves; here the four
// partial sums.
inline __m128i batch_sums(const unsigned char *q, int length, const Batch &b) {
  std::uint32_t tail;
  std::memcpy(&tail, q + length - 4, sizeof tail);
  const __m128i v = _mm_sub_epi8(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)),
                         _mm_cvtsi32_si128(static_cast<int>(tail))),
      b.zeros);
  const __m128i z = _mm_setzero_si128();
  const __m128i pairs =
      _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, z), b.pairs_low),
                      _mm_madd_epi16(_mm_unpackhi_epi8(v, z), b.pairs_high));
  return _mm_madd_epi16(pairs, b.quads);
}

// Sign bits for four floats, by a mask of which are negative.
constexpr auto SIGN_BITS = [] {
  std::array<std::array<std::uint32_t, 4>, 16> s{};
  for (int m = 0; m < 16; ++m)
    for (int i = 0; i < 4; ++i) s[m][i] = (m >> i & 1) ? 0x80000000u : 0;
  return s;
}();

// Converts the four numbers at q of the layout, negative as the bits of
// signs say, into out; false, storing nothing, when one needs more than one
// float operation.
inline bool batch_values(const unsigned char *const q[4], int length,
                         const Batch &b, unsigned signs, float *out) {
  const __m128i ab = _mm_madd_epi16(
      _mm_packs_epi32(batch_sums(q[0], length, b), batch_sums(q[1], length, b)),
      b.halves);
  const __m128i cd = _mm_madd_epi16(
      _mm_packs_epi32(batch_sums(q[2], length, b), batch_sums(q[3], length, b)),
      b.halves);
  const __m128 m = _mm_shuffle_ps(_mm_castsi128_ps(ab), _mm_castsi128_ps(cd),
                                  _MM_SHUFFLE(2, 0, 2, 0));
  const __m128i raw = _mm_castps_si128(_mm_shuffle_ps(
      _mm_castsi128_ps(ab), _mm_castsi128_ps(cd), _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i negative = _mm_cmpgt_epi32(raw, _mm_set1_epi32(99));
  const __m128i magnitude =
      _mm_sub_epi32(raw, _mm_and_si128(negative, _mm_set1_epi32(100)));
  const __m128i at =
      _mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative),
                    _mm_set1_epi32(b.float_at));
  const __m128i out_of_range =
      _mm_or_si128(_mm_cmpgt_epi32(at, _mm_set1_epi32(2 * FLOAT_POWER)),
                   _mm_cmplt_epi32(at, _mm_setzero_si128()));
  if (_mm_movemask_epi8(out_of_range) != 0) return false;
  alignas(16) std::int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(index), at);
  const auto scale = [](int i) {
    return _mm_castpd_ps(
        _mm_load_sd(reinterpret_cast<const double *>(&FLOAT_SCALES[i])));
  };
  const __m128 s01 = _mm_movelh_ps(scale(index[0]), scale(index[1]));
  const __m128 s23 = _mm_movelh_ps(scale(index[2]), scale(index[3]));
  const __m128 times = _mm_shuffle_ps(s01, s23, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 over = _mm_shuffle_ps(s01, s23, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 v =
      _mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(m)), times), over);
  _mm_storeu_ps(out, _mm_or_ps(v, _mm_loadu_ps(reinterpret_cast<const float *>(
                                      SIGN_BITS[signs].data()))));
  return true;
}
#endif

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_BATCH_SSE2_H
