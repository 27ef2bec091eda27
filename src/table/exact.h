// Exact conversion of m * 10^e to float: one double product when it is
// sure to round right, else a correctly rounding library conversion.
#ifndef GRIDIMAGE_TABLE_EXACT_H
#define GRIDIMAGE_TABLE_EXACT_H

#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdlib>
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

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_EXACT_H
