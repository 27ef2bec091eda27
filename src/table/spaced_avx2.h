// Numbers between white space in AVX2: in a build that has the AVX2 path
// (GRIDIMAGE_AVX2), run only where the reader's path is AVX2;
// scan_spaced_as chooses between this loop and scan_spaced. The same bits
// either way.
//
// Each 64 bytes are classified once into masks, a bit a byte, which check
// every number of the form [sign] digits [. digits] in at most 15 bytes and
// give its start, point and length by bit work; those numbers go four a
// step, each loaded as 16 bytes from its first into a 128-bit lane, its
// digits right-aligned and the point taken out by one shuffle chosen by its
// point and length, summed by byte weights and divided by a power of ten
// in double lanes. Chunks that hold an 'e' go by a loop of their own in
// the same way (spaced_exponents), numbers with an exponent of a sign and
// two digits among them, the exponent brought out by shuffles too and the
// scale found by its index into a table of 10^k; any other number (a
// stray byte, a long one) goes singly, as in scan_spaced.
#ifndef GRIDIMAGE_TABLE_SPACED_AVX2_H
#define GRIDIMAGE_TABLE_SPACED_AVX2_H

#include "table/spaced.h"
#include "vector_paths.h"

#if GRIDIMAGE_AVX2
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/exact.h"
#include "table/words.h"
#endif

namespace gridimage_table {
namespace {

#if GRIDIMAGE_AVX2
// The bytes the AVX2 loops compare with, each at every byte of 32, kept in
// memory (through a pointer the compiler does not follow): made in
// registers, they took three instructions each in every pair. Those less
// '0' are compared with bytes less '0'.
struct Spaced_bytes {
  alignas(32) unsigned char zero[32];
  alignas(32) unsigned char nine[32];
  alignas(32) unsigned char point[32];
  alignas(32) unsigned char minus[32];
  alignas(32) unsigned char plus[32];
  alignas(32) unsigned char minus_less[32];  // '-' - '0'
  alignas(32) unsigned char plus_less[32];   // '+' - '0'
  alignas(32) unsigned char tab[32];
  alignas(32) unsigned char four[32];
  alignas(32) unsigned char space[32];
  alignas(32) unsigned char lower[32];  // 0x20, which makes 'E' 'e'
  alignas(32) unsigned char e[32];
};
constexpr auto SPACED_BYTES = [] {
  Spaced_bytes b{};
  for (int t = 0; t < 32; ++t) {
    b.zero[t] = '0';
    b.nine[t] = 9;
    b.point[t] = '.';
    b.minus[t] = '-';
    b.plus[t] = '+';
    b.minus_less[t] = static_cast<unsigned char>('-' - '0');
    b.plus_less[t] = static_cast<unsigned char>('+' - '0');
    b.tab[t] = '\t';
    b.four[t] = 4;
    b.space[t] = ' ';
    b.lower[t] = 0x20;
    b.e[t] = 'e';
  }
  return b;
}();

// 10^k for k from 0 to 22, each exact.
constexpr double SPACED_POWERS[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// At the count of bytes from a number's point on (0 when it has none),
// 10^places: 1, 1, 10, 100, ...
constexpr auto SPACED_PLACES_TABLE = [] {
  struct Places {
    double at[17] = {};
  } p;
  for (int t = 0; t <= 16; ++t) p.at[t] = SPACED_POWERS[t > 0 ? t - 1 : 0];
  return p;
}();

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i spaced_bytes(
    const unsigned char *at) {
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(at));
}

// The 16 bytes at low and the 16 at high, as the two lanes of one register.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i window(
    const unsigned char *high, const unsigned char *low) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(high),
                             reinterpret_cast<const __m128i *>(low));
}

// The shuffles that take the digits of a number of `length` bytes whose
// point is at byte `point` (`length` when it has none) out of its 16
// bytes, right-aligned, the point left out: at[point][length], zeros
// before the digits. A sign at byte 0 is taken as a digit: the bytes less
// '0', saturated, make it 0. at[0][0] makes all 16 bytes 0.
constexpr auto SPACED_DIGITS = [] {
  struct Shuffles {
    alignas(16) unsigned char at[16][16][16] = {};
  } d;
  for (int point = 0; point < 16; ++point)
    for (int length = point; length < 16; ++length) {
      int to = 15;
      for (int j = 0; j < 16; ++j) d.at[point][length][j] = 0x80;
      for (int from = length - 1; from >= 0; --from)
        if (from != point)
          d.at[point][length][to--] = static_cast<unsigned char>(from);
    }
  return d;
}();

// At [point][length], for a number of no exponent whose point is at byte
// `point` of `length` (`length` when it has none): 10^places, as
// SPACED_PLACES_TABLE has it, each 16 bytes from the next, as SPACED_DIGITS'
// shuffles are.
constexpr auto SPACED_OVER = [] {
  struct Over {
    alignas(32) double at[16][16][2] = {};
  } o;
  for (int point = 0; point < 16; ++point)
    for (int length = point; length < 16; ++length)
      o.at[point][length][0] = SPACED_PLACES_TABLE.at[length - point];
  o.at[0][0][0] = 1;
  return o;
}();

// The masks of a 64-byte chunk's classes, a bit a byte: white space,
// digits, points and signs.
struct Spaced_classes {
  std::uint64_t space, digit, point, sign;
};

// The tables and bytes spaced_half classifies with, kept in memory as
// SPACED_BYTES is. White space is the byte `spaces` holds at the place of
// its low four bits (bytes of bit 7 look up 0): ' ' at 0, '\t' to '\r' at
// 9 to 13, 0 at the other places, which no byte of those low bits is; a
// sign the byte `signs` holds there, '+' at 11 and '-' at 13, 0x80 at the
// others, which no byte is that looks it up. A digit is a byte that
// `digit_shift` added makes above `digit_below` as a signed byte ('0' to
// '9' become 118 to 127, every other byte -128 to 117).
struct Spaced_class_bytes {
  alignas(32) unsigned char spaces[32];
  alignas(32) unsigned char signs[32];
  alignas(32) unsigned char digit_shift[32];
  alignas(32) unsigned char digit_below[32];
  alignas(32) unsigned char point[32];
};
constexpr auto SPACED_CLASS_BYTES = [] {
  Spaced_class_bytes b{};
  for (int t = 0; t < 32; ++t) {
    const int low = t & 15;
    b.spaces[t] = static_cast<unsigned char>(low == 0                ? ' '
                                             : low >= 9 && low <= 13 ? low
                                                                     : 0);
    b.signs[t] = static_cast<unsigned char>(low == 11   ? '+'
                                            : low == 13 ? '-'
                                                        : 0x80);
    b.digit_shift[t] = 0x80 - ('9' + 1);
    b.digit_below[t] = 0x80 - 11;
    b.point[t] = '.';
  }
  return b;
}();

