// The words fscanf("%f") reads as NaN and infinity, read straight from the
// buffer: the outside of an aperture written as "nan" or "NaN", among the
// numbers of any layout, costs about what a number costs.
#ifndef GRIDIMAGE_TABLE_WORDS_H
#define GRIDIMAGE_TABLE_WORDS_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "table/classes.h"

namespace gridimage_table {
namespace {

// True where the byte at s may begin such a word: 'n', 'i' in either case,
// or a sign before one. Reads at most s[1].
inline bool word_start(const unsigned char *s) {
  const auto letter = [](int c) {
    c |= 0x20;
    return c == 'n' || c == 'i';
  };
  return letter(s[0]) || ((s[0] == '-' || s[0] == '+') && letter(s[1]));
}

// The length of the word at s, with its sign, when it is [sign] "nan",
// "inf" or "infinity" in any case, and its float in out; 0 for anything
// else. Reads at most 9 bytes from s, which stop at the first that does
// not fit. Only the whole word is taken here: fscanf reads "nan(1)" as a
// NaN and stops at the "(", "infinit" as nothing; the grammar
// (scan_number) takes such forms.
inline int word_length(const unsigned char *s, float &out) {
  const bool negative = s[0] == '-';
  const int sign = (s[0] == '-') | (s[0] == '+');
  const unsigned char *const w = s + sign;
  const auto is = [w](int i, char c) { return (w[i] | 0x20) == c; };
  int length = 0;
  float v = 0.0f;
  if (is(0, 'n') && is(1, 'a') && is(2, 'n')) {
    length = 3;
    v = std::numeric_limits<float>::quiet_NaN();
  } else if (is(0, 'i') && is(1, 'n') && is(2, 'f')) {
    length = 3;
    if (is(3, 'i')) {
      if (!(is(4, 'n') && is(5, 'i') && is(6, 't') && is(7, 'y'))) return 0;
      length = 8;
    }
    v = std::numeric_limits<float>::infinity();
  } else {
    return 0;
  }
  out = negative ? -v : v;
  return sign + length;
}

// Takes the word at `at` when it is one of word_length's and white space
// follows it before limit; moves `at` past the word and its white space.
// False, leaving `at` where it was, for anything else. Reads as
// word_length does, and the white space up to the next other byte (the
// buffer's NUL after the data ends it).
inline bool scan_word(const unsigned char *&at, const unsigned char *limit,
                      float &out) {
  float v;
  const int length = word_length(at, v);
  const unsigned char *s = at + length;
  if (length == 0 || s >= limit || !is_space(*s)) return false;
  while (is_space(*s)) ++s;
  out = v;
  at = s;
  return true;
}

// The word of `length` bytes at s, which white space follows, as
// word_length reads it: false when it is no such word.
inline bool word_value(const unsigned char *s, int length, float &out) {
  float v;
  if (length < 3 || length > 9 || word_length(s, v) != length) return false;
  out = v;
  return true;
}

// Words one after another from `at`, which begins one (word_start), while
// they start before stop, into values, at most room of them: how many, with
// `at` moved past them. Out of line: NaN and infinity come in runs of their
// own (the outside of an aperture), and the loops that meet one are hot.
[[gnu::noinline]] inline int scan_words(const unsigned char *&at,
                                        const unsigned char *limit,
                                        const unsigned char *stop,
                                        float *values, int room) {
  // "nan " in any case, the word numpy and Octave write, by one load and
  // compare: the first three bytes made lower case, the blank kept.
  const auto word = [](const void *p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  const unsigned char lower3[4] = {0x20, 0x20, 0x20, 0};
  const std::uint32_t lower = word(lower3), nan_blank = word("nan ");
  int n = 0;
  while (n < room && at < stop) {
    if (limit - at > 3 && (word(at) | lower) == nan_blank) {
      values[n++] = std::numeric_limits<float>::quiet_NaN();
      at += 4;
      while (is_space(*at)) ++at;
    } else if (scan_word(at, limit, values[n])) {
      ++n;
    } else {
      break;
    }
  }
  return n;
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_WORDS_H
