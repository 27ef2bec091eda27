// Exact conversion of a decimal m * 10^e to float: one floating-point
// operation where it is sure to round as the exact value does, else a
// conversion of the number's text by the C++ or C library, which both round
// correctly.
#ifndef GRIDIMAGE_TABLE_EXACT_H
#define GRIDIMAGE_TABLE_EXACT_H

#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace gridimage_table {
namespace {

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
//
// For 1 * 10^-1 the product is 0x3FB999999999999A: its low 29 bits
// 0x1999999A less 0x0FFFFFFC leave 0x0999999E, far above 8, so it rounds to
// the float 0x3DCCCCCD as 0.1 does. For 1 + 2^-24, halfway between the
// floats 1 and 1 + 2^-23, the low bits are 0x10000000: 4, left out. For m
// up to 2^53.
inline bool exact_short_product(std::uint64_t m, std::int64_t e, float &value) {
  const std::uint64_t power = static_cast<std::uint64_t>(e - LOWEST_POWER);
  if (m > EXACT_MANTISSA || power >= POWER_COUNT) return false;
  const double d =
      static_cast<double>(static_cast<std::int64_t>(m)) * POWERS_OF_TEN[power];
  const std::uint64_t b = std::bit_cast<std::uint64_t>(d);
  const std::uint64_t low = (b & 0x1FFFFFFF) - (0x10000000 - 4);
  if (b != 0 && (b - NORMAL_LOW > NORMAL_HIGH - NORMAL_LOW || low <= 8))
    return false;
  value = static_cast<float>(d);
  return true;
}

// The same for m above 2^53, up to 20 digits ("%.18e" writes 19). The
// digits are cut to t, below 2^53 and at least 2^53 / 1000, with the k
// digits cut off: m * 10^e lies from t * 10^(e + k) up to (t + 1) *
// 10^(e + k), and rounding to nearest never goes down as a value goes up,
// so when no point halfway between two floats lies in that span, all of it
// rounds to one float. The span is under 1.12e-13 of the value, and the one
// double product d of t by the nearest double to 10^(e + k) is within
// 2^-52 of t * 10^(e + k): the true value lies within 2007 doubles of d,
// counted in the smaller spacing if the span crosses a power of two. The
// halfway points are the doubles whose 29 bits below a float's precision
// are a 1 and 28 zeros, so a d whose low bits are within 4096 of that
// pattern is left to the slow path (1 in 65,000 of all values), and so are
// subnormals and overflows as above.
//
// 1234567890123456789e-18 is cut to 1234567890123456 times 10^-15: the
// product 0x3FF3C0CA428C59F8 has low 29 bits 0x028C59F8, far from
// 0x10000000, and rounds to 0x3F9E0652, as the whole number does.
[[gnu::noinline]] inline bool exact_long_product(std::uint64_t m,
                                                 std::int64_t e, float &value) {
  constexpr std::uint64_t GUARD = 4096;
  const bool long_one = m >= 1000 * EXACT_MANTISSA;
  const std::uint64_t t = long_one ? m / 10000 : m / 1000;
  const std::uint64_t power =
      static_cast<std::uint64_t>(e + (long_one ? 4 : 3) - LOWEST_POWER);
  if (power >= POWER_COUNT) return false;
  const double d =
      static_cast<double>(static_cast<std::int64_t>(t)) * POWERS_OF_TEN[power];
  const std::uint64_t b = std::bit_cast<std::uint64_t>(d);
  const std::uint64_t low = (b & 0x1FFFFFFF) - (0x10000000 - GUARD);
  if (b - NORMAL_LOW > NORMAL_HIGH - NORMAL_LOW || low <= 2 * GUARD)
    return false;
  value = static_cast<float>(d);
  return true;
}

inline bool exact_product(std::uint64_t m, std::int64_t e, float &value) {
  if (m <= EXACT_MANTISSA) return exact_short_product(m, e, value);
  return exact_long_product(m, e, value);
}

// Converts a NUL-terminated plain decimal (digits, point, exponent; no
// sign) that starts at text and ends at end.
[[gnu::noinline]] inline float decimal_value(const char *text,
                                             const char *end) {
  float value;
  const std::from_chars_result r = std::from_chars(text, end, value);
  if (r.ec == std::errc{} && r.ptr == end) return value;
  return std::strtof(text, nullptr);  // out of range: infinity, 0, subnormal
}

// Powers of ten that are exact floats, as factor and divisor: entry
// e + EXACT_FLOAT_POWER multiplies by 10^e when e >= 0 and divides by 10^-e
// when e < 0, the other of the two being 1. Either way a digits' value
// below 2^24, an exact float, takes one correctly rounded float operation
// (a division by an exact 10^-e, never a product with an inexact 10^e):
// 15 * 10^-1 is 15.0f / 10.0f, the float nearest 1.5.
struct Exact_power {
  float times, over;
};
constexpr int EXACT_FLOAT_POWER = 10;
constexpr auto EXACT_POWERS = [] {
  std::array<Exact_power, 2 * EXACT_FLOAT_POWER + 1> s{};
  float p = 1.0f;
  for (int e = 0; e <= EXACT_FLOAT_POWER; ++e, p *= 10.0f) {
    s[EXACT_FLOAT_POWER + e] = {p, 1.0f};
    s[EXACT_FLOAT_POWER - e] = {1.0f, p};
  }
  return s;
}();

// The float bits of m * 10^e, the value of the length bytes (at most 31)
// at text, a plain decimal without its sign, when no float operation
// serves: one double product when that is exact, else the text converted.
[[gnu::noinline]] inline std::uint32_t slow_value_bits(
    std::uint64_t m, int e, const unsigned char *text, int length) {
  float v;
  if (!exact_product(m, e, v)) {
    char copy[32];
    const std::size_t n = static_cast<std::size_t>(length);
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    v = decimal_value(copy, copy + n);
  }
  return std::bit_cast<std::uint32_t>(v);
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_EXACT_H