// The four masks of the 32 bytes at p, as the low (high unset) or high 32
// bits of the chunk's.
template <bool high>
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline Spaced_classes spaced_half(
    const Spaced_class_bytes *c, const unsigned char *p) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i space =
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaced_bytes(c->spaces), x), x);
  const __m256i digit =
      _mm256_cmpgt_epi8(_mm256_add_epi8(x, spaced_bytes(c->digit_shift)),
                        spaced_bytes(c->digit_below));
  const __m256i sign =
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaced_bytes(c->signs), x), x);
  const __m256i point = _mm256_cmpeq_epi8(x, spaced_bytes(c->point));
  constexpr int shift = high ? 32 : 0;
  return {std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(space))}
              << shift,
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(digit))}
              << shift,
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(point))}
              << shift,
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(sign))}
              << shift};
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline Spaced_classes spaced_classes(
    const unsigned char *p) {
  const Spaced_class_bytes *c = &SPACED_CLASS_BYTES;
  asm("" : "+r"(c));  // read from memory, not kept on the stack
  const Spaced_classes low = spaced_half<false>(c, p);
  const Spaced_classes high = spaced_half<true>(c, p + 32);
  return {low.space | high.space, low.digit | high.digit,
          low.point | high.point, low.sign | high.sign};
}

// The bytes of the chunk that make the number they lie in not of the form
// [sign] digits [. digits] (one digit at least) in at most 15 bytes, the
// numbers starting at `starts`: a byte of none of the classes, a sign past
// a number's first byte, a second point (the carry of each point's sum
// through the bytes after it stops at the white space and leaves a 1 at a
// second point), the white space after a number of no digit (the carry
// from its start through bytes of no digit reaches it), and the first of
// 16 bytes of no white space.
inline std::uint64_t spaced_wrong(const Spaced_classes &c,
                                  std::uint64_t starts) {
  const std::uint64_t kept = c.space | c.digit;
  const std::uint64_t other = ~(kept | c.point | (c.sign & starts));
  const std::uint64_t twice = (c.point + ~c.space) & c.point;
  const std::uint64_t bare = ((starts & ~kept) + ~kept) & c.space;
  std::uint64_t run = ~c.space & ~c.space >> 1;
  run &= run >> 2;
  run &= run >> 4;
  return other | twice | bare | (run & run >> 8);
}

// The shuffles and biases of the numbers of chunks that hold an 'e'
// (spaced_exponents), at the place of a number's form as the batch has it,
// ((code * 16 + point) * 16 + length) * 16, from its table's first byte;
// `length` is the number's mantissa's (the bytes before its 'e', or all),
// `point` the place of its point there (`length` when it has none), and
// `code` tells the bytes from the 'e' on, its tail (SPACED_TAIL_OF_CODE):
// 0 for 'e', a sign and two digits, which a chunk whose exponents are all
// of that form gives every number, those of no exponent too. `digits` are
// SPACED_DIGITS' shuffles, for each code. `low` and `high` bring the
// exponent's last three bytes, the digits right-aligned (a sign among
// them, or nothing, left as zeros), and the byte after the 'e', a sign or
// a digit, to bytes 0 to 3 (`low`) or 4 to 7 (`high`) of a lane, and the
// 'e' to bytes 8 to 11 (`low`) or 12 to 15 (`high`); no byte of no tail.
// `bias[0]` is 22 less the mantissa's places, which the exponent added
// makes the place of the number's scale 10^(e - places) in SPACED_TENS.
constexpr int SPACED_CODES = 5;
constexpr int SPACED_TAIL_OF_CODE[SPACED_CODES] = {4, 5, 0, 2, 3};
// At each tail from 0 to 15, code * 4096, the code's share of the form
// (0 for the tails no number the batch takes has).
constexpr auto SPACED_TAIL_CODES = [] {
  struct Codes {
    std::uint32_t at[16] = {};
  } c;
  for (int code = 0; code < SPACED_CODES; ++code)
    c.at[SPACED_TAIL_OF_CODE[code]] = static_cast<std::uint32_t>(code * 4096);
  return c;
}();
struct Spaced_exponent_forms {
  alignas(16) unsigned char digits[SPACED_CODES * 256][16];
  alignas(16) unsigned char low[SPACED_CODES * 256][16];
  alignas(16) unsigned char high[SPACED_CODES * 256][16];
  alignas(16) std::int32_t bias[SPACED_CODES * 256][4];
};
constexpr auto SPACED_EXPONENT_FORMS = [] {
  Spaced_exponent_forms f{};
  for (int code = 0; code < SPACED_CODES; ++code)
    for (int point = 0; point < 16; ++point)
      for (int length = 0; length < 16; ++length) {
        const int r = (code * 16 + point) * 16 + length;
        const int tail = SPACED_TAIL_OF_CODE[code];
        for (int j = 0; j < 16; ++j) {
          f.digits[r][j] = SPACED_DIGITS.at[point][length][j];
          f.low[r][j] = 0x80;
          f.high[r][j] = 0x80;
        }
        if (tail >= 2) {
          const int total = length + tail;  // the number's bytes
          for (int half = 0; half < 2; ++half) {
            unsigned char *s = half == 0 ? f.low[r] : f.high[r] + 4;
            for (int d = 0; d < 3; ++d)  // the last three, after the 'e'
              if (const int from = total - 3 + d; from > length)
                s[d] = static_cast<unsigned char>(from & 15);
            s[3] = static_cast<unsigned char>((length + 1) & 15);
            for (int j = 8; j < 12; ++j)
              s[j] = static_cast<unsigned char>(length & 15);
          }
        }
        const int places = point < length ? length - point - 1 : 0;
        f.bias[r][0] = 22 - places;
      }
  return f;
}();

