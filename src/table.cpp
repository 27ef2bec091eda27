// The table reader. fscanf("%f") reads a number in two steps: it takes
// characters while they can still extend a number (its own grammar, which
// accepts "1e+" or "0x." and can push back only one character), then hands
// what it took to strtof, and succeeds when strtof converts a non-empty
// prefix of it. The reader repeats the first step exactly, on its own block
// buffer, keeping the digits in a bounded form; the second step goes to
// float arithmetic when the result is exact, else to std::from_chars or
// strtof, which both round correctly.

#include "table.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whole lines may also go through AVX2, chosen at run time, where the
// compiler can target it and tell whether the processor has it.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define GRIDIMAGE_WIDE_LINES 1
#include <immintrin.h>
#else
#define GRIDIMAGE_WIDE_LINES 0
#endif

namespace gridimage_table {
namespace {

// Character classes of the default C locale; bytes from 0x80 are in none.
enum : unsigned char { SPACE = 1, DIGIT = 2, XDIGIT = 4 };

constexpr auto CLASSES = [] {
  struct Table {
    unsigned char of[256] = {};
  } t;
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'})
    t.of[static_cast<unsigned char>(c)] = SPACE;
  for (int c = '0'; c <= '9'; ++c) t.of[c] = DIGIT | XDIGIT;
  for (int c = 'a'; c <= 'f'; ++c) t.of[c] = t.of[c - 'a' + 'A'] = XDIGIT;
  return t;
}();

inline bool is_space(int c) { return CLASSES.of[c] & SPACE; }
inline bool is_digit(int c) { return CLASSES.of[c] & DIGIT; }
inline bool is_xdigit(int c) { return CLASSES.of[c] & XDIGIT; }
inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The fast paths want 64 bytes and a short number after them in the
// buffer; fewer bytes than this at the end of a block go one number at a
// time, and the buffer is filled again only when a number needs a byte
// beyond it, so that a pipe's writer is never waited for while the bytes
// in hand settle the conversions asked for.
constexpr std::size_t MARGIN = 128;

// Significant digits kept of a long number. A float halfway point has at
// most 113 significant decimal digits, so the kept digits plus one non-zero
// digit for all the dropped ones round exactly as the whole string does.
constexpr int KEPT_DIGITS = 200;

// Exponents beyond this take any kept mantissa far out of float range.
constexpr std::int64_t EXPONENT_CAP = 100000;
// A written exponent stops growing here, beyond the length of any input, so
// that the digits before or after the point can still cancel it.
constexpr std::int64_t EXPONENT_SATURATION = 1000000000000000;

// 10^e for e from LOWEST_POWER on, each the double nearest to it, as the
// compiler reads a decimal literal.
constexpr int LOWEST_POWER = -64;
constexpr double POWERS_OF_TEN[] = {
    1e-64, 1e-63, 1e-62, 1e-61, 1e-60, 1e-59, 1e-58, 1e-57, 1e-56, 1e-55, 1e-54,
    1e-53, 1e-52, 1e-51, 1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44, 1e-43,
    1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32,
    1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21,
    1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10,
    1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,
    1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,
    1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,
    1e35,  1e36,  1e37,  1e38,  1e39};
constexpr int POWER_COUNT = sizeof POWERS_OF_TEN / sizeof POWERS_OF_TEN[0];
constexpr std::uint64_t EXACT_MANTISSA = std::uint64_t{1} << 53;

// The doubles between which a conversion through double lands in the range
// of normal floats.
constexpr std::uint64_t NORMAL_LOW =
    std::bit_cast<std::uint64_t>(static_cast<double>(FLT_MIN));
constexpr std::uint64_t NORMAL_HIGH =
    std::bit_cast<std::uint64_t>(static_cast<double>(FLT_MAX));

// m * 10^e as a float, when one double product of m (exact) by the nearest
// double to 10^e gives it. That product is within 2 units in its last place
// of the true value, so it rounds to float as the true value does unless a
// point halfway between two floats lies that close. Those points are
// doubles whose 29 bits below a float's precision are a 1 and 28 zeros (in
// the normal range, and down to the lowest normal float, below which the
// subnormals keep the same spacing), so a product whose low bits are within
// 4 of that pattern is left out, and so are subnormals and overflows.
inline bool exact_product(std::uint64_t m, std::int64_t e, float &value) {
  const std::uint64_t at = static_cast<std::uint64_t>(e - LOWEST_POWER);
  if (m > EXACT_MANTISSA || at >= POWER_COUNT) return false;
  const double d =
      static_cast<double>(static_cast<std::int64_t>(m)) * POWERS_OF_TEN[at];
  const std::uint64_t b = std::bit_cast<std::uint64_t>(d);
  const std::uint64_t low = (b & 0x1FFFFFFF) - (0x10000000 - 4);
  if (b != 0 && (b - NORMAL_LOW > NORMAL_HIGH - NORMAL_LOW || low <= 8))
    return false;
  value = static_cast<float>(d);
  return true;
}

// Converts a NUL-terminated plain decimal (digits, point, exponent; no
// sign) that starts at text and ends at end.
[[gnu::noinline]] float decimal_value(const char *text, const char *end) {
  float value;
  const std::from_chars_result r = std::from_chars(text, end, value);
  if (r.ec == std::errc{} && r.ptr == end) return value;
  return std::strtof(text, nullptr);  // out of range: infinity, 0, subnormal
}

// What the scan took of one number, in bounded form: the value is
// digits * base^scale, times base^exponent when an exponent has digits.
struct Number {
  bool negative = false;
  bool hex = false;
  bool mantissa_digit = false;  // a digit besides the 0 of a "0x"
  bool nonzero = false;
  bool after_point = false;
  bool sticky = false;  // a dropped digit was not zero
  bool exponent_negative = false;
  bool exponent_digit = false;
  int kept = 0;
  std::int64_t scale = 0;
  std::int64_t exponent = 0;
  char digits[KEPT_DIGITS + 1];

