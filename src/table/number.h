// One number of any form, as fscanf("%f") takes it: the grammar of its
// characters, the bounded form its digits are kept in, and its conversion.
// fscanf reads a number in two steps: it takes characters while they can
// still extend a number (its own grammar, which accepts "1e+" or "0x." and
// can push back only one character), then hands what it took to strtof,
// and succeeds when strtof converts a non-empty prefix of it.
#ifndef GRIDIMAGE_TABLE_NUMBER_H
#define GRIDIMAGE_TABLE_NUMBER_H

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "table/classes.h"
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

// How an attempt at one number ended.
enum Scanned {
  CONVERTED,
  // At the source's next character, the first that could not be taken as
  // (part of) a number; it is left for the next attempt.
  FAILED_BEFORE,
  // The same, but fscanf takes that character all the same, as it cannot
  // push back a second one ("nax" takes the "x").
  FAILED_TAKING,
};

// One number, character by character, as fscanf scans it, from in, whose
// int peek() gives its next byte (EOF at the end) and take() moves past
// it. The first character is there and is not white space. On success the
// source is just past the number and out holds its float.
template <class Source>
Scanned scan_number(Source &in, float &out) {
  Number number;
  int taken = 0;  // characters fscanf would have in its buffer
  // Takes the characters of word while they come, in either case.
  const auto expect = [&in](const char *word) {
    for (; *word != '\0'; ++word) {
      const int c = in.peek();
      if (c == EOF || lower(c) != *word) return false;
      in.take();
    }
    return true;
  };
  const auto failed = [&in] {
    return in.peek() == EOF ? FAILED_BEFORE : FAILED_TAKING;
  };
  int c = in.peek();
  if (c == '-' || c == '+') {
    number.negative = c == '-';
    in.take();
    ++taken;
    c = in.peek();
    if (c == EOF) return FAILED_BEFORE;
  }
  const int signs = taken;
  if (lower(c) == 'n') {
    in.take();
    if (!expect("an")) return failed();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    out = number.negative ? -nan : nan;
    return CONVERTED;
  }
  if (lower(c) == 'i') {
    in.take();
    if (!expect("nf")) return failed();
    c = in.peek();
    if (c != EOF && lower(c) == 'i') {
      in.take();
      if (!expect("nity")) return failed();
    }
    const float inf = std::numeric_limits<float>::infinity();
    out = number.negative ? -inf : inf;
    return CONVERTED;
  }
  bool got_digit = false, got_point = false, got_e = false;
  bool after_e = false;
  int exponent_char = 'e';
  if (c == '0') {
    in.take();
    ++taken;
    c = in.peek();
    if (c != EOF && lower(c) == 'x') {
      in.take();
      ++taken;
      number.hex = true;
      exponent_char = 'p';
      c = in.peek();
    } else {
      got_digit = true;
      number.add_digit('0');
    }
  }
  for (; c != EOF; c = in.peek()) {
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
    in.take();
    ++taken;
  }
  if (taken == signs || (number.hex && taken == signs + 2))
    return FAILED_BEFORE;
  return number.value(out) ? CONVERTED : FAILED_BEFORE;
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_NUMBER_H