// For k from -22 to 22, at k + 22: 10^k as a product (`times`) and a
// quotient (`over`), one of them 1.
struct Spaced_tens {
  double times[45];
  double over[45];
};
constexpr auto SPACED_TENS = [] {
  Spaced_tens t{};
  for (int k = -22; k <= 22; ++k) {
    t.times[k + 22] = SPACED_POWERS[k > 0 ? k : 0];
    t.over[k + 22] = SPACED_POWERS[k < 0 ? -k : 0];
  }
  return t;
}();

// The numbers of a chunk that holds an 'e' waiting for a vector step, as
// Spaced_batch holds the others: each one's first byte and its form.
constexpr std::size_t SPACED_EXPONENT_BATCH = 40;
struct Spaced_exponent_batch {
  const unsigned char *at[SPACED_EXPONENT_BATCH];
  std::uint32_t form[SPACED_EXPONENT_BATCH];
};

// The bytes of the chunk whose classes are c and whose 'e' and 'E' bytes
// are e that make the number they lie in not of the form [sign] digits
// [. digits] [e [sign] 1 to 3 digits] in at most 15 bytes, the numbers
// starting at `starts`: those spaced_wrong finds with each 'e' and the
// sign after it taken as digits, and each 'e' not after a digit, the first
// byte after it and its sign that is no digit, a fourth digit, and the
// byte after one to three digits that is no white space (so a number has
// one 'e' at most, and a digit before it). A bit shifted past the chunk
// is lost only for a number that does not end in it. `odd` is the mask of
// the 'e' bytes not followed by a sign, two digits and white space, and
// not after a digit (spaced_exponent_odd): when it is 0, all are good.
inline std::uint64_t spaced_exponent_wrong(const Spaced_classes &c,
                                           std::uint64_t e,
                                           std::uint64_t starts,
                                           std::uint64_t odd) {
  const Spaced_classes taken{c.space, c.digit | e | (e << 1 & c.sign), c.point,
                             c.sign};
  const std::uint64_t wrong = spaced_wrong(taken, starts);
  if (odd == 0) return wrong;
  const std::uint64_t after = e << 1;
  const std::uint64_t first = (after & ~c.sign) | (after & c.sign) << 1;
  const std::uint64_t one = first & c.digit;
  const std::uint64_t two = one << 1 & c.digit;
  const std::uint64_t three = two << 1 & c.digit;
  const std::uint64_t bad = (e & ~(c.digit << 1)) | (first & ~c.digit) |
                            (three << 1 & c.digit) |
                            ((one | two | three) << 1 & ~c.digit & ~c.space);
  return wrong | bad;
}

// The 'e' bytes of e not after a digit nor followed by a sign, two digits
// and white space.
inline std::uint64_t spaced_exponent_odd(const Spaced_classes &c,
                                         std::uint64_t e) {
  return e & ~(c.digit << 1 & c.sign >> 1 & c.digit >> 2 & c.digit >> 3 &
               c.space >> 4);
}

// The mask of the 'e' and 'E' bytes of the 64 at p (0x20 or-ed makes 'E'
// 'e', and no other byte).
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline std::uint64_t spaced_e_mask(
    const unsigned char *p) {
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not kept on the stack
  const __m256i e = spaced_bytes(c->e);
  const __m256i lower = spaced_bytes(c->lower);
  const std::uint32_t low = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(
          _mm256_or_si256(
              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), lower),
          e)));
  const std::uint32_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(
          _mm256_or_si256(
              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)),
              lower),
          e)));
  return std::uint64_t{high} << 32 | low;
}

// The words spaced_four_exponents computes with, kept in memory as
// SPACED_BYTES is: made in registers, they were made again for each chunk.
struct Spaced_step_words {
  alignas(32) std::int16_t tens[16];         // 10, 1
  alignas(32) std::int32_t hundreds[8];      // 100, 1
  alignas(32) std::int32_t ten_thousands[8]; // 10^4, 1
  alignas(32) std::int32_t order[8];         // high a, b, c, d, low
  alignas(32) std::int32_t exponent[8];      // 100, 10, 1, 0 as bytes
  alignas(32) std::int32_t pairs[8];         // 1, 1 as 16-bit words
  alignas(32) std::int32_t one[8];
  alignas(32) unsigned char lower[32];       // 0x20, which makes 'E' 'e'
  alignas(32) unsigned char e[32];
  alignas(32) std::int32_t last_scale[8];    // 44
  alignas(32) std::int64_t eight[4];
  alignas(32) std::int64_t low_bits[4];      // 0x1FFFFFF0
  alignas(32) std::int64_t middle[4];        // 0x10000000
  alignas(32) double e8[4];                  // 10^8
};
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i spaced_words(
    const void *at) {
  return _mm256_load_si256(static_cast<const __m256i *>(at));
}

constexpr auto SPACED_STEP_WORDS = [] {
  Spaced_step_words w{};
  constexpr std::int32_t order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  for (int t = 0; t < 16; ++t) w.tens[t] = 0x010A;
  for (int t = 0; t < 8; ++t) {
    w.hundreds[t] = 0x00010064;
    w.ten_thousands[t] = 0x00012710;
    w.order[t] = order[t];
    w.exponent[t] = 0x00010A64;
    w.pairs[t] = 0x00010001;
    w.one[t] = 1;
    w.lower[t] = w.lower[t + 8] = w.lower[t + 16] = w.lower[t + 24] = 0x20;
    w.e[t] = w.e[t + 8] = w.e[t + 16] = w.e[t + 24] = 'e';
    w.last_scale[t] = 44;
  }
  for (int t = 0; t < 4; ++t) {
    w.eight[t] = 8;
    w.low_bits[t] = 0x1FFFFFF0;
    w.middle[t] = 0x10000000;
    w.e8[t] = 1e8;
  }
  return w;
}();