  void add_digit(int c) {
    mantissa_digit = true;
    const int step = hex ? 4 : 1;
    if (c == '0' && !nonzero) {
      if (after_point) scale -= step;
      return;
    }
    nonzero = true;
    if (kept < KEPT_DIGITS) {
      digits[kept++] = static_cast<char>(c);
      if (after_point) scale -= step;
    } else {
      if (c != '0') sticky = true;
      if (!after_point) scale += step;
    }
  }

  void add_exponent_digit(int c) {
    exponent_digit = true;
    if (exponent < EXPONENT_SATURATION) exponent = exponent * 10 + (c - '0');
  }

  // The float strtof makes of the characters taken; false when it would
  // convert nothing (a point with no digit).
  bool value(float &out) {
    if (!mantissa_digit && !hex) return false;
    float v = 0.0f;
    if (kept > 0) {
      std::int64_t e = scale;
      if (exponent_digit) e += exponent_negative ? -exponent : exponent;
      if (sticky) {
        digits[kept++] = '1';
        e -= hex ? 4 : 1;
      }
      if (e > EXPONENT_CAP) e = EXPONENT_CAP;
      if (e < -EXPONENT_CAP) e = -EXPONENT_CAP;
      std::uint64_t m = 0;
      for (int i = 0; i < kept && i < 15 && !hex; ++i)
        m = m * 10 + static_cast<unsigned>(digits[i] - '0');
      if (hex || kept > 15 || !exact_product(m, e, v)) {
        char text[KEPT_DIGITS + 32];
        char *p = text;
        if (hex) {
          *p++ = '0';
          *p++ = 'x';
        }
        std::memcpy(p, digits, static_cast<std::size_t>(kept));
        p += kept;
        *p++ = hex ? 'p' : 'e';
        p = std::to_chars(p, text + sizeof text - 1, e).ptr;
        *p = '\0';
        v = hex ? std::strtof(text, nullptr) : decimal_value(text, p);
      }
    }
    out = negative ? -v : v;
    return true;
  }
};

// Eight bytes at p as a little-endian word, whatever the host's order.
inline std::uint64_t load8(const unsigned char *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap64(v);
  return v;
}

constexpr std::uint64_t BYTES(unsigned char b) {
  return 0x0101010101010101u * b;
}

// How many of the eight bytes in v, from the lowest, are decimal digits. A
// byte from 0xFA carries into the next one, but only past a non-digit.
inline int leading_digits(std::uint64_t v) {
  const std::uint64_t high = BYTES(0xF0), threes = BYTES(0x30);
  const std::uint64_t off =
      ((v & high) ^ threes) | (((v + BYTES(6)) & high) ^ threes);
  const std::uint64_t nonzero =
      (((off & BYTES(0x7F)) + BYTES(0x7F)) | off) & BYTES(0x80);
  return nonzero == 0 ? 8 : std::countr_zero(nonzero) / 8;
}

// The number written by the first n (1 to 8) digit bytes of v, with scale
// 2^(8 * (8 - n)).
inline std::uint32_t digits_value_scaled(std::uint64_t v, std::uint64_t scale) {
  v -= BYTES('0');
  v *= scale;  // leading zeros in place of the bytes after the digits
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
      32;
  return static_cast<std::uint32_t>(v);
}

// The number written by the first n (1 to 8) digit bytes of v.
inline std::uint32_t digits_value(std::uint64_t v, int n) {
  return digits_value_scaled(v, std::uint64_t{1} << (8 * (8 - n)));
}

// Takes a run of digits at s into m; false when the digits so far pass max.
// A byte loop: in a table of one layout its branches are all predicted,
// where word-at-a-time parsing would chain each number's end to the next.
inline bool take_digits(const unsigned char *&s, std::uint64_t &m, int &count,
                        int max) {
  const unsigned char *const first = s;
  while (is_digit(*s)) m = m * 10 + static_cast<unsigned>(*s++ - '0');
  count += static_cast<int>(s - first);
  return count <= max;
}

// The plain forms: [sign] digits [. digits] [e [sign] 1 to 4 digits], at
// most 19 digits before the exponent, ending before limit unless limit is
// the end of the input. Returns the end of the number, or nullptr, taking
// nothing, for any other form. Reads up to 8 bytes past limit.
const unsigned char *scan_plain(const unsigned char *s,
                                const unsigned char *limit, bool at_end,
                                float &out) {
  const bool negative = *s == '-';
  s += (*s == '-') | (*s == '+');
  const unsigned char *const digits = s;
  std::uint64_t m = 0;
  int count = 0;
  if (!take_digits(s, m, count, 19)) return nullptr;
  if (count == 1 && digits[0] == '0' && (*s | 0x20) == 'x') return nullptr;
  const int whole = count;
  if (*s == '.') {
    ++s;
    if (!take_digits(s, m, count, 19)) return nullptr;
  }
  if (count == 0) return nullptr;  // a lone sign or point
  const int places = count - whole;
  int e = 0;
  if ((*s | 0x20) == 'e') {
    const unsigned char *t = s + 1;
    const bool e_negative = *t == '-';
    t += (*t == '-') | (*t == '+');
    const std::uint64_t v = load8(t);
    const int n = leading_digits(v);
    if (n == 0 || n > 4) return nullptr;
    e = static_cast<int>(digits_value(v, n));
    if (e_negative) e = -e;
    s = t + n;
  }
  if (s >= limit && !at_end) return nullptr;  // it may go on in the next block
  float v = 0.0f;
  if (m != 0 && !exact_product(m, e - places, v)) {
    char text[64];
    const std::size_t length = static_cast<std::size_t>(s - digits);
    std::memcpy(text, digits, length);
    text[length] = '\0';
    v = decimal_value(text, text + length);
  }
  out = negative ? -v : v;
  return s;
}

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

// After a number at q, which starts at byte at of the 64 whose white space
// is space, did not fit the layout: learns its layout and tells whether
// that holds, or false when it is no plain number wholly in the 64 bytes.
[[gnu::noinline]] bool relearn(const unsigned char *q, int at,
                               std::uint64_t space, Layout &layout) {
  if (at >= 64) return false;
  const std::uint64_t after = space >> at;
  if (after == 0) return false;  // it may go on past the chunk
  return learn(q, std::countr_zero(after), layout) && Matcher(layout)(q);
}

// The lowest n set bits of mask (all of them when it has fewer).
inline std::uint64_t lowest_bits(std::uint64_t mask, int n) {
  std::uint64_t kept = 0;
  for (; n > 0 && mask != 0; --n) {
    kept |= mask & -mask;
    mask &= mask - 1;
  }
  return kept;
}

// Converts plain numbers of the layout, 64 bytes at a time, from *at (the
// start of a number), into values, at most room of them, while at least
// MARGIN bytes are left before limit, and returns how many. *at moves to
// the start of the next number: the first that is not plain, or that lies
// beyond. A number of another layout is learnt from; the run goes on in
// that one while it has the same form of exponent and width of digits.
// Where each number starts comes from the mask of white space alone, so
// the numbers are independent work.
template <Exponent E, bool wide>
int scan_run(const unsigned char **at, const unsigned char *limit,
             float *values, int room, Layout &layout) {
  Fast<E, wide> fast(layout);
#if defined(__SSE2__)
  Batch batch = batch_for(layout);
  // Numbers waiting to be converted four at a time.
  const unsigned char *waiting[4];
  float *waiting_out = values;
  unsigned signs = 0;
  int count = 0;
  const auto flush = [&] {
    for (int j = 0; j < count; ++j) {
      const std::uint32_t bits = fast.value(waiting[j]) | (signs >> j & 1)
                                                              << 31;
      std::memcpy(waiting_out + j, &bits, sizeof bits);
    }
    count = 0;
    signs = 0;
  };
#else
  const auto flush = [] {};
#endif
  const unsigned char *p = *at;
  float *const first = values;
  float *const last = values + room;
  while (limit - p >= static_cast<std::ptrdiff_t>(MARGIN) && values < last) {
    const std::uint64_t space = space_mask(p);
    const std::uint64_t all = ~space & (space << 1 | 1);
    // At most 32 numbers start in 64 bytes: fewer may be wanted at the end.
    std::uint64_t starts =
        last - values < 32 ? lowest_bits(all, static_cast<int>(last - values))
                           : all;
    const std::uint64_t left = all ^ starts;
    for (; starts != 0; ++values) {
      const int i = std::countr_zero(starts);
      const unsigned c = p[i];
      const std::uint32_t negative = c == '-';
      const int body = i + (((c - '+') & 0xFD) == 0);
      const unsigned char *const q = p + body;
      const int end = body + fast.length;
      if (end >= 64 && i > 0) break;  // the next chunk starts with it
      if (end >= 64 || ((space >> end) & 1) == 0 || !fast.matches(q)) {
        flush();
        if (!relearn(q, body, space, layout) || layout.exponent != E ||
            (layout.digits > 8) != wide) {
          *at = p + i;
          return static_cast<int>(values - first);
        }
        fast = Fast<E, wide>(layout);
#if defined(__SSE2__)
        batch = batch_for(layout);
#endif
      }
#if defined(__SSE2__)
      if (batch.usable) {
        if (count == 0) waiting_out = values;
        waiting[count] = q;
        signs |= negative << count;
        if (++count == 4) {
          if (batch_values(waiting, fast.length, batch, signs, waiting_out)) {
            count = 0;
            signs = 0;
          } else {
            flush();
          }
        }
        starts &= starts - 1;
        continue;
      }
#endif
      const std::uint32_t bits = fast.value(q) | negative << 31;
      std::memcpy(values, &bits, sizeof bits);
      starts &= starts - 1;
    }
    starts |= left;
    p += starts != 0 ? std::countr_zero(starts) : 64;
  }
  flush();
  *at = p;
  return static_cast<int>(values - first);
}

#if defined(__SSE2__)
// A whole line of numbers of one layout, learnt from one line: a table
// written with one format and a fixed count of numbers a line repeats it
// byte for byte but for the digits and the signs. Each byte of the line
// passes when it equals one or the other of two bytes, or is a digit where
// the line has digits; sixteen bytes are checked at a time.
constexpr int LINE_BYTES = 256;
constexpr int LINE_NUMBERS = 32;
// Numbers read singly after a line fails to be learnt, before another try.
constexpr int LINE_RETRY = 4096;

struct Line {
  int length = 0;   // bytes with the line end; 0 until a line is learnt
  int numbers = 0;  // a multiple of 4
  int chunks = 0;
  std::uint32_t care_last = 0;  // bytes of the last chunk in the line
  int body[LINE_NUMBERS];       // where each number starts after its sign
  // Where each number's sign may be, or its body; for the AVX2 loop, a
  // last group of four is given twice.
  int sign[LINE_NUMBERS + 4];
  Layout layout;
  Batch batch;
  // Each byte of a line of this form lies in one[] to one[] + span[] (a
  // digit where one[] holds '0' and span[] 9), or is other[].
  alignas(16) unsigned char one[LINE_BYTES] = {};
  alignas(16) unsigned char other[LINE_BYTES] = {};
  alignas(16) unsigned char span[LINE_BYTES] = {};
  // Numbers the run of single numbers is to take before the next attempt
  // to learn a line, after one failed.
  int rest = 0;
  // Whether lines may be learnt for the AVX2 loop (the processor has it),
  // and whether this one was: each number then has its sign's byte just
  // before it and fits in 16 bytes from there.
  bool may_widen = false;
  bool wide = false;
  // For the AVX2 loop: which of the 16 bytes from a number's sign byte go
  // where (see wide_group), and what is taken off them there.
  alignas(16) unsigned char gather[16] = {};
  alignas(16) unsigned char gather_zero[16] = {};

