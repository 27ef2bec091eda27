// What every stage of the table reader stands on: the vector instructions
// it is built with, the character classes of the default C locale, and how
// far past the bytes it converts the reader may read.
#ifndef GRIDIMAGE_TABLE_CLASSES_H
#define GRIDIMAGE_TABLE_CLASSES_H

#include <cstddef>
#include <initializer_list>

// The vector paths the build has (GRIDIMAGE_SSE2, GRIDIMAGE_AVX2) are the
// library's own list: each stage's vector code tests one of them, and its
// plain form is the fallback. AVX2 code runs only where the reader's path,
// chosen once per read, is AVX2.
#include "vector_paths.h"

#if GRIDIMAGE_SSE2
#include <emmintrin.h>
#endif
#if GRIDIMAGE_AVX2
#include <immintrin.h>
#endif
#if GRIDIMAGE_NEON
#include <arm_neon.h>
#endif

namespace gridimage_table {
namespace {

// Character classes of the default C locale; bytes from 0x80 are in none.
enum : unsigned char { SPACE = 1, DIGIT = 2, XDIGIT = 4 };

constexpr auto CLASSES = [] {
  struct Table {
    unsigned char of[256] = {};
  } t;
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'})
    t.of[static_cast<unsigned char>(c)] = SPACE;
  for (int c = '0'; c <= '9'; ++c) t.of[c] = DIGIT | XDIGIT;
  for (int c = 'a'; c <= 'f'; ++c) t.of[c] = t.of[c - 'a' + 'A'] = XDIGIT;
  return t;
}();

inline bool is_space(int c) { return CLASSES.of[c] & SPACE; }
inline bool is_digit(int c) { return CLASSES.of[c] & DIGIT; }
inline bool is_xdigit(int c) { return CLASSES.of[c] & XDIGIT; }
inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// How far the reader reads past what it converts, for every stage:
// - A run of single numbers takes 64 bytes at a time, each 64 starting at
//   least MARGIN bytes before the end of the data, and reads less than 96
//   bytes from their start: a number it takes starts and ends in them, and
//   its 16-byte vectors and 8-byte words reach at most 17 bytes past its
//   start.
// - A learnt line is taken whole only when MARGIN bytes of data follow
//   it, and its 16- and 32-byte vectors read less than 32 bytes past it.
// - Fewer bytes than MARGIN at the end of the data go one number at a
//   time; the scanner of a plain number (scan_plain) reads up to 8 bytes
//   past the end of the data, and the grammar of any number none.
// - After the data the buffer holds PADDING zero bytes: a NUL that ends
//   every scan, and the bytes the word-wide loads may touch, initialised
//   for the checkers.
// The buffer is filled again only when a number needs a byte beyond the
// data, so that a pipe's writer is never waited for while the bytes in
// hand settle the conversions asked for.
constexpr std::size_t MARGIN = 128;
constexpr std::size_t PADDING = MARGIN + 16;

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_CLASSES_H
