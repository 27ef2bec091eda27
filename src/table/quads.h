// Four numbers of one learnt layout converted at once: weighted sums of
// their bytes leave each one's digits' value and exponent, then one exact
// float operation each, with SSE2 or in plain code.
#ifndef GRIDIMAGE_TABLE_QUADS_H
#define GRIDIMAGE_TABLE_QUADS_H

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/digits.h"
#include "table/exact.h"
#include "table/layout.h"

namespace gridimage_table {
namespace {

// Each number's first 8 bytes and the last 4 of its exponent make 16 bytes
// (the last 4 zero); less their digit zeros, weighted sums of neighbours
// (pairs of bytes, then of pairs, then of those) leave its digits' value
// and its exponent, 100 more when negative. The weights are powers of ten
// that skip the point, so each partial sum stays in 16 bits.
//
// For "1.234e-05" the bytes 1 . 2 3 4 e - 0 | e - 0 5, less zeros, are 1 2E
// 2 3 4 65 2D 30 | 65 2 0 5: pair weights 1 0, 10 1, 1 0, 0 0 | 0 50, 10 1
// give 1, 23, 4, 0 | 100, 5; pair-of-pair weights 100 1, 1 0 | 1 1 give
// 123, 4 | 105; and the last weights 10 1 | 1 0 give 1234 and 105: digits
// 1234, exponent -5, less the 3 places: 1234 / 10^8.
struct Quad_weights {
  bool usable = false;  // at most 7 digits, 4 bytes or more
  alignas(16) unsigned char zeros[16] = {};
  alignas(16) std::int16_t pairs[16] = {};
  alignas(16) std::int16_t quads[8] = {};
  alignas(16) std::int16_t halves[8] = {};  // for two numbers side by side
  int power_base = 0;                       // as in Unpacked
#if !GRIDIMAGE_SSE2
  // For the plain code: the digits' words as in Layout; the exponent's 4
  // bytes' zeros, and their weights in 16-bit lanes, the first byte's
  // highest.
  std::uint64_t whole = 0, scale = 0, tail_weights = 0;
  std::uint32_t tail_zeros = 0;
#endif
};

constexpr std::int16_t power10(int e) {
  std::int16_t p = 1;
  for (int i = 0; i < e; ++i) p = static_cast<std::int16_t>(p * 10);
  return p;
}

// The weights for the layout l.
inline Quad_weights quad_weights_for(const Layout &l) {
  Quad_weights w;
  if (l.digits > 7 || l.length < 4) return w;
  w.usable = true;
  w.power_base = EXACT_FLOAT_POWER - l.places;
  unsigned char *const zero = w.zeros;
  std::int16_t *const pairs = w.pairs, *const quads = w.quads,
                      *const halves = w.halves;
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
#if !GRIDIMAGE_SSE2
  w.whole = l.whole0;
  w.scale = l.scale;
  for (int k = 0; k < 4; ++k) {
    w.tail_weights |=
        static_cast<std::uint64_t>(pairs[8 + k] * quads[4 + k / 2])
        << (16 * (3 - k));
    w.tail_zeros |= static_cast<std::uint32_t>(zero[8 + k]) << (8 * k);
  }
#endif
  return w;
}

#if GRIDIMAGE_SSE2
inline __m128i load(const void *p) {
  return _mm_load_si128(static_cast<const __m128i *>(p));
}

// The sums of four bytes of the number at q, of length bytes: dwords 0 and
// 1 the two parts of its digits' value, 2 its exponent (see Quad_weights).
inline __m128i quad_sums(const unsigned char *q, int length,
                         const Quad_weights &w) {
  std::uint32_t tail;
  std::memcpy(&tail, q + length - 4, sizeof tail);
  const __m128i v = _mm_sub_epi8(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)),
                         _mm_cvtsi32_si128(static_cast<int>(tail))),
      load(w.zeros));
  const __m128i z = _mm_setzero_si128();
  const __m128i pairs = _mm_packs_epi32(
      _mm_madd_epi16(_mm_unpacklo_epi8(v, z), load(w.pairs)),
      _mm_madd_epi16(_mm_unpackhi_epi8(v, z), load(w.pairs + 8)));
  return _mm_madd_epi16(pairs, load(w.quads));
}