  bool matches(const unsigned char *s) const {
    const auto at = [](const unsigned char *p) {
      return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    };
    std::uint32_t wrong = 0;
    for (int k = 0; k < chunks; ++k) {
      const __m128i x =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * k));
      const __m128i d = _mm_sub_epi8(x, at(one + 16 * k));
      const __m128i ok =
          _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, at(span + 16 * k)), d),
                       _mm_cmpeq_epi8(x, at(other + 16 * k)));
      const std::uint32_t passed =
          static_cast<std::uint32_t>(_mm_movemask_epi8(ok));
      wrong |= (passed ^ 0xFFFF) & (k + 1 == chunks ? care_last : 0xFFFF);
    }
    return wrong == 0;
  }
};

// Sets line up for the AVX2 loop when its numbers suit it: each one loaded
// as 16 bytes from its sign's byte, and gathered by one shuffle into its
// digits, most significant first and ending at byte 7, its exponent's two
// digits at bytes 8 and 9, its exponent's sign at byte 10 and its own sign
// at byte 12; then '0', '+' and ' ' are taken off, leaving digits, and 0 or
// 2 and 0 or 13 for the signs. Bytes with nothing to take are zero.
void widen(Line &line) {
  const Layout &l = line.layout;
  if (l.length > 15 || l.digits > 7) return;
  for (int g = 0; g < line.numbers; ++g)
    if (line.sign[g] != line.body[g] - 1) return;
  const int exponent_digits =
      l.exponent == E_DD || l.exponent == E_SIGN_DD ? 2 : 1;
  const bool exponent_sign = l.exponent == E_SIGN_D || l.exponent == E_SIGN_DD;
  const int exponent_bytes =
      l.exponent == NO_EXPONENT ? 0 : 1 + exponent_sign + exponent_digits;
  std::memset(line.gather, 0x80, sizeof line.gather);  // a zero byte
  std::memset(line.gather_zero, 0, sizeof line.gather_zero);
  const auto take = [&line](int to, int from, unsigned char zero) {
    line.gather[to] = static_cast<unsigned char>(from + 1);
    line.gather_zero[to] = zero;
  };
  int to = 8 - l.digits;
  for (int i = 0; i < l.length - exponent_bytes; ++i)
    if (l.width[i] == 9) take(to++, i, '0');
  if (l.exponent != NO_EXPONENT) {
    if (exponent_digits == 2) take(8, l.length - 2, '0');
    take(9, l.length - 1, '0');
    if (exponent_sign) take(10, l.length - exponent_digits - 1, '+');
  }
  take(12, -1, ' ');
  if (line.numbers % 8 == 4)
    for (int j = 0; j < 4; ++j)
      line.sign[line.numbers + j] = line.sign[line.numbers - 4 + j];
  line.wide = true;
}

