// Plain decimal numbers, the forms tables are written in, read straight
// from the buffer without the bounded form.
#ifndef GRIDIMAGE_TABLE_PLAIN_H
#define GRIDIMAGE_TABLE_PLAIN_H

#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/digits.h"
#include "table/exact.h"

namespace gridimage_table {
namespace {

// Takes a run of digits at s into m; false when the digits so far pass max.
// Eight at a time while eight digits follow (the fractions of "%.18e"),
// then a byte loop: for the short runs of most tables its branches are all
// predicted, where word-at-a-time parsing would chain each number's end to
// the next.
inline bool take_digits(const unsigned char *&s, std::uint64_t &m, int &count,
                        int max) {
  const unsigned char *const first = s;
  for (std::uint64_t v; is_digit(s[1]) && leading_digits(v = load8(s)) == 8;
       s += 8)
    m = m * 100000000 + digits_value(v, 8);  // past max: m is not used
  while (is_digit(*s)) m = m * 10 + static_cast<unsigned>(*s++ - '0');
  count += static_cast<int>(s - first);
  return count <= max;
}

// Converts the number at `at` when it has a plain form: [sign] digits
// [. digits] [e [sign] 1 to 4 digits], at most 19 digits before the
// exponent, ending before limit unless limit is the end of the input; moves
// `at` past it. False, leaving `at` where it was, for any other form. Reads
// past limit as MARGIN says.
[[gnu::always_inline]] inline bool scan_plain(const unsigned char *&at,
                                              const unsigned char *limit,
                                              bool at_end, float &out) {
  const unsigned char *s = at;
  const bool negative = *s == '-';
  s += (*s == '-') | (*s == '+');
  const unsigned char *const digits = s;
  std::uint64_t m = 0;
  int count = 0;
  if (!take_digits(s, m, count, 19)) return false;
  if (count == 1 && digits[0] == '0' && (*s | 0x20) == 'x') return false;
  const int whole = count;
  if (*s == '.') {
    ++s;
    if (!take_digits(s, m, count, 19)) return false;
  }
  if (count == 0) return false;  // a lone sign or point
  const int places = count - whole;
  int e = 0;
  if ((*s | 0x20) == 'e') {
    const unsigned char *t = s + 1;
    const bool e_negative = *t == '-';
    t += (*t == '-') | (*t == '+');
    const std::uint64_t v = load8(t);
    const int n = leading_digits(v);
    if (n == 0 || n > 4) return false;
    e = static_cast<int>(digits_value(v, n));
    if (e_negative) e = -e;
    s = t + n;
  }
  if (s >= limit && !at_end) return false;  // it may go on in the next block
  float v = 0.0f;
  if (m != 0 && !exact_product(m, e - places, v)) {
    char text[64];
    const std::size_t length = static_cast<std::size_t>(s - digits);
    std::memcpy(text, digits, length);
    text[length] = '\0';
    v = decimal_value(text, text + length);
  }
  out = negative ? -v : v;
  at = s;
  return true;
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_PLAIN_H
