// Decimal digits read eight bytes at a time.
#ifndef GRIDIMAGE_TABLE_DIGITS_H
#define GRIDIMAGE_TABLE_DIGITS_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace gridimage_table {
namespace {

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

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_DIGITS_H