// The digits of the two numbers in the lanes of x (high | low), less
// `zero` and right-aligned by their shuffles, summed by byte weights:
// pairs of bytes by `tens` (10, 1), pairs of those by `hundreds` (100, 1),
// four sums of four digits a lane.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline __m256i
spaced_lane_sums(__m256i x, const unsigned char *high_shuffle,
                 const unsigned char *low_shuffle, __m256i zero, __m256i tens,
                 __m256i hundreds) {
  return _mm256_madd_epi16(
      _mm256_maddubs_epi16(
          _mm256_shuffle_epi8(_mm256_subs_epu8(x, zero),
                              window(high_shuffle, low_shuffle)),
          tens),
      hundreds);
}

// Numbers g to g + 3 of the batch as floats, into f, as spaced_four
// converts those of no exponent; false when one lies near a point halfway
// between two floats or its scale is not 10^k for k from -22 to 22.
//
// The mantissas' digits are summed as spaced_four sums them. The
// exponents' digits and signs, brought by the shuffles `low` (of a and c)
// and `high` (of b and d) to bytes 0 to 3 and 4 to 7 of each lane, are
// summed by the weights 100, 10 and 1 (a sign among the digits is 0 less
// '0', saturated) and take the sign of their byte 3, '-' or not (a '-'
// among the digits is that one), and are 0 unless the byte before them is
// an 'e' or an 'E' (which the shuffles bring to the bytes 8 to 15): the
// exponents of a, b, c and d in four 32-bit lanes, which
// each number's bias added makes the place of its scale: 10^k, m times
// 10^k and then over 10^-k (one of them 1), is correctly rounded in a
// double lane. Its rounding to float is the exact value's unless it lies
// near a point halfway between two floats. It lies from 10^-22 to 10^33,
// or is 0: a normal float.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline bool
spaced_four_exponents(const Spaced_exponent_batch &b, std::size_t g,
                      __m128 &f) {
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not made again
  const Spaced_exponent_forms *t = &SPACED_EXPONENT_FORMS;
  asm("" : "+r"(t));
  const Spaced_step_words *k = &SPACED_STEP_WORDS;
  asm("" : "+r"(k));
  const unsigned char *const digits = t->digits[0];
  const unsigned char *const low = t->low[0];
  const unsigned char *const high = t->high[0];
  const std::size_t fa = b.form[g], fb = b.form[g + 1], fc = b.form[g + 2],
                    fd = b.form[g + 3];
  const __m256i x1 = window(b.at[g + 2], b.at[g]);
  const __m256i x2 = window(b.at[g + 3], b.at[g + 1]);
  const __m256i zero = spaced_bytes(c->zero);
  const __m256i tens = spaced_words(k->tens);
  const __m256i hundreds = spaced_words(k->hundreds);
  const __m256i v1 =
      spaced_lane_sums(x1, digits + fc, digits + fa, zero, tens, hundreds);
  const __m256i v2 =
      spaced_lane_sums(x2, digits + fd, digits + fb, zero, tens, hundreds);
  // high a, low a, high b, low b | the same of c and d
  const __m256i w = _mm256_permutevar8x32_epi32(
      _mm256_madd_epi16(_mm256_packus_epi32(v1, v2), spaced_words(k->ten_thousands)),
      spaced_words(k->order));
  const __m256d m =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(w)),
                                  _mm256_load_pd(k->e8)),
                    _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)));
  // The exponents: a, b, 0, 0 | c, d, 0, 0 in 32-bit lanes, 0 for a
  // number whose mantissa is not followed by an 'e'.
  const __m256i u =
      _mm256_or_si256(_mm256_shuffle_epi8(x1, window(low + fc, low + fa)),
                      _mm256_shuffle_epi8(x2, window(high + fd, high + fb)));
  const __m256i size = _mm256_madd_epi16(
      _mm256_maddubs_epi16(_mm256_subs_epu8(u, zero),
                           spaced_words(k->exponent)),
      spaced_words(k->pairs));
  const __m256i minus = spaced_bytes(c->minus);
  const __m256i at_e = _mm256_bsrli_epi128(
      _mm256_cmpeq_epi8(_mm256_or_si256(u, spaced_bytes(k->lower)),
                        spaced_bytes(k->e)),
      8);
  const __m256i exponents = _mm256_sign_epi32(
      _mm256_and_si256(size, at_e),
      _mm256_or_si256(_mm256_cmpeq_epi8(u, minus), spaced_words(k->one)));
  const __m128i bias = _mm_i32gather_epi32(
      t->bias[0],
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.form + g)), 1);
  const __m128i at = _mm_add_epi32(
      _mm256_castsi256_si128(_mm256_permute4x64_epi64(exponents, 0x08)), bias);
  const __m128i in = _mm_min_epu32(at, _mm_load_si128(reinterpret_cast<const __m128i *>(k->last_scale)));
  const __m256d every = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256d d = _mm256_div_pd(
      _mm256_mul_pd(m, _mm256_mask_i32gather_pd(_mm256_setzero_pd(),
                                                SPACED_TENS.times, in, every,
                                                8)),
      _mm256_mask_i32gather_pd(_mm256_setzero_pd(), SPACED_TENS.over, in,
                               every, 8));
  const __m256i near = _mm256_cmpeq_epi64(
      _mm256_and_si256(
          _mm256_add_epi64(_mm256_castpd_si256(d), spaced_words(k->eight)),
          spaced_words(k->low_bits)),
      spaced_words(k->middle));
  const int scaled =  // each k from -22 to 22
      _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(in, at)));
  if ((_mm256_testz_si256(near, near) == 0) | (scaled != 15)) return false;
  // A '-' at byte 0 of each lane, to bit 63 of its double.
  const __m256i signs =
      _mm256_slli_epi64(_mm256_unpacklo_epi64(_mm256_cmpeq_epi8(x1, minus),
                                              _mm256_cmpeq_epi8(x2, minus)),
                        63);
  f = _mm256_cvtpd_ps(_mm256_xor_pd(d, _mm256_castsi256_pd(signs)));
  return true;
}