// Learns the line of length bytes at s, which ends in "\n" or "\r\n":
// numbers of one plain layout with at most 7 digits, a multiple of 4 of
// them, each after one or more blanks or at the start, unsigned or with a
// '-' (a blank or '-' just after the blanks before a number is its sign).
// False, leaving line as it was, for any other form.
[[gnu::noinline]] bool learn_line(const unsigned char *s, int length,
                                  Line &line) {
  if (length < 2 || length > LINE_BYTES) return false;
  Line l;
  l.length = length;
  l.may_widen = line.may_widen;
  const auto exact = [&l](int i, unsigned char c) {
    l.one[i] = l.other[i] = c;
  };
  int i = 0;
  const int last = length - 1 - (s[length - 2] == '\r');
  while (i < last) {
    if (s[i] == ' ') {
      exact(i++, ' ');
      continue;
    }
    if (l.numbers == LINE_NUMBERS) return false;
    int t = i;
    while (t < last && s[t] != ' ') ++t;
    const bool minus = s[i] == '-';
    const int body = i + minus;
    // The byte before an unsigned number may hold its sign when a blank or
    // the line's start comes before that.
    int sign = body;
    if (minus)
      sign = i;
    else if (i >= 1 && s[i - 1] == ' ' && (i == 1 || s[i - 2] == ' '))
      sign = i - 1;
    if (sign != body) {
      l.one[sign] = ' ';
      l.other[sign] = '-';
    }
    Layout layout;
    if (!learn(s + body, t - body, layout)) return false;
    if (l.numbers == 0) {
      l.layout = layout;
    } else if (layout.length != l.layout.length ||
               layout.digits != l.layout.digits ||
               layout.places != l.layout.places ||
               layout.exponent != l.layout.exponent) {
      return false;
    }
    for (int k = body; k < t; ++k) {
      const unsigned char c = s[k];
      if (is_digit(c)) {
        l.one[k] = l.other[k] = '0';
        l.span[k] = 9;
      } else if (c == '+' || c == '-') {
        l.one[k] = '+';
        l.other[k] = '-';
      } else {
        exact(k, c);
      }
    }
    l.body[l.numbers] = body;
    l.sign[l.numbers] = sign;
    ++l.numbers;
    i = t;
  }
  for (; i < length; ++i) exact(i, s[i]);
  if (s[length - 1] != '\n' || l.numbers == 0 || l.numbers % 4 != 0)
    return false;
  l.batch = batch_for(l.layout);
  if (!l.batch.usable) return false;
  l.chunks = (length + 15) / 16;
  const int in_last = length - 16 * (l.chunks - 1);
  l.care_last = (std::uint32_t{1} << in_last) - 1;
  if (!l.matches(s)) return false;
  if (l.may_widen) widen(l);
  line = l;
  return true;
}

