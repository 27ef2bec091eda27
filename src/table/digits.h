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

// The number written by the first n (1 to 8) bytes of v, each a digit
// from 0 to 9 (the low half of its character), whatever the bytes after
// them, with tens = 2^(8 * (8 - n)) * 2561 (mod 2^64): the product by
// 2^(8 * (8 - n)) moves the digits to the top, dropping the bytes after
// them, while the 2561 = 10 * 256 + 1 in it makes each byte ten times
// itself plus the next; then pairs, and groups of four, the same way by
// 100 and 10^4.
//
// "1234" (n = 4): the digits 1 2 3 4 x x x x from the lowest, moved up
// by 4 bytes and weighed by 2561, shifted down a byte, leave 0 0 0 1 12 23
// 34 40, of which bytes 0, 2, 4 and 6 are the pairs 00, 00, 12 and 34;
// 65536 * 100 + 1 leaves 0 and 1234 in the 16-bit lanes 0 and 2, and
// 2^32 * 10^4 + 1 puts 0 * 10^4 + 1234 in the top half.
constexpr std::uint64_t digit_tens(int n) {
  return (std::uint64_t{1} << (8 * (8 - n))) * 2561;
}

// digits_value_tens' masks and factors, which it reads as operands from
// memory: made in registers, g++ rebuilt the 64-bit ones at every number
// of a loop short of registers.
struct Digit_weights {
  std::uint64_t fours = 0x00FF00FF00FF00FFu, hundreds = 100 * 65536 + 1,
                eights = 0x0000FFFF0000FFFFu,
                ten_thousands = (10000ULL << 32) + 1;
};
constexpr Digit_weights DIGIT_WEIGHTS{};

// The loop's own copy where it has one (a table that one address reaches
// with its others), else DIGIT_WEIGHTS; the empty asm keeps the compiler
// from taking the values in place of the reads.
[[gnu::always_inline]] inline std::uint32_t digits_value_tens(
    std::uint64_t v, std::uint64_t tens,
    const Digit_weights *w = &DIGIT_WEIGHTS) {
  asm("" : "+r"(w));
  v = (v * tens) >> 8;
  v = ((v & w->fours) * w->hundreds) >> 16;
  v = ((v & w->eights) * w->ten_thousands) >> 32;
  return static_cast<std::uint32_t>(v);
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_DIGITS_H
