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

// Four bytes at p as a little-endian word, whatever the host's order.
inline std::uint32_t load4(const unsigned char *p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap32(v);
  return v;
}

// The value of a two-digit exponent from the four bytes that end it, an e,
// its sign and two digits, as load4 reads them (the e lowest): the digits'
// low halves, weighed by 10 and 1 into the top byte by one product, and
// negated where the sign is '-' (bit 2 of its byte; '+' is 0x2B, '-' 0x2D).
//
// "e-07" is 0x37302D65: the digits' halves are 0x07000000, which times
// 0xA01 (10 * 2^8 + 1) leaves 0 * 10 + 7 in the top byte; bit 10 is set,
// so -7.
inline int exponent_of(std::uint32_t w) {
  const std::uint32_t magnitude = ((w & 0x0F0F0000u) * 0xA01u) >> 24;
  const std::uint32_t negative = 0 - (w >> 10 & 1);
  return static_cast<int>((magnitude ^ negative) - negative);
}

// The key of the same exponent: its digits' value, plus 128 where the
// sign is '-', in one product that also weighs the sign's bit 10 by 2^21.
// "e-07" keys 7 + 128 = 135.
inline unsigned exponent_key(std::uint32_t w) {
  return ((w & 0x0F0F0400u) * 0x200A01u) >> 24;
}

constexpr std::uint64_t BYTES(unsigned char b) {
  return 0x0101010101010101u * b;
}

// How many of the eight bytes in v, from the lowest, are decimal digits. A
// byte is a digit when its high half is 3 both as it is and with 6 added
// (0x30 to 0x39); off keeps a non-zero byte for each that is not, and the
// sum with 0x7F sets the top bit of exactly those bytes. A byte from 0xFA
// carries into the next one, but only past a non-digit.
//
// "12.5e+03" is 31 32 2E 35 65 2B 30 33 from the lowest byte: the high
// halves of 2E and of 2E + 6 = 34 are 2 and 3, so off holds 10 there (and
// 00 in both digit bytes before it): the lowest top bit set is byte 2's,
// and the count 2.
//
// This and digits_value_scaled always in line: the table reader is one unit
// at g++'s limit of inlining, which otherwise leaves them out at places
// that change with every edit of another stage (the spaced numbers' loop
// takes 3 to 6 a value more where it calls them).
[[gnu::always_inline]] inline int leading_digits(std::uint64_t v) {
  const std::uint64_t high = BYTES(0xF0), threes = BYTES(0x30);
  const std::uint64_t off =
      ((v & high) ^ threes) | (((v + BYTES(6)) & high) ^ threes);
  const std::uint64_t nonzero =
      (((off & BYTES(0x7F)) + BYTES(0x7F)) | off) & BYTES(0x80);
  return nonzero == 0 ? 8 : std::countr_zero(nonzero) / 8;
}

// The number written by the first n (1 to 8) digit bytes of v, with scale
// 2^(8 * (8 - n)). Less '0', each byte holds its digit; the scale moves the
// digits to the top, dropping the bytes after them, so that 8 - n zero
// digits lead; then bytes, pairs of bytes and halves of the word are
// weighed by 10, 100 and 10^4 into the halves' sums, added by the product.
//
// "1234" (n = 4), scaled: bytes 0 0 0 0 1 2 3 4 from the lowest. Times 10
// plus the word one byte down, each byte is ten times itself plus the
// next: 0 0 0 1 12 23 34 40, of which bytes 0, 2, 4 and 6 are the pairs
// 00, 00, 12 and 34. The product adds 10^6 times byte 0, 10^4 times byte
// 2, 100 times byte 4 and byte 6 in the top half: 1200 + 34 = 1234.
[[gnu::always_inline]] inline std::uint32_t digits_value_scaled(
    std::uint64_t v, std::uint64_t scale) {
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