#if GRIDIMAGE_WIDE_LINES
[[gnu::target("avx2")]] inline __m256i at(const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// What the AVX2 loop keeps at hand for one learnt line.
struct Wide {
  __m256i gather, zero, tens, hundreds, groups, order;
  __m256 below, above;
  __m256i places;
};

[[gnu::target("avx2")]] inline Wide wide_for(const Line &line) {
  Wide w;
  w.gather = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i *>(line.gather)));
  w.zero = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i *>(line.gather_zero)));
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
[[gnu::target("avx2")]] inline __m256i wide_two(const unsigned char *a,
                                                const unsigned char *b,
                                                const Wide &w) {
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
[[gnu::target("avx2")]] inline bool wide_matches(const unsigned char *s,
                                                 const Line &line) {
  constexpr int last = 32 * (chunks - 1);
  const auto ok = [&](int k) __attribute__((target("avx2"))) {
    const __m256i x = at(s + k);
    const __m256i d = _mm256_sub_epi8(x, at(line.one + k));
    return _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_min_epu8(d, at(line.span + k)), d),
        _mm256_cmpeq_epi8(x, at(line.other + k)));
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
[[gnu::target("avx2"), gnu::noinline]] void wide_others(
    const unsigned char *s, const int *o, int length, int count, __m256i digits,
    __m256i power, __m256i negative, float *out) {
  alignas(32) std::int32_t d[8], e[8], n[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(d), digits);
  _mm256_store_si256(reinterpret_cast<__m256i *>(e), power);
  _mm256_store_si256(reinterpret_cast<__m256i *>(n), negative);
  for (int j = 0; j < count; ++j) {
    const std::uint32_t bits = other_value(static_cast<std::uint64_t>(d[j]),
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
[[gnu::target("avx2"), gnu::always_inline]] inline void wide_group(
    const unsigned char *s, const int *o, const Wide &w, int length, int count,
    float *out) {
  const __m256i low =
      _mm256_madd_epi16(_mm256_packs_epi32(wide_two(s + o[0], s + o[1], w),
                                           wide_two(s + o[2], s + o[3], w)),
                        w.groups);
  const __m256i high =
      _mm256_madd_epi16(_mm256_packs_epi32(wide_two(s + o[4], s + o[5], w),
                                           wide_two(s + o[6], s + o[7], w)),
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
  if (_mm256_movemask_epi8(
          _mm256_cmpgt_epi32(size, _mm256_set1_epi32(FLOAT_POWER))) != 0) {
    wide_others(s, o, length, count, _mm256_permutevar8x32_epi32(m, w.order),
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

// As scan_lines, for a line set up by widen and of the given number of
// 32-byte chunks, with AVX2. Each line's values go straight to values,
// once the whole line has passed its check.
template <int chunks>
[[gnu::target("avx2")]] int scan_wide(const unsigned char *&s,
                                      const unsigned char *limit, float *values,
                                      int room, const Line &line) {
  const Wide w = wide_for(line);
  const int numbers = line.numbers, length = line.layout.length;
  int n = 0;
  while (room - n >= numbers &&
         limit - s >= line.length + static_cast<std::ptrdiff_t>(MARGIN) &&
         wide_matches<chunks>(s, line)) {
    for (int g = 0; g < numbers; g += 8)
      wide_group(s, line.sign + g, w, length, numbers - g >= 8 ? 8 : 4,
                 values + n + g);
    n += numbers;
    s += line.length;
  }
  return n;
}

using Wide_scan = int (*)(const unsigned char *&, const unsigned char *,
                          float *, int, const Line &);

template <int... c>
constexpr std::array<Wide_scan, sizeof...(c)> make_wide_scans(
    std::integer_sequence<int, c...>) {
  return {&scan_wide<c + 1>...};
}

// The AVX2 loop for each count of chunks a line may have.
constexpr auto WIDE_SCANS =
    make_wide_scans(std::make_integer_sequence<int, LINE_BYTES / 32>{});

int scan_wide_lines(const unsigned char *&s, const unsigned char *limit,
                    float *values, int room, const Line &line) {
  return WIDE_SCANS[(line.length - 1) / 32](s, limit, values, room, line);
}
#endif

// Converts whole lines of the learnt line from s, the start of a line,
// into values, at most room of them, while the line and MARGIN bytes after
// it lie before limit; returns how many, and moves s past the lines.
int scan_lines(const unsigned char *&s, const unsigned char *limit,
               float *values, int room, const Line &line) {
#if GRIDIMAGE_WIDE_LINES
  if (line.wide) return scan_wide_lines(s, limit, values, room, line);
#endif
  int n = 0;
  while (room - n >= line.numbers &&
         limit - s >= line.length + static_cast<std::ptrdiff_t>(MARGIN) &&
         line.matches(s)) {
    float got[LINE_NUMBERS];
    for (int g = 0; g < line.numbers; g += 4) {
      const unsigned char *const q[4] = {s + line.body[g], s + line.body[g + 1],
                                         s + line.body[g + 2],
                                         s + line.body[g + 3]};
      const unsigned signs =
          (s[line.sign[g]] == '-') | (s[line.sign[g + 1]] == '-') << 1 |
          (s[line.sign[g + 2]] == '-') << 2 | (s[line.sign[g + 3]] == '-') << 3;
      if (!batch_values(q, line.layout.length, line.batch, signs, got + g))
        return n;
    }
    std::memcpy(values + n, got, sizeof(float) * line.numbers);
    n += line.numbers;
    s += line.length;
  }
  return n;
}
#else
struct Line {};
#endif

using Run = int (*)(const unsigned char **, const unsigned char *, float *, int,
                    Layout &);

template <int... i>
constexpr std::array<Run, sizeof...(i)> make_runs(
    std::integer_sequence<int, i...>) {
  return {&scan_run<static_cast<Exponent>(i / 2), i % 2 == 1>...};
}

// The run for each form of exponent and width of digits.
constexpr auto RUNS =
    make_runs(std::make_integer_sequence<int, 2 * EXPONENTS>{});

// Converts plain numbers as scan_run does, in whichever layouts they come,
// and whole lines of a learnt line where a line starts after buf.
int scan_plain_run(const unsigned char **at, const unsigned char *limit,
                   float *values, int room, Layout &layout,
                   const unsigned char *buf, Line &line) {
  int n = 0;
  for (;;) {
    const unsigned char *const from = *at;
    int want = room - n;
#if defined(__SSE2__)
    const unsigned char *s = *at;
    while (s > buf && s[-1] == ' ') --s;
    if (s > buf && s[-1] == '\n') {
      int got =
          line.length != 0 ? scan_lines(s, limit, values + n, want, line) : 0;
      // Relearnt when the line differs, not where it ends the block.
      if (got == 0 && line.rest <= 0 &&
          limit - s >= LINE_BYTES + static_cast<std::ptrdiff_t>(MARGIN) &&
          (line.length == 0 || !line.matches(s))) {
        const std::ptrdiff_t span =
            std::min<std::ptrdiff_t>(limit - s, LINE_BYTES);
        const void *const e =
            std::memchr(s, '\n', static_cast<std::size_t>(span));
        if (e != nullptr &&
            learn_line(
                s,
                static_cast<int>(static_cast<const unsigned char *>(e) - s) + 1,
                line))
          got = scan_lines(s, limit, values + n, want, line);
        else
          line.rest = LINE_RETRY;
      }
      if (got > 0) {
        n += got;
        *at = s;
        if (n == room || limit - s < static_cast<std::ptrdiff_t>(MARGIN))
          return n;
        continue;
      }
    }
    if (line.rest <= 0) {
      // Single numbers up to the end of the line, to meet the next line at
      // its start.
      const unsigned char *const e = static_cast<const unsigned char *>(
          std::memchr(*at, '\n', static_cast<std::size_t>(limit - *at)));
      if (e != nullptr) {
        int numbers = 0;
        for (const unsigned char *p = *at; p < e; ++p)
          numbers += !is_space(*p) && (p == *at || is_space(p[-1]));
        want = std::min(want, numbers);
      }
    }
#else
    (void)buf;
    (void)line;
#endif
    const int got = RUNS[2 * layout.exponent + (layout.digits > 8)](
        at, limit, values + n, want, layout);
    n += got;
#if defined(__SSE2__)
    line.rest -= got;
#endif
    // Stopped at a number of another form: a learnt one goes on in its run.
    if (*at == from || n == room ||
        limit - *at < static_cast<std::ptrdiff_t>(MARGIN))
      return n;
  }
}

struct Reader {
  std::FILE *in;  // read with fread, or else fd with read(2)
  int fd;
  std::size_t block;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool eof = false;  // nothing more will come from the input
  // A block, and after it zeros: a NUL where every scan stops, and the
  // bytes that the word-wide loads may touch past it, initialised for the
  // checkers.
  unsigned char buf[TABLE_BLOCK + MARGIN + 16];

  // Empty until the first fill, and ended like any fill: the first scan
  // for white space must meet a NUL, not whatever the stack held.
  Reader(std::FILE *table, int table_fd, std::size_t block_size)
      : in(table), fd(table_fd), block(block_size) {
    std::memset(buf, 0, MARGIN + 16);
  }

  // Up to a block at buf + at. fread waits for a whole block, so a short
  // one is the end; read(2) gives what has arrived, so only 0 is.
  std::size_t fill(std::size_t at) {
    std::size_t n = 0;
    if (!eof && in != nullptr) {
      n = std::fread(buf + at, 1, block, in);
      eof = n < block;  // end of input, or an error: no retrying
    } else if (!eof) {
      ssize_t got;
      do {
        got = ::read(fd, buf + at, block);
      } while (got < 0 && errno == EINTR);
      if (got > 0)
        n = static_cast<std::size_t>(got);
      else
        eof = true;  // end of input, or an error: no retrying
    }
    end = at + n;
    std::memset(buf + end, 0, MARGIN + 16);
    return n;
  }

  // Called with the buffer used up.
  [[gnu::noinline]] bool refill() {
    pos = 0;
    return fill(0) > 0;
  }

  int peek() {
    if (pos == end && !refill()) return EOF;
    return buf[pos];
  }

  // Takes the next character when it is want, in either case. Otherwise the
  // character is taken all the same (no second pushback) unless at end.
  bool expect(int want) {
    const int c = peek();
    if (c == EOF) return false;
    ++pos;
    return lower(c) == want;
  }

  // Any number, character by character, as fscanf scans it. The first
  // character is there and is not white space.
  [[gnu::noinline]] int scan(float &out) {
    Number number;
    int taken = 0;  // characters fscanf would have in its buffer
    int c = peek();
    if (c == '-' || c == '+') {
      number.negative = c == '-';
      ++pos;
      ++taken;
      c = peek();
      if (c == EOF) return 0;
    }
    const int signs = taken;
    if (lower(c) == 'n') {
      ++pos;
      if (!expect('a') || !expect('n')) return 0;
      const float nan = std::numeric_limits<float>::quiet_NaN();
      out = number.negative ? -nan : nan;
      return 1;
    }
    if (lower(c) == 'i') {
      ++pos;
      if (!expect('n') || !expect('f')) return 0;
      c = peek();
      if (c != EOF && lower(c) == 'i') {
        ++pos;
        for (const int want : {'n', 'i', 't', 'y'})
          if (!expect(want)) return 0;
      }
      const float inf = std::numeric_limits<float>::infinity();
      out = number.negative ? -inf : inf;
      return 1;
    }
    bool got_digit = false, got_point = false, got_e = false;
    bool after_e = false;
    int exponent_char = 'e';
    if (c == '0') {
      ++pos;
      ++taken;
      c = peek();
      if (c != EOF && lower(c) == 'x') {
        ++pos;
        ++taken;
        number.hex = true;
        exponent_char = 'p';
        c = peek();
      } else {
        got_digit = true;
        number.add_digit('0');
      }
    }
    for (; c != EOF; c = peek()) {
      const bool was_after_e = after_e;
      after_e = false;
      if (is_digit(c)) {
        got_digit = true;
        if (got_e)
          number.add_exponent_digit(c);
        else
          number.add_digit(c);
      } else if (!got_e && number.hex && is_xdigit(c)) {
        got_digit = true;
        number.add_digit(c);
      } else if (was_after_e && (c == '-' || c == '+')) {
        number.exponent_negative = c == '-';
      } else if (got_digit && !got_e && lower(c) == exponent_char) {
        got_e = got_point = after_e = true;
      } else if (!got_point && c == '.') {
        got_point = number.after_point = true;
      } else {
        break;  // pushed back: the next attempt starts here
      }
      ++pos;
      ++taken;
    }
    if (taken == signs || (number.hex && taken == signs + 2)) return 0;
    return number.value(out) ? 1 : 0;
  }
};

// The conversions of read_table and read_table_fd, from whichever input
// reader has.
int read_numbers(Reader &reader, float *values, int count, bool wider) {
  const unsigned char *const buf = reader.buf;
  const unsigned char *p = buf;
  Layout layout;
  Line line;
#if GRIDIMAGE_WIDE_LINES
  line.may_widen = wider && __builtin_cpu_supports("avx2");
#else
  (void)wider;
#endif
  int stored = 0;
  for (int k = 0; k < count; ++k) {
    for (;;) {
      while (is_space(*p)) ++p;
      if (p < buf + reader.end) break;
      if (!reader.refill()) return stored;  // every later attempt fails too
      p = buf;
    }
    if (buf + reader.end - p >= static_cast<std::ptrdiff_t>(MARGIN)) {
      const int n = scan_plain_run(&p, buf + reader.end, values + k, count - k,
                                   layout, buf, line);
      if (n > 0) {
        stored += n;
        k += n - 1;
        continue;
      }
    }
    float v;
    const unsigned char *const next =
        scan_plain(p, buf + reader.end, reader.eof, v);
    int r = 1;
    if (next != nullptr) {
      p = next;
    } else {
      reader.pos = static_cast<std::size_t>(p - buf);
      r = reader.scan(v);
      p = buf + reader.pos;
    }
    if (r == 1) {
      values[k] = v;
      ++stored;
    }
  }
  return stored;
}

std::size_t block_size(std::size_t block) {
  return std::clamp<std::size_t>(block, 1, TABLE_BLOCK);
}

}  // namespace

int read_table(std::FILE *table, float *values, int count, std::size_t block,
               bool wider) {
  Reader reader(table, -1, block_size(block));
  return read_numbers(reader, values, count, wider);
}

int read_table_fd(int fd, float *values, int count, std::size_t block,
                  bool wider) {
  Reader reader(nullptr, fd, block_size(block));
  return read_numbers(reader, values, count, wider);
}

}  // namespace gridimage_table