// Whether the 64 bytes at p hold an 'e' or an 'E'.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline bool exponent_in_avx2(
    const unsigned char *p) {
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not kept on the stack
  const __m256i lower = spaced_bytes(c->lower);
  const __m256i e = spaced_bytes(c->e);
  const __m256i x = _mm256_or_si256(
      _mm256_cmpeq_epi8(
          _mm256_or_si256(
              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), lower),
          e),
      _mm256_cmpeq_epi8(
          _mm256_or_si256(
              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)),
              lower),
          e));
  return !_mm256_testz_si256(x, x);
}

// spaced_value out of the loop, whose registers it would take.
[[gnu::noinline]] inline bool spaced_single(const unsigned char *q, int length,
                                            float &out) {
  return spaced_value(q, length, out);
}

// The mask of the white space of the 64 bytes at p, as spaced_classes has
// it.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline std::uint64_t spaced_space_mask(
    const unsigned char *p) {
  const Spaced_class_bytes *c = &SPACED_CLASS_BYTES;
  asm("" : "+r"(c));  // read from memory, not kept on the stack
  const __m256i spaces = spaced_bytes(c->spaces);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i high =
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
  const std::uint32_t l = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, low), low)));
  const std::uint32_t h = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, high), high)));
  return std::uint64_t{h} << 32 | l;
}

// What spaced_singles took: how many, and where the loops go on (white
// space, or the start of a number they take).
struct Spaced_singles {
  const unsigned char *p;
  int count;
};

// The numbers from p (white space or a number's start) on that the loops
// would take singly, those of more than 15 bytes, straight by spaced_value
// into values, at most room: each 64 bytes from where the last one ended
// go by their white space alone, with no other class. It stops, for the
// loops, at a number of 15 bytes or fewer, one of 64 bytes or more or
// that spaced_value does not take, at the stop, and where fewer
// than MARGIN bytes are left: the same numbers and stops as the loops', as
// each of them goes on after a single from the white space after it.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::noinline]] inline Spaced_singles
spaced_singles(const unsigned char *p, const unsigned char *limit,
               const unsigned char *stop, float *values, int room) {
  int n = 0;
  while (n < room && limit - p >= static_cast<std::ptrdiff_t>(MARGIN)) {
    const std::ptrdiff_t to_stop = stop - p;
    if (to_stop <= 0) break;
    const std::uint64_t space = spaced_space_mask(p);
    std::uint64_t starts = ~space & (space << 1 | 1);
    if (to_stop < 64) starts &= (std::uint64_t{1} << to_stop) - 1;
    if (starts == 0) break;
    const unsigned char *next = p;
    for (; starts != 0; starts &= starts - 1) {
      const int i = std::countr_zero(starts);
      const std::uint64_t after = space >> i;
      if (after == 0) {  // on past the 64 bytes: the next 64 from it
        if (i == 0) return {p, n};
        next = p + i;
        break;
      }
      const int length = std::countr_zero(after);
      if (length <= 15 || !spaced_value(p + i, length, values[n]))
        return {p + i, n};
      next = p + i + length;  // white space
      if (++n == room) break;
    }
    p = next;
  }
  return {p, n};
}

// The count numbers of the batch from `at` one at a time, by spaced_value,
// into out: how many until one is not taken.
[[gnu::noinline]] inline int spaced_each(const unsigned char *const *at,
                                         int count, float *out) {
  for (int j = 0; j < count; ++j) {
    int length = 0;
    while (!is_space(at[j][length])) ++length;
    if (!spaced_value(at[j], length, out[j])) return j;
  }
  return count;
}

