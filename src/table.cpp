// The table reader. fscanf("%f") reads a number in two steps: it takes
// characters while they can still extend a number (its own grammar, which
// accepts "1e+" or "0x." and can push back only one character), then hands
// what it took to strtof, and succeeds when strtof converts a non-empty
// prefix of it. The reader repeats the first step exactly, on its own block
// buffer, keeping the digits in a bounded form; the second step goes to
// float arithmetic when the result is exact, else to std::from_chars or
// strtof, which both round correctly.

#include "table.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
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
// buffer, so the buffer is topped up when fewer bytes than this are left.
constexpr std::size_t MARGIN = 128;

// Significant digits kept of a long number. A float halfway point has at
// most 113 significant decimal digits, so the kept digits plus one non-zero
// digit for all the dropped ones round exactly as the whole string does.
constexpr int KEPT_DIGITS = 200;

// Exponents beyond this take any kept mantissa far out of float range.
constexpr std::int64_t EXPONENT_CAP = 100000;
// A written exponent stops growing here, beyond the length of any input, so
// that the digits before or after the point can still cancel it.
constexpr std::int64_t EXPONENT_SATURATION = 1000000000000000;

// Powers of ten that are exact floats, for the exact fast conversion.
constexpr float POWERS[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                            1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr std::uint64_t EXACT_MANTISSA = std::uint64_t{1} << 24;

// m * 10^e when that is a single correctly rounded float operation, as
// both factors are exact floats.
inline bool exact_product(std::uint64_t m, std::int64_t e, float &value) {
  if (m > EXACT_MANTISSA || e < -10 || e > 10) return false;
  const float f = static_cast<float>(static_cast<std::int32_t>(m));
  value = e < 0 ? f / POWERS[-e] : f * POWERS[e];
  return true;
}

// Converts a NUL-terminated plain decimal (digits, point, exponent; no
// sign) that starts at text and ends at end.
[[gnu::noinline]] float decimal_value(const char *text, const char *end) {
  float value;
  const std::from_chars_result r = std::from_chars(text, end, value);
  if (r.ec == std::errc{} && r.ptr == end) return value;
  return std::strtof(text, nullptr);  // out of range: infinity, 0, subnormal
}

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
      for (int i = 0; i < kept && i < 8 && !hex; ++i)
        m = m * 10 + static_cast<unsigned>(digits[i] - '0');
      if (hex || kept > 8 || !exact_product(m, e, v)) {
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

// Eight bytes at p as a little-endian word, whatever the host's order.
inline std::uint64_t load8(const unsigned char *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap64(v);
  return v;
}

constexpr std::uint64_t BYTES(unsigned char b) {
  return 0x0101010101010101u * b;
}

// How many of the eight bytes in v, from the lowest, are decimal digits. A
// byte from 0xFA carries into the next one, but only past a non-digit.
inline int leading_digits(std::uint64_t v) {
  const std::uint64_t high = BYTES(0xF0), threes = BYTES(0x30);
  const std::uint64_t off =
      ((v & high) ^ threes) | (((v + BYTES(6)) & high) ^ threes);
  const std::uint64_t nonzero =
      (((off & BYTES(0x7F)) + BYTES(0x7F)) | off) & BYTES(0x80);
  return nonzero == 0 ? 8 : std::countr_zero(nonzero) / 8;
}

// The number written by the first n (1 to 8) digit bytes of v, with shift
// 8 * (8 - n).
inline std::uint32_t digits_value_shifted(std::uint64_t v, int shift) {
  v -= BYTES('0');
  v <<= shift;  // leading zeros in place of the bytes after the digits
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
      32;
  return static_cast<std::uint32_t>(v);
}

// The number written by the first n (1 to 8) digit bytes of v.
inline std::uint32_t digits_value(std::uint64_t v, int n) {
  return digits_value_shifted(v, 8 * (8 - n));
}

// Takes a run of digits at s into m; false when the digits so far pass max.
// A byte loop: in a table of one layout its branches are all predicted,
// where word-at-a-time parsing would chain each number's end to the next.
inline bool take_digits(const unsigned char *&s, std::uint64_t &m, int &count,
                        int max) {
  const unsigned char *const first = s;
  while (is_digit(*s)) m = m * 10 + static_cast<unsigned>(*s++ - '0');
  count += static_cast<int>(s - first);
  return count <= max;
}

// The plain forms: [sign] digits [. digits] [e [sign] 1 to 4 digits], at
// most 19 digits before the exponent, ending before limit unless limit is
// the end of the input. Returns the end of the number, or nullptr, taking
// nothing, for any other form. Reads up to 8 bytes past limit.
const unsigned char *scan_plain(const unsigned char *s,
                                const unsigned char *limit, bool at_end,
                                float &out) {
  const bool negative = *s == '-';
  s += (*s == '-') | (*s == '+');
  const unsigned char *const digits = s;
  std::uint64_t m = 0;
  int count = 0;
  if (!take_digits(s, m, count, 19)) return nullptr;
  if (count == 1 && digits[0] == '0' && (*s | 0x20) == 'x') return nullptr;
  const int whole = count;
  if (*s == '.') {
    ++s;
    if (!take_digits(s, m, count, 19)) return nullptr;
  }
  if (count == 0) return nullptr;  // a lone sign or point
  const int places = count - whole;
  int e = 0;
  if ((*s | 0x20) == 'e') {
    const unsigned char *t = s + 1;
    const bool e_negative = *t == '-';
    t += (*t == '-') | (*t == '+');
    const std::uint64_t v = load8(t);
    const int n = leading_digits(v);
    if (n == 0 || n > 4) return nullptr;
    e = static_cast<int>(digits_value(v, n));
    if (e_negative) e = -e;
    s = t + n;
  }
  if (s >= limit && !at_end) return nullptr;  // it may go on in the next block
  float v = 0.0f;
  if (m != 0 && !exact_product(m, e - places, v)) {
    char text[64];
    const std::size_t length = static_cast<std::size_t>(s - digits);
    std::memcpy(text, digits, length);
    text[length] = '\0';
    v = decimal_value(text, text + length);
  }
  out = negative ? -v : v;
  return s;
}

// Bit i of space / digit tells whether byte i of the 64 at p is white
// space / a decimal digit.
struct Chunk {
  std::uint64_t space;
  std::uint64_t digit;
};

#if defined(__SSE2__)
inline Chunk chunk_at(const unsigned char *p) {
  Chunk c{0, 0};
  for (int i = 0; i < 4; ++i) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8('\t'));  // \t to \r
    const __m128i space =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t),
                     _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    c.digit |= static_cast<std::uint64_t>(
                   static_cast<std::uint16_t>(_mm_movemask_epi8(digit)))
               << (16 * i);
    c.space |= static_cast<std::uint64_t>(
                   static_cast<std::uint16_t>(_mm_movemask_epi8(space)))
               << (16 * i);
  }
  return c;
}
#else
inline Chunk chunk_at(const unsigned char *p) {
  Chunk c{0, 0};
  for (int i = 0; i < 64; ++i) {
    c.space |= static_cast<std::uint64_t>(is_space(p[i])) << i;
    c.digit |= static_cast<std::uint64_t>(is_digit(p[i])) << i;
  }
  return c;
}
#endif

