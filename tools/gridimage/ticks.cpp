#include "ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gridimage_tool {
namespace {

const char MINUS[] = "\u2212";

// n x 10^e, formed so that 0.2 is 2 / 10 (10^e is exact for |e| <= 22).
double scaled(long long n, int e) {
  const double power = std::pow(10.0, std::abs(e));
  return e >= 0 ? static_cast<double>(n) * power
                : static_cast<double>(n) / power;
}

int digit_count(unsigned long long n) {
  int count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}

// n x 10^shift written out in full: digits, zeros after them or a decimal
// point among them.
std::string decimal(long long n, int shift) {
  if (n == 0) return "0";
  std::string digits = std::to_string(std::llabs(n));
  if (shift >= 0) {
    digits.append(static_cast<std::size_t>(shift), '0');
  } else {
    // Built anew rather than by inserts into digits, which GCC 12 at -O3
    // takes for overlapping copies.
    const std::size_t places = static_cast<std::size_t>(-shift);
    std::string point;
    if (digits.size() <= places) {
      point = "0.";
      point.append(places - digits.size(), '0');
      point += digits;
    } else {
      const std::size_t whole = digits.size() - places;
      point.assign(digits, 0, whole);
      point += '.';
      point.append(digits, whole, places);
    }
    digits = point;
  }
  return n < 0 ? MINUS + digits : digits;
}

// Drops the zeros that end a fraction, and its point with them: 7, not
// 7.000.
void trim_zeros(char *text) {
  if (std::strchr(text, '.') == nullptr) return;
  char *end = text + std::strlen(text);
  while (end[-1] == '0') *--end = '\0';
  if (end[-1] == '.') end[-1] = '\0';
}

std::string with_minus(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '-') {
      out += MINUS;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

std::string times_power_of_ten(int p) {
  static const char *const SUPERSCRIPT[] = {
      "\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
      "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string out = "\u00d710";
  if (p < 0) out += "\u207b";
  for (const char c : std::to_string(std::abs(p))) out += SUPERSCRIPT[c - '0'];
  return out;
}

Ticks round_ticks(double lo, double hi, int wanted) {
  Ticks ticks;
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return ticks;
  if (lo == hi) {
    ticks.values.push_back(lo);
    ticks.labels.push_back(person_number(lo));
    return ticks;
  }
  // The span of floats near both ends of their range exceeds the largest
  // double only as hi - lo; halves cannot.
  const double span = hi - lo;
  const double digits = std::isfinite(span)
                            ? std::log10(span)
                            : std::log10(hi / 2 - lo / 2) + std::log10(2.0);
  const int top = static_cast<int>(std::floor(digits)) + 1;
  for (int e = top; e >= top - 4; --e) {
    for (const int m : {5, 2, 1}) {
      const double step = scaled(m, e);
      const double first = std::ceil(lo / step - 1e-6);
      const double last = std::floor(hi / step + 1e-6);
      if (last - first + 1 < wanted) continue;
      // Multiples of m x 10^e: n x 10^e with n = k m, exact integers.
      long long largest = 0;
      std::vector<long long> ns;
      for (double k = first; k <= last; ++k) {
        const long long n = static_cast<long long>(k) * m;
        ns.push_back(n);
        largest = std::max(largest, std::llabs(n));
      }
      // The greatest label's leading digit stands at 10^lead.
      const int lead =
          e + digit_count(static_cast<unsigned long long>(largest)) - 1;
      ticks.power = lead >= 5 || e < -3 ? lead : 0;
      for (const long long n : ns) {
        ticks.values.push_back(scaled(n, e));
        ticks.labels.push_back(decimal(n, e - ticks.power));
      }
      return ticks;
    }
  }
  return ticks;
}

std::string person_number(double v) {
  char text[64];
  if (!std::isfinite(v)) {
    return std::isnan(v) ? "NaN"
           : v > 0       ? "\u221e"
                         : MINUS + std::string("\u221e");
  }
  if (v == 0.0) return "0";
  // Rounded to four digits first, so that 99999.6 is no longer plain.
  std::snprintf(text, sizeof text, "%.3e", v);
  const int exponent = std::atoi(std::strchr(text, 'e') + 1);
  if (exponent >= -3 && exponent < 5) {
    std::snprintf(text, sizeof text, "%.*f", std::max(0, 3 - exponent), v);
    trim_zeros(text);
    return with_minus(text);
  }
  *std::strchr(text, 'e') = '\0';
  trim_zeros(text);
  return with_minus(text) + times_power_of_ten(exponent);
}

}  // namespace gridimage_tool
