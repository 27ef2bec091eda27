// Learnt layouts of single plain numbers, and their conversion.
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

// Bit i tells whether byte i of the 64 at p is white space.
#if defined(__SSE2__)
inline std::uint64_t space_mask(const unsigned char *p) {
  std::uint64_t space = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8('\t'));  // \t to \r
    const __m128i s =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t),
                     _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    space |= static_cast<std::uint64_t>(
                 static_cast<std::uint16_t>(_mm_movemask_epi8(s)))
             << (16 * i);
  }
  return space;
}
#else
inline std::uint64_t space_mask(const unsigned char *p) {
  std::uint64_t space = 0;
  for (int i = 0; i < 64; ++i)
    space |= static_cast<std::uint64_t>(is_space(p[i])) << i;
  return space;
}
#endif

// The forms of exponent a layout may have: none, or an e with 1 or 2
// digits, with or without a sign before them.
enum Exponent { NO_EXPONENT, E_D, E_DD, E_SIGN_D, E_SIGN_DD, EXPONENTS };

// Where the parts of a plain number lie after its sign, as learnt from one
// number. A table written in one format repeats it, and then sixteen bytes
// of masks check a whole number against it at once: byte i passes when
// ((byte | set[i]) - low[i]) & keep[i] is at most width[i], which takes a
// digit, a point, an e in either case or a sign, each where it belongs.
struct Layout {
  int length = 64;  // bytes, 1 to 16; 64 until a layout is learnt
  alignas(16) unsigned char set[16] = {};
  alignas(16) unsigned char low[16] = {};
  alignas(16) unsigned char keep[16] = {};
  alignas(16) unsigned char width[16] = {};
  Exponent exponent = NO_EXPONENT;  // it ends the number
  int digits = 0;                   // before the exponent, 1 to 15
  int places = 0;                   // of them after the point
  // Which bytes of the two words of digits (the first 8 and the next 7)
  // lie before the point; the others come one byte further on.
  std::uint64_t whole0 = 0, whole1 = 0;
  std::uint64_t scale = 0;  // 2^(8 * bytes), the first word's unused bytes
  int split = 0;  // bits of the first word that go into the second's value
};

// Learns the layout of the length bytes at q, a number after its sign:
// [digits] [. [digits]] [e [sign] 1 or 2 digits], 1 to 15 digits before the
// exponent. False, leaving layout as it was, for any other form.
[[gnu::noinline]] bool learn(const unsigned char *q, int length,
                             Layout &layout) {
  if (length < 1 || length > 16) return false;
  Layout l;
  l.length = length;
  const auto mark = [&l](int i, unsigned char set, unsigned char low,
                         unsigned char keep, unsigned char width) {
    l.set[i] = set;
    l.low[i] = low;
    l.keep[i] = keep;
    l.width[i] = width;
  };
  int at = 0;
  while (at < length && is_digit(q[at])) mark(at++, 0, '0', 0xFF, 9);
  const int whole = at;
  const bool point = at < length && q[at] == '.';
  if (point) {
    mark(at++, 0, '.', 0xFF, 0);
    while (at < length && is_digit(q[at])) mark(at++, 0, '0', 0xFF, 9);
  }
  l.places = point ? at - whole - 1 : 0;
  l.digits = whole + l.places;
  if (l.digits < 1 || l.digits > 15) return false;
  if (at < length) {
    if ((q[at] | 0x20) != 'e') return false;
    mark(at++, 0x20, 'e', 0xFF, 0);
    const bool sign = at < length && (q[at] == '-' || q[at] == '+');
    if (sign) mark(at++, 0, '+', 0xFD, 0);  // '+' and '-' differ in bit 1
    const int n = length - at;
    if (n < 1 || n > 2) return false;
    for (; at < length; ++at) {
      if (!is_digit(q[at])) return false;
      mark(at, 0, '0', 0xFF, 9);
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

// Tells whether the 16 bytes at q begin with a number of the layout.
#if defined(__SSE2__)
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
#else
struct Matcher {
  const Layout *l;
  explicit Matcher(const Layout &layout) : l(&layout) {}
  bool operator()(const unsigned char *q) const {
    unsigned wrong = 0;
    for (int i = 0; i < 16; ++i) {
      const unsigned y = ((q[i] | l->set[i]) - l->low[i]) & l->keep[i] & 0xFF;
      wrong |= y > l->width[i];
    }
    return wrong == 0;
  }
};
#endif

// Powers of ten that are exact floats, as factor and divisor: entry e + 10
// multiplies by 10^e when e >= 0 and divides by 10^-e when e < 0, the other
// of the two being 1. Either way one correctly rounded float operation
// (a division by an exact 10^-e, never a product with an inexact 10^e).
struct Float_scale {
  float times, over;
};
constexpr int FLOAT_POWER = 10;
constexpr auto FLOAT_SCALES = [] {
  std::array<Float_scale, 2 * FLOAT_POWER + 1> s{};
  float p = 1.0f;
  for (int e = 0; e <= FLOAT_POWER; ++e, p *= 10.0f) {
    s[FLOAT_POWER + e] = {p, 1.0f};
    s[FLOAT_POWER - e] = {1.0f, p};
  }
  return s;
}();

// The float bits of m * 10^e, the value of the length bytes at q, a plain
// number after its sign, when the float operation does not serve.
[[gnu::noinline]] std::uint32_t other_value(std::uint64_t m, int e,
                                            const unsigned char *q,
                                            int length) {
  float v;
  if (!exact_product(m, e, v)) {
    char text[32];
    const std::size_t n = static_cast<std::size_t>(length);
    std::memcpy(text, q, n);
    text[n] = '\0';
    v = decimal_value(text, text + n);
  }
  return std::bit_cast<std::uint32_t>(v);
}

// What the run of one layout keeps at hand while it converts, for layouts
// with the exponent form E and more than 8 digits when wide.
template <Exponent E, bool wide>
struct Fast {
  Matcher matches;
  int length;
  std::uint64_t whole0, scale;
  std::uint64_t whole1;  // wide only
  int split;             // wide only
  int places;
  // The exponent plus float_at is the entry of FLOAT_SCALES, when from 0 to
  // 2 * FLOAT_POWER; out of reach when the digits may pass 2^24.
  int float_at;

  explicit Fast(const Layout &l)
      : matches(l),
        length(l.length),
        whole0(l.whole0),
        scale(l.scale),
        whole1(l.whole1),
        split(l.split),
        places(l.places),
        float_at(l.digits <= 7 ? FLOAT_POWER - l.places : 1 << 20) {}

  // The float bits of the number at q, after its sign.
  std::uint32_t value(const unsigned char *q) const {
    // The digits without the point: those before it from q, the rest one
    // byte further on.
    const std::uint64_t a = load8(q);
    const std::uint64_t w0 = a ^ ((a ^ load8(q + 1)) & ~whole0);
    std::uint64_t m = digits_value_scaled(w0, scale);
    if constexpr (wide) {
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
    if constexpr (!wide) {
      // Below 2^24, times an exact power of ten: one float operation.
      const unsigned at = static_cast<unsigned>(exponent + float_at);
      if (at <= 2 * FLOAT_POWER) {
        const Float_scale f = FLOAT_SCALES[at];
        return std::bit_cast<std::uint32_t>(
            static_cast<float>(static_cast<std::int32_t>(m)) * f.times /
            f.over);
      }
    }
    return other_value(m, exponent - places, q, length);
  }
};

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LAYOUT_H
