// The reader's ground: the character classes of the default C locale, the
// vector extensions it may use, and the margin the fast paths read into.
#ifndef GRIDIMAGE_TABLE_CLASSES_H
#define GRIDIMAGE_TABLE_CLASSES_H

#include <cstddef>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whole lines may also go through AVX2, chosen at run time, where the
// compiler can target it and tell whether the processor has it.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define GRIDIMAGE_WIDE_LINES 1
#include <immintrin.h>
#else
#define GRIDIMAGE_WIDE_LINES 0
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

// The fast paths want 64 bytes and a short number after them in the
// buffer; fewer bytes than this at the end of a block go one number at a
// time, and the buffer is filled again only when a number needs a byte
// beyond it, so that a pipe's writer is never waited for while the bytes
// in hand settle the conversions asked for.
constexpr std::size_t MARGIN = 128;

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_CLASSES_H