// Sign bits for four floats, by a mask of which are negative.
constexpr auto SIGN_BITS = [] {
  std::array<std::array<std::uint32_t, 4>, 16> s{};
  for (int m = 0; m < 16; ++m)
    for (int i = 0; i < 4; ++i) s[m][i] = (m >> i & 1) ? 0x80000000u : 0;
  return s;
}();

// Converts the four numbers at q[0] to q[3], of length bytes after their
// signs, with the weights of their layout, negative as the bits of signs
// say, into out; false, storing nothing, when one needs more than one float
// operation.
inline bool quad_values(const unsigned char *const q[4], int length,
                        const Quad_weights &w, unsigned signs, float *out) {
  const __m128i ab = _mm_madd_epi16(
      _mm_packs_epi32(quad_sums(q[0], length, w), quad_sums(q[1], length, w)),
      load(w.halves));
  const __m128i cd = _mm_madd_epi16(
      _mm_packs_epi32(quad_sums(q[2], length, w), quad_sums(q[3], length, w)),
      load(w.halves));
  const __m128 m = _mm_shuffle_ps(_mm_castsi128_ps(ab), _mm_castsi128_ps(cd),
                                  _MM_SHUFFLE(2, 0, 2, 0));
  const __m128i raw = _mm_castps_si128(_mm_shuffle_ps(
      _mm_castsi128_ps(ab), _mm_castsi128_ps(cd), _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i negative = _mm_cmpgt_epi32(raw, _mm_set1_epi32(99));
  const __m128i magnitude =
      _mm_sub_epi32(raw, _mm_and_si128(negative, _mm_set1_epi32(100)));
  const __m128i power =
      _mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative),
                    _mm_set1_epi32(w.power_base));
  const __m128i out_of_range = _mm_or_si128(
      _mm_cmpgt_epi32(power, _mm_set1_epi32(2 * EXACT_FLOAT_POWER)),
      _mm_cmplt_epi32(power, _mm_setzero_si128()));
  if (_mm_movemask_epi8(out_of_range) != 0) return false;
  alignas(16) std::int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(index), power);
  const auto scale = [](int i) {
    return _mm_castpd_ps(
        _mm_load_sd(reinterpret_cast<const double *>(&EXACT_POWERS[i])));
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
#else
// In plain code, a number at a time: its digits by words as Unpacked reads
// them; its exponent's 4 bytes less their zeros (no byte below its zero)
// spread to 16-bit lanes, whose product with the weights sums them into
// the top lane, each lane below holding less than 2^16.
inline bool quad_values(const unsigned char *const q[4], int length,
                        const Quad_weights &w, unsigned signs, float *out) {
  float v[4];
  for (int j = 0; j < 4; ++j) {
    const std::uint64_t a = load8(q[j]);
    const std::uint64_t digits =
        digits_value_scaled(a ^ ((a ^ load8(q[j] + 1)) & ~w.whole), w.scale);
    std::uint32_t tail;
    std::memcpy(&tail, q[j] + length - 4, sizeof tail);
    if constexpr (std::endian::native == std::endian::big)
      tail = __builtin_bswap32(tail);
    tail -= w.tail_zeros;
    std::uint64_t lanes =
        (tail & 0xFFFFu) | static_cast<std::uint64_t>(tail >> 16) << 32;
    lanes = (lanes | lanes << 8) & 0x00FF00FF00FF00FFULL;
    const int raw = static_cast<int>((lanes * w.tail_weights) >> 48);
    const int exponent = raw > 99 ? 100 - raw : raw;
    const unsigned power = static_cast<unsigned>(exponent + w.power_base);
    if (power > 2 * EXACT_FLOAT_POWER) return false;
    const Exact_power f = EXACT_POWERS[power];
    v[j] = static_cast<float>(static_cast<std::int32_t>(digits)) * f.times /
           f.over;
  }
  for (int j = 0; j < 4; ++j) {
    const std::uint32_t bits =
        std::bit_cast<std::uint32_t>(v[j]) | (signs >> j & 1u) << 31;
    std::memcpy(out + j, &bits, sizeof bits);
  }
  return true;
}
#endif

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_QUADS_H
