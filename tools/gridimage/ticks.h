// Round ticks and numbers as a person writes them, for the labels of a
// picture: 6000 rather than 6e+03, a real minus sign (U+2212) that no dash
// or tick mark can be mistaken for, and a common power of ten written once
// when the ticks need one.

#ifndef GRIDIMAGE_TOOL_TICKS_H
#define GRIDIMAGE_TOOL_TICKS_H

#include <string>
#include <vector>

namespace gridimage_tool {

struct Ticks {
  std::vector<double> values;       // ascending, each a multiple of the step
  std::vector<std::string> labels;  // each value over 10^power
  int power = 0;                    // the common power of ten; 0: none
};

// Multiples in [lo, hi] of the largest step of 1, 2 or 5 times a power of
// ten that gives at least wanted of them, labelled with the same count of
// decimals. Labels take a common power of ten when the greatest of them
// would reach 100000 or the step is below 0.001. lo == hi: that one value.
// Empty when lo or hi is not finite or lo > hi.
Ticks round_ticks(double lo, double hi, int wanted);

// v to four significant digits, less the zeros that end a fraction:
// plainly between 0.001 and 100000 (0.01234, 6000, 12346, 7), else as
// 1.234×10⁻⁵.
std::string person_number(double v);

// "×10⁻³" for p = -3.
std::string times_power_of_ten(int p);

}  // namespace gridimage_tool

#endif