// The numbers from `at` while the 64 bytes from each chunk's first hold an
// 'e' or an 'E' (the first 64 bytes always), in the batch's way: each 64
// bytes are classified once, into masks (spaced_classes) and the mask of
// 'e' and 'E' bytes; the numbers that end in them and are of the form
// [sign] digits [. digits] [e [sign] 1 to 3 digits] in at most 15 bytes
// (spaced_exponent_wrong) have their start and form drawn from the masks
// into the batch, which goes four numbers a step
// (spaced_four_exponents). The first number that is not of that form goes
// singly by spaced_value, after those before it, and the 64 bytes start
// again after it. As scan_spaced_avx2 for the rest: how many, and `at`
// moved past them.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::noinline]] inline int
spaced_exponents(const unsigned char *&at, const unsigned char *limit,
                 const unsigned char *stop, float *values, int room) {
  Spaced_exponent_batch batch;
  for (std::size_t k = 0; k < SPACED_EXPONENT_BATCH; ++k) {
    batch.at[k] = at;
    batch.form[k] = 0;
  }
  const unsigned char *p = at;
  const unsigned char *end = at;  // where the scan stops, when it does
  int done = 0;                   // numbers stored
  std::size_t count = 0;          // the batch's numbers
  for (;;) {
    const unsigned char *single = nullptr;  // a number not of the form
    int single_length = 0;
    bool last = false;  // the loop stops after these numbers
    const int n = done + static_cast<int>(count);
    const std::ptrdiff_t to_stop = stop - p;
    std::uint64_t e = 0;
    if (limit - p < static_cast<std::ptrdiff_t>(MARGIN) || n >= room ||
        to_stop <= 0 || ((e = spaced_e_mask(p)) == 0 && n > 0)) {
      last = true;  // at the end, or back to the numbers of no exponent
      end = p;
    } else {
      const Spaced_classes c = spaced_classes(p);
      const std::uint64_t space = c.space;
      const std::uint64_t all = ~space & (space << 1 | 1);
      std::uint64_t starts = all;
      const bool cut = to_stop < 64;
      if (cut) starts &= (std::uint64_t{1} << to_stop) - 1;
      // Those before the last white space end in the 64 bytes.
      const std::uint64_t ended =
          space == 0 ? 0
                     : starts & (~std::uint64_t{0} >> std::countl_zero(space));
      const std::uint64_t chosen =
          room - n < 32 ? lowest_bits(ended, room - n) : ended;
      std::uint64_t taken = chosen;  // for the batch
      // Those of the numbers that end in the 64 bytes.
      const std::uint64_t odd =
          space == 0 ? 0
                     : spaced_exponent_odd(c, e) &
                           (~std::uint64_t{0} >> std::countl_zero(space));
      if (const std::uint64_t wrong = spaced_exponent_wrong(c, e, all, odd);
          wrong != 0) {
        // Those before the number of the first wrong byte.
        const int b = std::countr_zero(wrong);
        const int s =
            63 - std::countl_zero(all & ((std::uint64_t{2} << b) - 1));
        taken &= (std::uint64_t{1} << s) - 1;
      }
      const std::uint64_t left = chosen & ~taken;
      // A mantissa ends at the first 'e' or white space from its start,
      // its point is the first point there or that end.
      const std::uint64_t ends = space | e;
      const std::uint64_t point_or_end = c.point | ends;
      // Each exponent 'e', a sign and two digits: code 0, the form of
      // no tail.
      if (odd == 0) {
      for (; taken != 0; taken &= taken - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(taken));
        const unsigned length =
            static_cast<unsigned>(__builtin_ctzll(ends >> i));
        const unsigned point =
            static_cast<unsigned>(__builtin_ctzll(point_or_end >> i));
        batch.at[count] = p + i;
        batch.form[count] = (point * 16 + length) * 16;
        ++count;
      }
      } else {
      // Else each one's code from its tail, its bytes past the mantissa.
      for (; taken != 0; taken &= taken - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(taken));
        const unsigned length =
            static_cast<unsigned>(__builtin_ctzll(ends >> i));
        const unsigned point =
            static_cast<unsigned>(__builtin_ctzll(point_or_end >> i));
        const unsigned total =
            static_cast<unsigned>(__builtin_ctzll(space >> i));
        batch.at[count] = p + i;
        batch.form[count] = (point * 16 + length) * 16 +
                            SPACED_TAIL_CODES.at[(total - length) & 15];
        ++count;
      }
      }
      if (left != 0) {
        const int i = std::countr_zero(left);
        single = p + i;
        single_length = std::countr_zero(space >> i);
      } else if (done + static_cast<int>(count) == room) {
        // Past the last number taken.
        const int h = 63 - std::countl_zero(chosen);
        end = p + h + std::countr_zero(space >> h);
        last = true;
      } else if (const std::uint64_t open = starts & ~ended; open != 0) {
        // A number that goes on past the 64 bytes.
        const int i = std::countr_zero(open);
        if (i == 0) {
          end = p;
          last = true;
        }
        p += i;
      } else if (cut) {
        end = stop;  // white space: the next number lies beyond it
        last = true;
      } else {
        p += 64;
      }
    }
    // Full steps, the rest waiting for the next chunk's numbers; before a
    // number not of the form and at the end every number, the last step
    // masked.
    std::size_t g = 0;
    for (; count - g >= 4; g += 4) {
      __m128 f;
      if (!spaced_four_exponents(batch, g, f)) {
        const int got = spaced_each(batch.at + g, 4, values + done);
        if (got < 4) {
          at = batch.at[g + static_cast<std::size_t>(got)];
          return done + got;
        }
      } else {
        _mm_storeu_ps(values + done, f);
      }
      done += 4;
    }
    if (single == nullptr && !last) {
      std::memmove(batch.at, batch.at + g, 3 * sizeof batch.at[0]);
      std::memmove(batch.form, batch.form + g, 4 * sizeof batch.form[0]);
      count -= g;
      continue;
    }
    if (const int rest = static_cast<int>(count - g); rest != 0) {
      for (std::size_t k = count; k < g + 4; ++k) batch.form[k] = 0;  // 0
      __m128 f;
      if (!spaced_four_exponents(batch, g, f)) {
        const int got = spaced_each(batch.at + g, rest, values + done);
        if (got < rest) {
          at = batch.at[g + static_cast<std::size_t>(got)];
          return done + got;
        }
      } else {
        _mm_maskstore_ps(
            values + done,
            _mm_cmpgt_epi32(_mm_set1_epi32(rest), _mm_setr_epi32(0, 1, 2, 3)),
            f);
      }
      done += rest;
    }
    count = 0;
    if (single == nullptr) {
      at = end;
      return done;
    }
    if (!spaced_single(single, single_length, values[done])) {
      at = single;
      return done;
    }
    ++done;
    // The long numbers after it, singly too.
    const Spaced_singles more = spaced_singles(
        single + single_length, limit, stop, values + done, room - done);
    done += more.count;
    p = more.p;
  }
}

// The most chunks of 64 bytes a pass takes, where none of them is cut by
// the stop or short of room, before its numbers go to the vector steps.
constexpr int SPACED_PASS = 16;

// The numbers waiting for a vector step, four at a time (a pass adds at
// most 32 a chunk to fewer than 4, and a last step takes up to three and
// some that make 0): each one's first byte and its form, (point * 16 +
// length) * 16, the place of its shuffle in SPACED_DIGITS and of its scale
// in SPACED_OVER.
constexpr std::size_t SPACED_BATCH = 32 * SPACED_PASS + 8;
struct Spaced_batch {
  const unsigned char *at[SPACED_BATCH];
  std::uint32_t form[SPACED_BATCH];
};

// For 4 - n from 0 to 3, at 4 - n: the mask of the first n of four lanes.
constexpr std::int32_t SPACED_FIRST[8] = {-1, -1, -1, -1, 0, 0, 0, 0};