// How many of the bits of mask, from the lowest, are set.
inline int run(std::uint64_t mask) { return std::countr_one(mask); }

// Where the parts of a plain number lie after its sign, as learnt from one
// number. A table written in one layout repeats it, and then only the bytes
// that must be a point, an e or a sign need a look.
struct Layout {
  std::uint64_t digit = 0;  // which bytes are digits
  int length = -1;          // -1: nothing learnt yet
  // Where the point, the e and the sign after it are, each checked only
  // when its mask is 0xFF.
  int point = 0, e = 0, e_sign = 0;
  unsigned point_mask = 0, e_mask = 0, e_sign_mask = 0;
  int places = 0;         // digits after the point
  std::uint64_t low = 0;  // the bytes of the digits before the point
  int shift = 0;          // for digits_value_shifted, of all the digits
  int exponent_at = 0;    // 0: no exponent
  int exponent_shift = 0;
  unsigned version = 0;  // which layout learnt, counted from 1
};

// The plain forms of scan_plain after the sign, with at most 8 digits in all
// before the exponent, for the length bytes at q whose digits are the bits
// of digit: learns their layout, or returns false for any other form.
inline bool learn(const unsigned char *q, int length, std::uint64_t digit,
                  Layout &layout) {
  Layout l;
  l.version = layout.version + 1;
  l.length = length;
  l.digit = digit;
  const int whole = run(digit);
  int at = whole;
  if (q[at] == '.') {
    l.point = at;
    l.point_mask = 0xFF;
    l.places = run(digit >> (at + 1));
    at += 1 + l.places;
  }
  const int count = whole + l.places;
  if (count == 0 || count > 8) return false;
  if (at < length) {
    if ((q[at] | 0x20) != 'e') return false;
    l.e = at;
    l.e_mask = 0xFF;
    ++at;
    if (q[at] == '-' || q[at] == '+') {
      l.e_sign = at++;
      l.e_sign_mask = 0xFF;
    }
    const int n = length - at;
    if (n == 0 || n > 4 || run(digit >> at) != n) return false;
    l.exponent_at = at;
    l.exponent_shift = 8 * (8 - n);
  }
  l.low =
      whole == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * whole)) - 1;
  l.shift = 8 * (8 - count);
  layout = l;
  return true;
}

