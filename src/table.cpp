// The table reader. fscanf("%f") reads a number in two steps: it takes
// characters while they can still extend a number (its own grammar, which
// accepts "1e+" or "0x." and can push back only one character), then hands
// what it took to strtof, and succeeds when strtof converts a non-empty
// prefix of it. The reader repeats the first step exactly, on its own block
// buffer, keeping the digits in a bounded form; the second step goes to
// float arithmetic when the result is exact, else to std::from_chars or
// strtof, which both round correctly.

#include "table.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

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
inline int hex_value(int c) { return c <= '9' ? c - '0' : lower(c) - 'a' + 10; }

// The fast path wants a whole short number in the buffer, so the buffer is
// topped up when fewer bytes than this are left.
constexpr std::size_t MARGIN = 64;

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

constexpr int BAIL = -1;  // the fast path declines; the full scan takes over

// m * 10^e when that is a single correctly rounded float operation, as
// both factors are exact floats.
inline bool exact_product(std::uint64_t m, std::int64_t e, float &value) {
  if (m > EXACT_MANTISSA || e < -10 || e > 10) return false;
  const float f = static_cast<float>(m);
  value = e < 0 ? f / POWERS[-e] : f * POWERS[e];
  return true;
}

// Converts a NUL-terminated plain decimal (digits, point, exponent; no
// sign) that starts at text and ends at end.
float decimal_value(const char *text, const char *end) {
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

struct Reader {
  std::FILE *in;
  std::size_t block;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool eof = false;  // nothing more will come from in
  // One more byte for a NUL after the data, where every scan loop stops.
  unsigned char buf[TABLE_BLOCK + MARGIN + 1];

  Reader(std::FILE *table, std::size_t block_size)
      : in(table), block(block_size) {
    buf[0] = 0;
  }

  std::size_t fill(std::size_t at) {
    const std::size_t n = eof ? 0 : std::fread(buf + at, 1, block, in);
    if (n < block) eof = true;  // end of input, or an error: no retrying
    end = at + n;
    buf[end] = 0;
    return n;
  }

  // Called with the buffer used up.
  bool refill() {
    pos = 0;
    return fill(0) > 0;
  }

  void top_up() {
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

  // The plain forms: [sign] digits [. digits] [e [sign] 1 to 4 digits], at
  // most 19 digits before the exponent, wholly in the buffer. Returns BAIL
  // without taking anything for any other form.
  int scan_plain(float &out) {
    const unsigned char *s = buf + pos;
    const unsigned char *const limit = buf + end;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    const unsigned char *const digits = s;
    std::uint64_t m = 0;
    while (is_digit(*s)) m = m * 10 + static_cast<unsigned>(*s++ - '0');
    const std::ptrdiff_t whole = s - digits;
    if (whole == 1 && digits[0] == '0' && (*s | 0x20) == 'x') return BAIL;
    int places = 0;
    if (*s == '.') {
      const unsigned char *const fraction = ++s;
      while (is_digit(*s)) m = m * 10 + static_cast<unsigned>(*s++ - '0');
      places = static_cast<int>(s - fraction);
    }
    // More digits might not fit m; none is a lone sign or point.
    if (whole + places == 0 || whole + places > 19) return BAIL;
    int e = 0;
    if ((*s | 0x20) == 'e') {
      const unsigned char *t = s + 1;
      bool e_negative = false;
      if (*t == '-' || *t == '+') e_negative = *t++ == '-';
      const unsigned char *const first = t;
      if (!is_digit(*t)) return BAIL;
      while (is_digit(*t)) {
        e = e * 10 + (*t++ - '0');
        if (t - first > 4) return BAIL;
      }
      if (e_negative) e = -e;
      s = t;
    }
    if (s >= limit && !eof) return BAIL;  // it may go on in the next block
    float v = 0.0f;
    if (m != 0 && !exact_product(m, e - places, v)) {
      char text[64];
      const std::size_t length = static_cast<std::size_t>(s - digits);
      std::memcpy(text, digits, length);
      text[length] = '\0';
      v = decimal_value(text, text + length);
    }
    out = negative ? -v : v;
    pos = static_cast<std::size_t>(s - buf);
    return 1;
  }

  // Any number, character by character, as fscanf scans it. The first
  // character is there and is not white space.
  int scan(float &out) {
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
  int stored = 0;
  for (int k = 0; k < count; ++k) {
    for (;;) {
      while (is_space(reader.buf[reader.pos])) ++reader.pos;
      if (reader.pos < reader.end) break;
      if (!reader.refill()) return stored;  // every later attempt fails too
    }
    if (reader.end - reader.pos < MARGIN && !reader.eof) reader.top_up();
    float v;
    int r = reader.scan_plain(v);
    if (r == BAIL) r = reader.scan(v);
    if (r == 1) {
      values[k] = v;
      ++stored;
    }
  }
  return stored;
}

}  // namespace gridimage_table