// Numbers g to g + 3 of the batch as floats, into f; false when one lies
// near a point halfway between two floats, where the rounding of its
// double to float may not be the exact value's. The numbers a, b, c, d
// are loaded as the lanes a | c and b | d of two registers; their digits,
// right-aligned by their shuffles, are summed by byte weights: pairs of
// bytes by 10 and 1, pairs of those by 100 and 1, and pairs of the four
// sums by 10^4 and 1, the high 8 digits and the low 8. Their value m,
// below 10^15, is exact in a double lane, and m over 10^places there is
// correctly rounded: it rounds to float as the exact value does unless its
// 29 low bits lie within 8 of their middle (exact.h's check, a little
// wider). It lies from 10^-14 to 10^15, or is 0: a normal float.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline bool
spaced_four(const Spaced_batch &b, std::size_t g, __m128 &f) {
  const Spaced_bytes *c = &SPACED_BYTES;
  asm("" : "+r"(c));  // read from memory, not made again
  const unsigned char *const shuffles = SPACED_DIGITS.at[0][0];
  const unsigned char *const overs =
      reinterpret_cast<const unsigned char *>(SPACED_OVER.at);
  const std::size_t fa = b.form[g], fb = b.form[g + 1], fc = b.form[g + 2],
                    fd = b.form[g + 3];
  const auto over = [&](std::size_t f) {
    double v;
    std::memcpy(&v, overs + f, sizeof v);
    return v;
  };
  const __m256i x1 = window(b.at[g + 2], b.at[g]);
  const __m256i x2 = window(b.at[g + 3], b.at[g + 1]);
  const __m256i zero = spaced_bytes(c->zero);
  const __m256i tens = _mm256_set1_epi16(0x010A);          // 10, 1
  const __m256i hundreds = _mm256_set1_epi32(0x00010064);  // 100, 1
  const __m256i v1 =
      spaced_lane_sums(x1, shuffles + fc, shuffles + fa, zero, tens, hundreds);
  const __m256i v2 =
      spaced_lane_sums(x2, shuffles + fd, shuffles + fb, zero, tens, hundreds);
  // high a, low a, high b, low b | the same of c and d
  const __m256i w = _mm256_permutevar8x32_epi32(
      _mm256_madd_epi16(_mm256_packus_epi32(v1, v2),
                        _mm256_set1_epi32(0x00012710)),  // 10^4, 1
      _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  const __m256d m =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(w)),
                                  _mm256_set1_pd(1e8)),
                    _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)));
  const __m256d d =
      _mm256_div_pd(m, _mm256_setr_pd(over(fa), over(fb), over(fc), over(fd)));
  const __m256i near = _mm256_cmpeq_epi64(
      _mm256_and_si256(
          _mm256_add_epi64(_mm256_castpd_si256(d), _mm256_set1_epi64x(8)),
          _mm256_set1_epi64x(0x1FFFFFF0)),
      _mm256_set1_epi64x(0x10000000));
  if (!_mm256_testz_si256(near, near)) return false;
  // A '-' at byte 0 of each lane, to bit 63 of its double.
  const __m256i minus = spaced_bytes(c->minus);
  const __m256i signs =
      _mm256_slli_epi64(_mm256_unpacklo_epi64(_mm256_cmpeq_epi8(x1, minus),
                                              _mm256_cmpeq_epi8(x2, minus)),
                        63);
  f = _mm256_cvtpd_ps(_mm256_xor_pd(d, _mm256_castsi256_pd(signs)));
  return true;
}

// The numbers starting at the bits of taken, in the 64 bytes at p, into
// the batch from number count: how many it holds then. A number's length
// is the count of bytes to the first white space from its start, its point
// the count to the first point or white space.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline std::size_t
spaced_draw(Spaced_batch &batch, std::size_t count, const unsigned char *p,
            std::uint64_t taken, std::uint64_t space,
            std::uint64_t point_or_space) {
  for (; taken != 0; taken &= taken - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctzll(taken));
    const unsigned length = static_cast<unsigned>(__builtin_ctzll(space >> i));
    const unsigned point =
        static_cast<unsigned>(__builtin_ctzll(point_or_space >> i));
    batch.at[count] = p + i;
    batch.form[count] = (point * 16 + length) * 16;
    ++count;
  }
  return count;
}

// The numbers of the batch's first that the chunk at p (its classes c, its
// starts all) has of the form and that end in it: taken, those before the
// number of the first wrong byte; ended, all that end in it.
struct Spaced_taken {
  std::uint64_t taken, ended;
};
[[gnu::always_inline]] inline Spaced_taken spaced_taken(const Spaced_classes &c,
                                                        std::uint64_t all,
                                                        std::uint64_t starts) {
  const std::uint64_t space = c.space;
  // Those before the last white space end in the 64 bytes.
  const std::uint64_t ended =
      space == 0 ? 0 : starts & (~std::uint64_t{0} >> std::countl_zero(space));
  std::uint64_t taken = ended;
  if (const std::uint64_t wrong = spaced_wrong(c, all); wrong != 0) {
    // Those before the number of the first wrong byte.
    const int b = std::countr_zero(wrong);
    const int s = 63 - std::countl_zero(all & ((std::uint64_t{2} << b) - 1));
    taken &= (std::uint64_t{1} << s) - 1;
  }
  return {taken, ended};
}

