// One number of any form in a bounded digit form, and its conversion.
#ifndef GRIDIMAGE_TABLE_NUMBER_H
#define GRIDIMAGE_TABLE_NUMBER_H

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "table/exact.h"

namespace gridimage_table {
namespace {

// Significant digits kept of a long number. A float halfway point has at
// most 113 significant decimal digits, so the kept digits plus one non-zero
// digit for all the dropped ones round exactly as the whole string does.
constexpr int KEPT_DIGITS = 200;

// Exponents beyond this take any kept mantissa far out of float range.
constexpr std::int64_t EXPONENT_CAP = 100000;
// A written exponent stops growing here, beyond the length of any input, so
// that the digits before or after the point can still cancel it.
constexpr std::int64_t EXPONENT_SATURATION = 1000000000000000;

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

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_NUMBER_H