// Converts the number of length bytes at q, with the given digits, when it
// has a plain form; false, storing nothing, otherwise.
inline bool plain_number(const unsigned char *q, int length,
                         std::uint64_t digit, Layout &layout, float &out) {
  const bool negative = q[0] == '-';
  const int first = (q[0] == '-') | (q[0] == '+');
  q += first;
  length -= first;
  digit = (digit >> first) & ((std::uint64_t{1} << length) - 1);
  const Layout &l = layout;
  const unsigned wrong = ((q[l.point] ^ '.') & l.point_mask) |
                         (((q[l.e] | 0x20) ^ 'e') & l.e_mask) |
                         ((q[l.e_sign] - '+') & 0xFD & l.e_sign_mask);
  if ((length != l.length || digit != l.digit || wrong != 0) &&
      !learn(q, length, digit, layout))
    return false;
  int exponent = 0;
  if (l.exponent_at != 0) {
    exponent = static_cast<int>(
        digits_value_shifted(load8(q + l.exponent_at), l.exponent_shift));
    if (l.e_sign_mask != 0 && q[l.e_sign] == '-') exponent = -exponent;
  }
  // The digits without the point: those before it from q, the rest one
  // byte further on.
  const std::uint64_t digits = (load8(q) & l.low) | (load8(q + 1) & ~l.low);
  const std::uint64_t m = digits_value_shifted(digits, l.shift);
  float v = 0.0f;
  if (m != 0 && !exact_product(m, exponent - l.places, v)) {
    char text[64];
    const std::size_t n = static_cast<std::size_t>(length);
    std::memcpy(text, q, n);
    text[n] = '\0';
    v = decimal_value(text, text + n);
  }
  out = negative ? -v : v;
  return true;
}

// plain_number for one layout known when compiled, with whole digits, a
// point and places digits when places > 0, and an e, a sign and
// exponent_digits digits when exponent_digits > 0: the common layouts of
// tables, at a third of the work. False when the number has another layout.
template <int whole, int places, int exponent_digits>
inline bool fixed_number(const unsigned char *q, int length,
                         std::uint64_t digit, float &out) {
  constexpr int point = whole;
  constexpr int e = places > 0 ? whole + 1 + places : whole;
  constexpr int exponent_at = e + 2;
  constexpr int size = exponent_digits > 0 ? exponent_at + exponent_digits : e;
  constexpr auto ones = [](int from, int to) {
    return ((std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
  };
  constexpr std::uint64_t digits_at =
      ones(0, whole) | ones(whole + 1, e) | ones(exponent_at, size);
  constexpr std::uint64_t low =
      whole == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * whole)) - 1;
  const bool negative = q[0] == '-';
  const int first = (q[0] == '-') | (q[0] == '+');
  q += first;
  if (length - first != size || ((digit >> first) & ones(0, size)) != digits_at)
    return false;
  if (places > 0 && q[point] != '.') return false;
  int exponent = 0;
  if constexpr (exponent_digits > 0) {
    if ((q[e] | 0x20) != 'e' || ((q[e + 1] - '+') & 0xFD) != 0) return false;
    const unsigned char *const d = q + exponent_at;
    if constexpr (exponent_digits == 2)
      exponent = (d[0] - '0') * 10 + (d[1] - '0');
    else
      exponent = static_cast<int>(
          digits_value_shifted(load8(d), 8 * (8 - exponent_digits)));
    if (q[e + 1] == '-') exponent = -exponent;
  }
  const std::uint64_t digits = (load8(q) & low) | (load8(q + 1) & ~low);
  const std::uint64_t m =
      digits_value_shifted(digits, 8 * (8 - whole - places));
  float v = 0.0f;
  if (m != 0 && !exact_product(m, exponent - places, v)) {
    char text[64];
    const std::size_t n = static_cast<std::size_t>(size);
    std::memcpy(text, q, n);
    text[n] = '\0';
    v = decimal_value(text, text + n);
  }
  out = negative ? -v : v;
  return true;
}