// scan_spaced in AVX2: the same numbers, the same stops, the same bits.
//
// Each 64 bytes are classified once, into masks (spaced_classes); the
// numbers that end in them and are of the form [sign] digits [. digits]
// in at most 15 bytes (spaced_wrong) have their start, length and point
// drawn from the masks by bit work, in one pass, into the batch, which
// goes four numbers a step (spaced_four). The first number that is not of
// that form goes, after those before it, by spaced_exponents when the 64
// bytes hold an 'e' or an 'E', else singly by spaced_value, and the 64
// bytes start again after what that took. A number that goes on past the
// 64 bytes starts the next. Where SPACED_PASS chunks lie before the stop
// and the end of the data and room is left for all their numbers, they go
// as one pass, their steps after the last: the checks of the stop and of
// room, the steps' constants and the batch's carry-over go once for some
// 40 numbers.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline int scan_spaced_avx2(
    const unsigned char *&at, const unsigned char *limit,
    const unsigned char *stop, float *values, int room) {
  Spaced_batch batch;  // set as numbers are drawn into it
  const unsigned char *p = at;
  const unsigned char *end = at;  // where the scan stops, when it does
  int done = 0;                   // numbers stored
  std::size_t count = 0;          // the batch's numbers
  for (;;) {
    const unsigned char *single = nullptr;  // a number not of the form
    int single_length = 0;
    bool last = false;  // the scan stops after these numbers
    const int n = done + static_cast<int>(count);
    const std::ptrdiff_t to_stop = stop - p;
    if (limit - p < static_cast<std::ptrdiff_t>(MARGIN) || n >= room ||
        to_stop <= 0) {
      last = true;
      end = p;
    } else if (const std::ptrdiff_t chunks = std::min(
                   {std::ptrdiff_t{SPACED_PASS}, to_stop >> 6,
                    ((limit - p - static_cast<std::ptrdiff_t>(MARGIN)) >> 6) + 1,
                    static_cast<std::ptrdiff_t>(room - n) >> 5});
               chunks > 0) {
      // Up to SPACED_PASS chunks, each from the number that goes on past
      // the one before (or the byte after it), as many as lie before the
      // stop, start MARGIN bytes before the end of the data and have room
      // for 32 numbers each: none is cut, nor short of room.
      for (std::ptrdiff_t k = 0; k < chunks; ++k) {
        const Spaced_classes c = spaced_classes(p);
        const std::uint64_t all = ~c.space & (c.space << 1 | 1);
        const Spaced_taken t = spaced_taken(c, all, all);
        count = spaced_draw(batch, count, p, t.taken, c.space,
                            c.point | c.space);
        if (const std::uint64_t left = t.ended & ~t.taken; left != 0) {
          const int i = std::countr_zero(left);
          single = p + i;
          single_length = std::countr_zero(c.space >> i);
          break;
        }
        if (const std::uint64_t open = all & ~t.ended; open != 0) {
          // A number that goes on past the 64 bytes.
          const int i = std::countr_zero(open);
          if (i == 0) {
            end = p;
            last = true;
            break;
          }
          p += i;
        } else {
          p += 64;
        }
      }
    } else {
      const Spaced_classes c = spaced_classes(p);
      const std::uint64_t space = c.space;
      const std::uint64_t all = ~space & (space << 1 | 1);
      std::uint64_t starts = all;
      const bool cut = to_stop < 64;
      if (cut) starts &= (std::uint64_t{1} << to_stop) - 1;
      // Those before the last white space end in the 64 bytes.
      const std::uint64_t ended =
          space == 0 ? 0
                     : starts & (~std::uint64_t{0} >> std::countl_zero(space));
      const std::uint64_t chosen =
          room - n < 32 ? lowest_bits(ended, room - n) : ended;
      std::uint64_t taken = chosen;  // for the batch
      if (const std::uint64_t wrong = spaced_wrong(c, all); wrong != 0) {
        // Those before the number of the first wrong byte.
        const int b = std::countr_zero(wrong);
        const int s =
            63 - std::countl_zero(all & ((std::uint64_t{2} << b) - 1));
        taken &= (std::uint64_t{1} << s) - 1;
      }
      const std::uint64_t left = chosen & ~taken;
      count = spaced_draw(batch, count, p, taken, space, c.point | space);
      if (left != 0) {
        const int i = std::countr_zero(left);
        single = p + i;
        single_length = std::countr_zero(space >> i);
      } else if (done + static_cast<int>(count) == room) {
        // Past the last number taken.
        const int h = 63 - std::countl_zero(chosen);
        end = p + h + std::countr_zero(space >> h);
        last = true;
      } else if (const std::uint64_t open = starts & ~ended; open != 0) {
        // A number that goes on past the 64 bytes.
        const int i = std::countr_zero(open);
        if (i == 0) {
          end = p;
          last = true;
        }
        p += i;
      } else if (cut) {
        end = stop;  // white space: the next number lies beyond it
        last = true;
      } else {
        p += 64;
      }
    }
    // Full steps, the rest waiting for the next chunk's numbers; before a
    // number not of the form and at the end every number, the last step
    // masked.
    const std::size_t g = count & ~std::size_t{3};
    {
      float *const out = values + done;
      for (std::size_t k = 0; k < g; k += 4) {
        __m128 f;
        if (!spaced_four(batch, k, f)) {
          const int got = spaced_each(batch.at + k, 4, out + k);
          if (got < 4) {
            at = batch.at[k + static_cast<std::size_t>(got)];
            return done + static_cast<int>(k) + got;
          }
        } else {
          _mm_storeu_ps(out + k, f);
        }
      }
      done += static_cast<int>(g);
    }
    const bool every = single != nullptr || last;
    if (!every) {
      std::memmove(batch.at, batch.at + g, 3 * sizeof batch.at[0]);
      std::memmove(batch.form, batch.form + g, 4 * sizeof batch.form[0]);
      count -= g;
      continue;
    }
    if (const int rest = static_cast<int>(count - g); rest != 0) {
      for (std::size_t k = count; k < g + 4; ++k) {  // 0
        batch.at[k] = batch.at[g];
        batch.form[k] = 0;
      }
      __m128 f;
      if (!spaced_four(batch, g, f)) {
        const int got = spaced_each(batch.at + g, rest, values + done);
        if (got < rest) {
          at = batch.at[g + static_cast<std::size_t>(got)];
          return done + got;
        }
      } else {
        _mm_maskstore_ps(values + done,
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                             SPACED_FIRST + 4 - rest)),
                         f);
      }
      done += rest;
    }
    count = 0;
    if (single != nullptr) {
      if (word_start(single)) {
        // NaN and infinity words, as many as come one after another.
        const unsigned char *q = single;
        const int got = scan_words(q, limit, stop, values + done, room - done);
        done += got;
        if (got == 0) {
          at = single;
          return done;
        }
        p = q;
      } else if (exponent_in_avx2(single)) {
        const unsigned char *q = single;
        const int got =
            spaced_exponents(q, limit, stop, values + done, room - done);
        done += got;
        if (got == 0) {
          at = q;
          return done;
        }
        p = q;
      } else {
        if (!spaced_single(single, single_length, values[done])) {
          at = single;
          return done;
        }
        ++done;
        // The long numbers after it, singly too.
        const Spaced_singles more = spaced_singles(
            single + single_length, limit, stop, values + done, room - done);
        done += more.count;
        p = more.p;
      }
    } else {
      at = end;
      return done;
    }
  }
}
#endif

// Numbers between white space as scan_spaced takes them, in AVX2 where
// avx2 is set (the reader's path is AVX2).
inline int scan_spaced_as(bool avx2, const unsigned char *&at,
                          const unsigned char *limit, const unsigned char *stop,
                          float *values, int room) {
#if GRIDIMAGE_AVX2
  if (avx2) return scan_spaced_avx2(at, limit, stop, values, room);
#else
  (void)avx2;
#endif
  return scan_spaced(at, limit, stop, values, room);
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_SPACED_AVX2_H