// Converts the plain numbers that lie wholly, white space after them, in
// the 64 bytes at p (the start of a number), into values, at most room of
// them, and returns how many. p moves to the start of the next number, or
// stays at the first one that is not plain. Where each number starts comes
// from the chunk's bit masks alone, so the numbers are independent work.
// Numbers of the layout of the template arguments take the fixed path.
// p must have 64 + 8 bytes of data after it.
template <int whole, int places, int exponent_digits>
int scan_chunk(const unsigned char *&p, float *values, int room,
               Layout &layout) {
  const Chunk c = chunk_at(p);
  const std::uint64_t filled = ~c.space;
  std::uint64_t starts = filled & ~(filled << 1);
  std::uint64_t ends = c.space & (filled << 1);
  int n = 0;
  while (ends != 0 && n < room) {
    const int i = std::countr_zero(starts);
    const int j = std::countr_zero(ends);
    if (!(whole > 0 && fixed_number<whole, places, exponent_digits>(
                           p + i, j - i, c.digit >> i, values[n])) &&
        !plain_number(p + i, j - i, c.digit >> i, layout, values[n])) {
      p += i;
      return n;
    }
    ++n;
    starts &= starts - 1;
    ends &= ends - 1;
  }
  p += starts != 0 ? std::countr_zero(starts) : 64;
  return n;
}

using Chunk_scan = int (*)(const unsigned char *&, float *, int, Layout &);

// The layouts with a fixed path: those of printf's %e with 1 to 8 places,
// and of %f with 1 to 3 digits before the point and 1 to 5 after it.
constexpr int E_PLACES = 8, F_WHOLE = 3, F_PLACES = 5;

template <int... places>
constexpr auto e_scans(std::integer_sequence<int, places...>) {
  return std::array<Chunk_scan, sizeof...(places)>{
      &scan_chunk<1, places + 1, 2>...};
}

template <int... i>
constexpr auto f_scans(std::integer_sequence<int, i...>) {
  return std::array<Chunk_scan, sizeof...(i)>{
      &scan_chunk<i / F_PLACES + 1, i % F_PLACES + 1, 0>...};
}

constexpr auto E_SCANS = e_scans(std::make_integer_sequence<int, E_PLACES>{});
constexpr auto F_SCANS =
    f_scans(std::make_integer_sequence<int, F_WHOLE * F_PLACES>{});

// The chunk scan for the layout last learnt.
Chunk_scan scan_for(const Layout &l) {
  const int whole = l.point_mask != 0 ? l.point : l.length;
  const int exponent_digits = l.exponent_at != 0 ? l.length - l.exponent_at : 0;
  if (whole == 1 && l.places >= 1 && l.places <= E_PLACES &&
      exponent_digits == 2 && l.e_sign_mask != 0)
    return E_SCANS[l.places - 1];
  if (whole >= 1 && whole <= F_WHOLE && l.places >= 1 && l.places <= F_PLACES &&
      l.e_mask == 0)
    return F_SCANS[(whole - 1) * F_PLACES + l.places - 1];
  return &scan_chunk<0, 0, 0>;
}

struct Reader {
  std::FILE *in;
  std::size_t block;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool eof = false;  // nothing more will come from in
  // Up to a margin left over from the last block, a block, and after them
  // zeros: a NUL where every scan stops, and the bytes that the word-wide
  // loads may touch past it, initialised for the checkers.
  unsigned char buf[TABLE_BLOCK + 2 * MARGIN + 16];

  // Empty until the first fill, and ended like any fill: the first scan
  // for white space must meet a NUL, not whatever the stack held.
  Reader(std::FILE *table, std::size_t block_size)
      : in(table), block(block_size) {
    std::memset(buf, 0, MARGIN + 16);
  }

  std::size_t fill(std::size_t at) {
    const std::size_t n = eof ? 0 : std::fread(buf + at, 1, block, in);
    if (n < block) eof = true;  // end of input, or an error: no retrying
    end = at + n;
    std::memset(buf + end, 0, MARGIN + 16);
    return n;
  }

  // Called with the buffer used up.
  [[gnu::noinline]] bool refill() {
    pos = 0;
    return fill(0) > 0;
  }

  [[gnu::noinline]] void top_up() {
    const std::size_t left = end - pos;
    std::memmove(buf, buf + pos, left);
    pos = 0;
    fill(left);
  }

  int peek() {
    if (pos == end && !refill()) return EOF;
    return buf[pos];
  }

  // Takes the next character when it is want, in either case. Otherwise the
  // character is taken all the same (no second pushback) unless at end.
  bool expect(int want) {
    const int c = peek();
    if (c == EOF) return false;
    ++pos;
    return lower(c) == want;
  }

  // Any number, character by character, as fscanf scans it. The first
  // character is there and is not white space.
  [[gnu::noinline]] int scan(float &out) {
    Number number;
    int taken = 0;  // characters fscanf would have in its buffer
    int c = peek();
    if (c == '-' || c == '+') {
      number.negative = c == '-';
      ++pos;
      ++taken;
      c = peek();
      if (c == EOF) return 0;
    }
    const int signs = taken;
    if (lower(c) == 'n') {
      ++pos;
      if (!expect('a') || !expect('n')) return 0;
      const float nan = std::numeric_limits<float>::quiet_NaN();
      out = number.negative ? -nan : nan;
      return 1;
    }
    if (lower(c) == 'i') {
      ++pos;
      if (!expect('n') || !expect('f')) return 0;
      c = peek();
      if (c != EOF && lower(c) == 'i') {
        ++pos;
        for (const int want : {'n', 'i', 't', 'y'})
          if (!expect(want)) return 0;
      }
      const float inf = std::numeric_limits<float>::infinity();
      out = number.negative ? -inf : inf;
      return 1;
    }
    bool got_digit = false, got_point = false, got_e = false;
    bool after_e = false;
    int exponent_char = 'e';
    if (c == '0') {
      ++pos;
      ++taken;
      c = peek();
      if (c != EOF && lower(c) == 'x') {
        ++pos;
        ++taken;
        number.hex = true;
        exponent_char = 'p';
        c = peek();
      } else {
        got_digit = true;
        number.add_digit('0');
      }
    }
    for (; c != EOF; c = peek()) {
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
      ++pos;
      ++taken;
    }
    if (taken == signs || (number.hex && taken == signs + 2)) return 0;
    return number.value(out) ? 1 : 0;
  }
};

}  // namespace

int read_table(std::FILE *table, float *values, int count, std::size_t block) {
  if (block < 1) block = 1;
  if (block > TABLE_BLOCK) block = TABLE_BLOCK;
  Reader reader(table, block);
  const unsigned char *const buf = reader.buf;
  const unsigned char *p = buf;
  Layout layout;
  unsigned learnt = layout.version;
  Chunk_scan scan = &scan_chunk<0, 0, 0>;
  int stored = 0;
  for (int k = 0; k < count; ++k) {
    for (;;) {
      while (is_space(*p)) ++p;
      if (p < buf + reader.end) break;
      if (!reader.refill()) return stored;  // every later attempt fails too
      p = buf;
    }
    if (buf + reader.end - p >= static_cast<std::ptrdiff_t>(MARGIN)) {
      if (layout.version != learnt) {  // the layout changed: so may the path
        learnt = layout.version;
        scan = scan_for(layout);
      }
      const int n = scan(p, values + k, count - k, layout);
      if (n > 0) {
        stored += n;
        k += n - 1;
        continue;
      }
    } else if (!reader.eof) {
      reader.pos = static_cast<std::size_t>(p - buf);
      reader.top_up();
      p = buf;
    }
    float v;
    const unsigned char *const next =
        scan_plain(p, buf + reader.end, reader.eof, v);
    int r = 1;
    if (next != nullptr) {
      p = next;
    } else {
      reader.pos = static_cast<std::size_t>(p - buf);
      r = reader.scan(v);
      p = buf + reader.pos;
    }
    if (r == 1) {
      values[k] = v;
      ++stored;
    }
  }
  return stored;
}

}  // namespace gridimage_table
