// Each stage of the table reader on its own, against the C library: exact
// conversion against strtof on millions of (digits, exponent) pairs, the
// grammar of one number against fscanf, the word-wide digit reading
// against a byte loop, and the learnt layouts, quads and lines against
// strtof. GRIDIMAGE_EXHAUSTIVE=1 adds a sweep over every float.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "path_test.h"
#include "table/classes.h"
#include "table/digits.h"
#include "table/exact.h"
#include "table/layout.h"
#include "table/line.h"
#include "table/lines.h"
#include "table/long.h"
#include "table/longs.h"
#include "table/number.h"
#include "table/plain.h"
#include "table/quads.h"
#include "table/run.h"
#include "table/scan.h"
#include "table/spaced.h"
#include "table/spaced_avx2.h"

namespace {

using namespace gridimage_table;

std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

std::uint32_t strtof_bits(const std::string &text) {
  return bits_of(std::strtof(text.c_str(), nullptr));
}

// A uniformly drawn number of digits digits (no leading zero).
std::uint64_t random_digits(std::mt19937_64 &rng, int digits) {
  std::uint64_t low = 1;
  for (int i = 1; i < digits; ++i) low *= 10;
  return low + rng() % (low * 9);
}

// "m" "e" "e", the text of m * 10^e.
std::string decimal(std::uint64_t m, int e) {
  return std::to_string(m) + "e" + std::to_string(e);
}

// The float nearest m * 10^e by every path of the exact stage that takes
// it: one double product when exact_product accepts it, one float
// operation for digits below 2^24 and an exact power of ten, the fallback
// through the text, and the bounded form.
void check_exact(std::uint64_t m, int e) {
  const std::string text = decimal(m, e);
  const std::uint32_t want = strtof_bits(text);
  SCOPED_TRACE(text);
  float v;
  if (exact_product(m, e, v)) {
    ASSERT_EQ(bits_of(v), want) << "double product";
  }
  if (m < (1u << 24) && e >= -EXACT_FLOAT_POWER && e <= EXACT_FLOAT_POWER) {
    const Exact_power f = EXACT_POWERS[e + EXACT_FLOAT_POWER];
    ASSERT_EQ(bits_of(static_cast<float>(m) * f.times / f.over), want)
        << "one float operation";
  }
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  ASSERT_EQ(slow_value_bits(m, e, bytes, static_cast<int>(text.size())), want)
      << "fallback";
}

TEST(TableExact, AgreesWithStrtofOnMillionsOfDigitsAndExponents) {
  std::mt19937_64 rng(2026);
  for (int k = 0; k < 4'000'000; ++k) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    // Exponents that take every length of digits from below the
    // subnormals to past the largest float.
    const int e = -65 - digits + static_cast<int>(rng() % 125);
    check_exact(random_digits(rng, digits), e);
    if (HasFatalFailure()) return;
  }
}

TEST(TableExact, RoundsHalfwayPointsAndTheirNeighboursRight) {
  // A float's neighbours' midpoint to 16, 17 and 19 significant digits (a
  // hair off the true midpoint, or on it), and a unit in the last digit to
  // either side: products that land within a few units of a halfway point,
  // the ones the double product must leave to the text, and digits cut to
  // 16 or fewer whose ends straddle it.
  std::mt19937 rng(7);
  for (int k = 0; k < 300'000; ++k) {
    float f;
    do {
      f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()) & 0x7FFFFFFFu);
    } while (!std::isfinite(f) || f == 0.0f || f >= FLT_MAX);
    const double mid =
        (static_cast<double>(f) + std::nextafter(f, INFINITY)) / 2;
    for (const int places : {15, 16, 18}) {
      char text[40];
      std::snprintf(text, sizeof text, "%.*e", places, mid);
      // d.ddd...e±x: places + 1 digits and the exponent.
      std::uint64_t m = 0;
      for (const char *p = text; *p != 'e'; ++p)
        if (*p != '.') m = m * 10 + static_cast<unsigned>(*p - '0');
      const int e = std::atoi(std::strchr(text, 'e') + 1) - places;
      for (const int step : {-1, 0, 1}) check_exact(m + step, e);
    }
    if (HasFatalFailure()) return;
  }
}

// The digits and exponent of a plain decimal text: m * 10^e.
void digits_and_exponent(const char *text, std::uint64_t &m, int &e) {
  m = 0;
  e = 0;
  int places = 0;
  bool point = false;
  const char *p = text;
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p == '.') {
      point = true;
    } else {
      m = m * 10 + static_cast<unsigned>(*p - '0');
      places += point;
    }
  }
  if (*p == 'e') e = std::atoi(p + 1);
  e -= places;
}

// Every positive float from the bits lo up to hi: its shortest decimal
// converts back to it by every path, and so does the plain scanner; the
// shortest decimal of its midpoint with the next float (which a double
// holds exactly) rounds as strtof rounds it. Returns the failures, the
// first in first.
long sweep_floats(std::uint32_t lo, std::uint32_t hi, std::uint32_t &first) {
  long failures = 0;
  const auto fail = [&](std::uint32_t b) {
    if (failures++ == 0) first = b;
  };
  for (std::uint32_t b = lo; b < hi; ++b) {
    const float f = std::bit_cast<float>(b);
    char text[64] = {};
    *std::to_chars(text, text + 40, f, std::chars_format::scientific).ptr =
        '\0';
    std::uint64_t m;
    int e;
    digits_and_exponent(text, m, e);
    float v;
    if (exact_product(m, e, v) && bits_of(v) != b) fail(b);
    if (m < (1u << 24) && e >= -EXACT_FLOAT_POWER && e <= EXACT_FLOAT_POWER) {
      const Exact_power p = EXACT_POWERS[e + EXACT_FLOAT_POWER];
      if (bits_of(static_cast<float>(m) * p.times / p.over) != b) fail(b);
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const int length = static_cast<int>(std::strlen(text));
    const unsigned char *at = bytes;
    if (!scan_plain(at, bytes + length, true, v) || bits_of(v) != b) fail(b);
    if (b == 0x7F7FFFFFu) continue;
    const double mid =
        (static_cast<double>(f) + std::bit_cast<float>(b + 1)) / 2;
    *std::to_chars(text, text + 40, mid, std::chars_format::scientific).ptr =
        '\0';
    digits_and_exponent(text, m, e);
    const std::uint32_t want = strtof_bits(text);
    if (exact_product(m, e, v) && bits_of(v) != want) fail(b);
    // The fallback's text is m "e" e, of at most 31 bytes.
    const std::string plain = decimal(m, e);
    if (slow_value_bits(m, e,
                        reinterpret_cast<const unsigned char *>(plain.data()),
                        static_cast<int>(plain.size())) != want)
      fail(b);
  }
  return failures;
}

TEST(TableExact, ConvertsEveryFloatAndEveryMidpoint) {
  const char *const on = std::getenv("GRIDIMAGE_EXHAUSTIVE");
  if (on == nullptr || std::strcmp(on, "1") != 0)
    GTEST_SKIP() << "the sweep over every float takes minutes: "
                    "GRIDIMAGE_EXHAUSTIVE=1 runs it";
  const unsigned threads =
      std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const std::uint32_t end = 0x7F800000u;  // the positive finite floats
  std::vector<long> failures(threads);
  std::vector<std::uint32_t> first(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      const std::uint32_t lo =
          static_cast<std::uint32_t>(1 + std::uint64_t{end - 1} * t / threads);
      const std::uint32_t hi = static_cast<std::uint32_t>(
          1 + std::uint64_t{end - 1} * (t + 1) / threads);
      failures[t] = sweep_floats(lo, hi, first[t]);
    });
  for (std::thread &w : workers) w.join();
  for (unsigned t = 0; t < threads; ++t)
    EXPECT_EQ(failures[t], 0)
        << "first at the float bits " << std::hex << first[t];
}

// A source of bytes for scan_number: the text, and where it stands.
struct Text_source {
  const char *next, *end;
  int peek() const {
    return next == end ? EOF : static_cast<unsigned char>(*next);
  }
  void take() { ++next; }
};

// fscanf("%f") on text: its result, value bits and how far it read.
struct Scan_outcome {
  bool converted;
  std::uint32_t bits;
  long consumed;
  bool operator==(const Scan_outcome &) const = default;
};

Scan_outcome with_fscanf(const std::string &text) {
  std::FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  float v = 0.0f;
  const bool converted = std::fscanf(in, "%f", &v) == 1;
  const long consumed = std::ftell(in);
  std::fclose(in);
  return {converted, converted ? bits_of(v) : 0, consumed};
}

Scan_outcome with_grammar(const std::string &text) {
  Text_source in{text.data(), text.data() + text.size()};
  float v = 0.0f;
  const Scanned scanned = scan_number(in, v);
  if (scanned == FAILED_TAKING) in.take();
  return {scanned == CONVERTED, scanned == CONVERTED ? bits_of(v) : 0,
          in.next - text.data()};
}

TEST(TableGrammar, TakesWhatFscanfTakesAndConvertsIt) {
  const char *const cases[] = {
      "1",
      "-0",
      "+1.5",
      "1e5",
      "1e+",
      "1e-x",
      "1.e3",
      ".5",
      ".",
      "-.",
      "+",
      "-x",
      "0x",
      "0x.",
      "0x1p-3",
      "0X1.8P3q",
      "0x1p",
      "0xg",
      "nan",
      "NaNx",
      "na",
      "nax",
      "-inf",
      "INFINITY",
      "infinit",
      "infx",
      "inx",
      "1.5.5",
      "1e5e5",
      "1e5.5",
      "00001",
      "0.000e99999",
      "1e-99999",
      "3.4028236e38",
      "1e-46",
      "1.4e-45",
      "0x1p-150",
      "0x1.000001p0",
      "123456789012345678901234567890e-20",  // digits past the word
      "4.9406564584124654e-324",             // a double's subnormal
  };
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(with_grammar(c), with_fscanf(c));
  }
}

TEST(TableGrammar, AgreesWithFscanfOnRandomStrings) {
  // Short strings of the characters the grammar cares about.
  const char alphabet[] = "0123456789.eE+-xXpPaAfFiInNtTyY";
  std::mt19937 rng(3);
  for (int k = 0; k < 200'000; ++k) {
    std::string text;
    const int length = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i)
      text += alphabet[rng() % (sizeof alphabet - 1)];
    if (is_space(static_cast<unsigned char>(text[0]))) continue;
    ASSERT_EQ(with_grammar(text), with_fscanf(text)) << text;
  }
}

TEST(TableGrammar, KeepsLongDigitStringsExact) {
  // Far more digits than the bounded form keeps: the dropped ones must
  // still decide a rounding, as in 1 followed by a halfway tail.
  std::mt19937 rng(4);
  for (int k = 0; k < 20'000; ++k) {
    std::string text = std::to_string(1 + rng() % 9);
    const int digits = 100 + static_cast<int>(rng() % 300);
    for (int i = 0; i < digits; ++i)
      text += static_cast<char>(rng() % 4 == 0 ? '0' + rng() % 10 : '0');
    if (rng() % 2) text += '1';  // a last non-zero far beyond the kept ones
    text += "e" + std::to_string(-digits - 40 + static_cast<int>(rng() % 80));
    ASSERT_EQ(with_grammar(text), with_fscanf(text)) << text;
  }
}

// A word of the eight bytes, the first the lowest.
std::uint64_t word_of(const unsigned char *b) { return load8(b); }

TEST(TableDigits, CountsAndReadsDigitsAsAByteLoopDoes) {
  // Bytes next to the digits' range, and the ones that carry into the next
  // byte when 6 is added.
  const unsigned char bytes[] = {'0', '5', '9',  '/',  ':',  ' ',
                                 '.', 0,   0xF9, 0xFA, 0xFF, 0x80};
  std::mt19937 rng(5);
  for (int k = 0; k < 1'000'000; ++k) {
    unsigned char b[8];
    for (unsigned char &c : b) c = bytes[rng() % sizeof bytes];
    int n = 0;
    while (n < 8 && b[n] >= '0' && b[n] <= '9') ++n;
    const std::uint64_t w = word_of(b);
    ASSERT_EQ(leading_digits(w), n) << k;
    if (n == 0) continue;
    std::uint32_t want = 0;
    for (int i = 0; i < n; ++i) want = want * 10 + (b[i] - '0');
    ASSERT_EQ(digits_value(w, n), want) << k;
  }
}

// Plain numbers in the forms tables are written in.
std::string random_plain(std::mt19937 &rng) {
  const char *const formats[] = {"%.6e",  "%14.6e", "%.3f", "%g",    "%.9g",
                                 "%+.2E", "%.12f",  "%.0f", "%10.4f"};
  const double v = (static_cast<double>(rng()) / 4294967296.0 - 0.5) *
                   std::pow(10.0, static_cast<int>(rng() % 30) - 15);
  char text[64];
  std::snprintf(text, sizeof text, formats[rng() % 9], v);
  std::string s = text;
  return s.substr(s.find_first_not_of(' '));
}

TEST(TablePlain, ConvertsPlainFormsAndDeclinesTheRest) {
  std::mt19937 rng(6);
  for (int k = 0; k < 300'000; ++k) {
    const std::string text = random_plain(rng) + " ";
    std::vector<unsigned char> buf(text.begin(), text.end());
    buf.resize(buf.size() + PADDING);
    const unsigned char *at = buf.data();
    float v = 0.0f;
    const bool took = scan_plain(at, buf.data() + text.size(), true, v);
    // Plain unless the digits before the exponent pass 19.
    int digits = 0;
    for (char c : text.substr(0, text.find_first_of("eE")))
      digits += c >= '0' && c <= '9';
    ASSERT_EQ(took, digits <= 19) << text;
    if (!took) continue;
    ASSERT_EQ(at - buf.data(), static_cast<long>(text.size() - 1)) << text;
    ASSERT_EQ(bits_of(v), strtof_bits(text)) << text;
  }
  struct Case {
    const char *text;
    bool at_end;
  };
  const Case declined[] = {
      {"0x1 ", true}, {"1e12345 ", true}, {"- ", true},
      {". ", true},   {"nan ", true},     {"12345678901234567890 ", true},
      {"1.5", false},  // ends at the data's end: the next block may go on
  };
  for (const Case &c : declined) {
    std::vector<unsigned char> buf(c.text, c.text + std::strlen(c.text));
    const std::size_t length = buf.size();
    buf.resize(length + PADDING);
    const unsigned char *at = buf.data();
    float v = 0.0f;
    EXPECT_FALSE(scan_plain(at, buf.data() + length, c.at_end, v)) << c.text;
    EXPECT_EQ(at, buf.data()) << c.text;
  }
}

// The mask of white space, by vectors and by eight bytes a word, against
// the classes byte by byte: every byte value at every place, amid random
// bytes.
TEST(TableSpaced, MasksWhiteSpaceAsTheClassesDo) {
  std::mt19937 rng(9);
  unsigned char bytes[64 + 16];
  for (int value = 0; value < 256; ++value) {
    for (int place = 0; place < 64; ++place) {
      for (unsigned char &b : bytes) b = static_cast<unsigned char>(rng());
      bytes[place] = static_cast<unsigned char>(value);
      std::uint64_t want = 0;
      for (int i = 0; i < 64; ++i)
        want |= static_cast<std::uint64_t>(is_space(bytes[i])) << i;
      ASSERT_EQ(space_mask(bytes), want) << value << " at " << place;
      ASSERT_EQ(space_mask_words(bytes), want) << value << " at " << place;
    }
  }
}

// Once for each path of the table reader (TABLE_READER_PATHS): the numbers
// between white space in SSE2 or plain code, and in AVX2 two a step.
class TableSpacedPath : public test_support::On_vector_path {
 protected:
  int scan(const unsigned char *&at, const unsigned char *limit,
           const unsigned char *stop, float *values, int room) const {
    return scan_spaced_as(path() == gridimage_internal::Vector_path::avx2, at,
                          limit, stop, values, room);
  }
};

// Numbers between white space, by the mask of it: random plain ones, of up
// to 19 digits, and odd tokens at every offset from the 64 bytes they are
// taken in, each taken as strtof converts it when plain and declined,
// with the cursor on it, when not.
TEST_P(TableSpacedPath, ConvertsPlainNumbersAndDeclinesTheRest) {
  std::mt19937 rng(8);
  std::string text;
  std::vector<std::string> each;
  for (int k = 0; k < 100'000; ++k) {
    each.push_back(random_plain(rng));
    text += each.back();
    text += "  \t\n"[rng() % 4];
  }
  std::vector<unsigned char> buf(text.begin(), text.end());
  buf.resize(buf.size() + PADDING);
  const unsigned char *const limit = buf.data() + text.size();
  const unsigned char *at = buf.data();
  std::vector<float> values(each.size());
  std::size_t k = 0;
  while (k < each.size() && limit - at >= static_cast<long>(MARGIN)) {
    const int n = scan(at, limit, limit, values.data() + k,
                       static_cast<int>(each.size() - k));
    for (int i = 0; i < n; ++i, ++k)
      ASSERT_EQ(bits_of(values[k]), strtof_bits(each[k])) << each[k];
    while (is_space(*at)) ++at;
    if (n == 0) {  // declined: more than 19 digits
      ASSERT_EQ(std::string(reinterpret_cast<const char *>(at), each[k].size()),
                each[k]);
      int digits = 0;
      for (char c : each[k].substr(0, each[k].find_first_of("eE")))
        digits += c >= '0' && c <= '9';
      ASSERT_GT(digits, 19) << each[k];
      at += each[k].size();
      ++k;
    }
  }
  ASSERT_GT(k, each.size() - 100);

  struct Case {
    const char *token;
    bool plain;
  };
  const Case cases[] = {
      {"1234567890123456789", true},
      {"-9999999999999999999", true},
      {"12345678901234567890", true},
      {"0.1234567890123456789", true},
      {"0.000000000000000000000000000000001", false},  // over 31 bytes
      {"0.123456789012345678", true},
      {"1.234567890123456789e-30", true},
      {"12345678.9", true},
      {"123456789", true},
      {"1.00000005960464477539", true},
      {"1.000000059604644775", true},
      {"16777217", true},
      {"3.4028235677973366e38", true},
      {"3.4028235e38", true},
      {"1e39", true},
      {"-1e-46", true},
      {"7.1e-46", true},
      {"1.4e-45", true},
      {"1e-0045", true},
      {"1e9999", true},
      {"1e12345", false},
      {"-0", true},
      {"5.", true},
      {".5", true},
      {"+.5E+3", true},
      {"-", false},
      {".", false},
      {"-.", false},
      {"1e", false},
      {"1e+", false},
      {"1.5e", false},
      {"1.5.5", false},
      {"1e5e5", false},
      {"1..2", false},
      {"+-1", false},
      {"0x1p3", false},
      // The words fscanf reads as infinity and NaN, whole.
      {"inf", true},
      {"nan", true},
      {"-Infinity", true},
      {"+NaN", true},
      {"nanx", false},
      {"infinit", false},
      {"nan(1)", false},
      {"1.5x", false},
      {"1.5,", false},
      {"1e+5.5", false},
      {"1\x01", false},
  };
  for (const Case &c : cases) {
    for (int offset = 0; offset < 64; ++offset) {
      // Offset bytes of "7 " before the token, and plain numbers after it.
      std::string t;
      while (t.size() + 2 <= static_cast<std::size_t>(offset)) t += "7 ";
      if (t.size() < static_cast<std::size_t>(offset)) t += ' ';
      const std::size_t sevens = t.size() / 2;
      t += c.token;
      for (int i = 0; i < 80; ++i) t += " 8";
      std::vector<unsigned char> b(t.begin(), t.end());
      b.resize(b.size() + PADDING);
      const unsigned char *p = b.data();
      float v[200];
      const int n = scan(p, b.data() + t.size(), b.data() + t.size(), v, 200);
      SCOPED_TRACE(testing::Message() << c.token << " at " << offset);
      ASSERT_GE(n, static_cast<int>(sevens));
      if (c.plain) {
        ASSERT_GT(n, static_cast<int>(sevens));
        ASSERT_EQ(bits_of(v[sevens]), strtof_bits(c.token));
        ASSERT_EQ(bits_of(v[sevens + 1]), bits_of(8.0f));
      } else {
        ASSERT_EQ(n, static_cast<int>(sevens));
        ASSERT_EQ(p, b.data() + offset);
      }
    }
  }
}

// count numbers written with format, of magnitudes from 10^least / 2 to
// 10^most / 2, each
// after a blank or ending a line of per_line; the buffer that holds them,
// with room for the fast paths to read past; and where each number starts
// and its body (after its sign).
struct Numbers {
  std::string text;
  std::vector<std::string> each;  // without the format's padding
  std::vector<const unsigned char *> start, body;
  std::vector<unsigned char> buf;
};

Numbers numbers_of(const char *format, int count, std::mt19937 &rng, int least,
                   int most, int per_line = 0) {
  Numbers n;
  std::vector<std::size_t> offsets;
  for (int k = 0; k < count; ++k) {
    const double magnitude = (1 + 9 * (rng() / 4294967296.0)) / 2;
    const double v =
        (rng() % 2 ? -magnitude : magnitude) *
        std::pow(10.0, least + static_cast<int>(rng() % (most - least + 1)));
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    const std::string written = text;
    const std::size_t lead = written.find_first_not_of(' ');
    offsets.push_back(n.text.size() + lead);
    n.each.push_back(written.substr(lead));
    n.text += written;
    n.text += per_line > 0 && k % per_line == per_line - 1 ? "\n" : " ";
  }
  n.buf.assign(n.text.begin(), n.text.end());
  n.buf.resize(n.buf.size() + MARGIN + PADDING);
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const unsigned char *const p = n.buf.data() + offsets[k];
    n.start.push_back(p);
    n.body.push_back(p + (*p == '-' || *p == '+'));
  }
  return n;
}

int body_length(const Numbers &n, std::size_t k) {
  return static_cast<int>(n.each[k].size() - (n.body[k] - n.start[k]));
}

bool same_layout(const Layout &a, const Layout &b) {
  return a.length == b.length && a.digits == b.digits && a.places == b.places &&
         a.exponent == b.exponent;
}

// Formats whose numbers up to 50 have layouts, some of over 8 digits.
const char *const LAYOUT_FORMATS[] = {
    "%.6e",  "%14.6e", "%.3f",  "%10.4f", "%.2e", "%.0e",
    "%.10f", "%.12f",  "%+.1E", "%.5f",   "%.9e",
};

// The float bits Unpacked gives the number at body, of the learnt layout.
template <Exponent E>
std::uint32_t unpacked_bits(const Layout &l, const unsigned char *body) {
  return l.digits > 8 ? Unpacked<E, true>(l).value(body)
                      : Unpacked<E, false>(l).value(body);
}

std::uint32_t unpacked_bits(const Layout &l, const unsigned char *body) {
  constexpr std::uint32_t (*by_exponent[])(const Layout &,
                                           const unsigned char *) = {
      unpacked_bits<NO_EXPONENT>, unpacked_bits<E_D>, unpacked_bits<E_DD>,
      unpacked_bits<E_SIGN_D>, unpacked_bits<E_SIGN_DD>};
  return by_exponent[l.exponent](l, body);
}

TEST(TableLayout, ChecksAndConvertsNumbersOfALearntLayout) {
  std::mt19937 rng(8);
  for (const char *format : LAYOUT_FORMATS) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 4000, rng, -6, 2);
    Layout last;
    int learnt = 0;
    for (std::size_t k = 0; k < n.each.size(); ++k) {
      Layout l;
      if (!learn(n.body[k], body_length(n, k), l)) continue;
      ++learnt;
      // A layout takes the number it was learnt from, and the last one's
      // masks take it when the layouts agree.
      ASSERT_TRUE(Matcher(l)(n.body[k])) << n.each[k];
      if (same_layout(l, last)) {
        ASSERT_TRUE(Matcher(last)(n.body[k]));
      }
      const std::uint32_t sign = *n.start[k] == '-' ? 0x80000000u : 0;
      ASSERT_EQ(unpacked_bits(l, n.body[k]) | sign, strtof_bits(n.each[k]))
          << n.each[k];
      last = l;
    }
    EXPECT_GT(learnt, 1000);
  }
  // What a layout's masks must reject, each a byte off "1.50e-03", with
  // the bytes after them that the masks' 16-byte loads see.
  const auto padded = [](const char *text) {
    std::vector<unsigned char> b(text, text + std::strlen(text));
    b.resize(b.size() + 16, ' ');
    return b;
  };
  Layout l;
  ASSERT_TRUE(learn(padded("1.50e-03").data(), 8, l));
  for (const char *other :
       {"1.50e-0x", "1,50e-03", "1.50f-03", "1.5e-033", "..50e-03", "1.50e*03"})
    EXPECT_FALSE(Matcher(l)(padded(other).data())) << other;
  EXPECT_TRUE(Matcher(l)(padded("9.99E+99").data()));
  // And what learn does not take for a layout.
  for (const char *declined :
       {"0x15", "1.5e123", "1234567890123456", ".", "1e", "1e+", "1.5.5"})
    EXPECT_FALSE(learn(padded(declined).data(),
                       static_cast<int>(std::strlen(declined)), l))
        << declined;
}

TEST(TableRun, ConvertsRunsOfLearntLayoutsAsStrtofDoes) {
  std::mt19937 rng(9);
  for (const char *format : LAYOUT_FORMATS) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 3000, rng, -6, 2);
    std::vector<float> values(n.each.size());
    const unsigned char *const limit = n.buf.data() + n.text.size();
    Layout layout;
    std::size_t k = 0;
    int by_runs = 0;
    while (k < n.each.size() && limit - n.start[k] >= long{MARGIN}) {
      // A run stops at a number it cannot take, which goes singly.
      const unsigned char *at = n.start[k];
      const int got =
          scan_layout_run(at, limit, values.data() + k,
                          static_cast<int>(n.each.size() - k), layout);
      for (int j = 0; j < got; ++j, ++k)
        ASSERT_EQ(bits_of(values[k]), strtof_bits(n.each[k])) << n.each[k];
      by_runs += got;
      if (k < n.each.size()) {
        // At the next number, or white space before it.
        ASSERT_LE(at, n.start[k]);
        while (at < n.start[k]) ASSERT_TRUE(is_space(*at++));
        if (got == 0) ++k;
      }
    }
    EXPECT_GT(by_runs, 2000);
  }
}

// Once for each path of the table reader (TABLE_READER_PATHS): the base
// path's scan_long_run, and the AVX2 loop where the processor has it.
class TableLongRuns : public test_support::On_vector_path {
 public:
  int run(const unsigned char *&at, const unsigned char *limit, float *values,
          int room, Long_layout &layout) const {
    return scan_long_layout_run(
        at, limit, values, room, layout, nullptr,
        path() == gridimage_internal::Vector_path::avx2);
  }
};

// Long layouts, as "%.18e" and its neighbours write numbers, learnt from
// one and run over the rest: each value strtof's, and a run stops at the
// first number that is not of a long layout or not whole in its reach.
TEST_P(TableLongRuns, ConvertRunsOfLongNumbersAsStrtofDoes) {
  std::mt19937 rng(31);
  // Exponents over the floats and past them both ways, and of 3 digits;
  // lines of 8 and of 50.
  const struct {
    const char *format;
    int least, most, per_line;
  } cases[] = {{"%.18e", -47, 40, 50},   {"%.15e", -47, 40, 50},
               {"%+.16E", -47, 40, 50},  {"%.17e", -47, 40, 50},
               {"%.18e", -120, 120, 50}, {"%.18e", -47, 40, 8},
               {"%.12e", -47, 40, 8},    {"%.20e", -47, 40, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.format << " " << c.least << " " << c.per_line);
    const Numbers n =
        numbers_of(c.format, 3000, rng, c.least, c.most, c.per_line);
    std::vector<float> values(n.each.size());
    const unsigned char *const limit = n.buf.data() + n.text.size();
    Long_layout layout;
    std::size_t k = 0;
    int by_runs = 0;
    while (k < n.each.size() && limit - n.start[k] >= long{MARGIN}) {
      const unsigned char *at = n.start[k];
      const int got = run(at, limit, values.data() + k,
                          static_cast<int>(n.each.size() - k), layout);
      for (int j = 0; j < got; ++j, ++k)
        ASSERT_EQ(bits_of(values[k]), strtof_bits(n.each[k])) << n.each[k];
      by_runs += got;
      if (k < n.each.size()) {
        ASSERT_LE(at, n.start[k]);
        while (at < n.start[k]) ASSERT_TRUE(is_space(*at++));
        if (got == 0) ++k;
      }
    }
    // "%.12e" and "%.20e" are no long layouts.
    if (std::strcmp(c.format, "%.12e") == 0 ||
        std::strcmp(c.format, "%.20e") == 0)
      EXPECT_EQ(by_runs, 0);
    else
      EXPECT_GT(by_runs, 2500);
  }
}

// Long numbers apart by any white space, some of them spoilt (a byte
// other than a digit, one byte short, an exponent of 3 digits, a number of
// another length), run with stops and rooms anywhere: a run takes only
// whole numbers, each as strtof reads it, none from stop on, and leaves at
// at the next number or white space before it.
TEST_P(TableLongRuns, TakeLongNumbersApartByAnyWhiteSpaceUpToTheirBreaks) {
  std::mt19937 rng(57);
  static const char *const gaps[] = {" ",  " ",  " ",  " ",    " ",   " ", "\n",
                                     "\n", "  ", "\t", "\r\n", " \n", "\v"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    std::vector<std::size_t> offsets;
    std::vector<std::string> each;
    const int spoil = 1 << (round % 4 * 2);  // one in 1, 4, 16 or 64
    for (int k = 0; k < 600; ++k) {
      const double v = (rng() % 2 ? -1 : 1) * (1 + 9 * (rng() / 4294967296.0)) *
                       std::pow(10.0, static_cast<int>(rng() % 90) - 47);
      char number[64];
      std::snprintf(number, sizeof number, "%.18e", v);
      std::string t = number;
      if (rng() % spoil == 0) {
        switch (rng() % 5) {
          case 0:
            t[1 + rng() % (t.size() - 1)] = "x,.:e+/"[rng() % 7];
            break;
          case 1:
            t.erase(1 + rng() % (t.size() - 1), 1);
            break;
          case 2:
            std::snprintf(number, sizeof number, "%.18e", v * 1e120);
            t = number;
            break;
          case 3:
            std::snprintf(number, sizeof number, "%.16e", v);
            t = number;
            break;
          default:
            t = rng() % 2 ? "+" + t : t;
        }
      }
      offsets.push_back(text.size());
      each.push_back(t);
      text += t;
      text += gaps[rng() % std::size(gaps)];
    }
    std::vector<unsigned char> buf(text.begin(), text.end());
    buf.resize(buf.size() + MARGIN + PADDING);
    const unsigned char *const limit = buf.data() + text.size();
    std::vector<float> values(each.size());
    Long_layout layout;
    std::size_t k = 0;
    long by_runs = 0;
    while (k < each.size() &&
           limit - (buf.data() + offsets[k]) >= long{MARGIN}) {
      const unsigned char *at = buf.data() + offsets[k];
      const unsigned char *const stop =
          rng() % 4 == 0 ? at + rng() % 400 : limit;
      const int room = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 20)
                                      : static_cast<int>(each.size() - k);
      const int got =
          scan_long_layout_run(at, limit, values.data() + k, room, layout, stop,
                               path() == gridimage_internal::Vector_path::avx2);
      ASSERT_LE(got, room);
      for (int j = 0; j < got; ++j, ++k) {
        ASSERT_LT(buf.data() + offsets[k], stop) << each[k];
        char *end;
        std::strtof(each[k].c_str(), &end);
        ASSERT_EQ(end, each[k].c_str() + each[k].size()) << each[k];
        ASSERT_EQ(bits_of(values[k]), strtof_bits(each[k])) << each[k];
      }
      by_runs += got;
      if (k < each.size()) {
        const unsigned char *const next = buf.data() + offsets[k];
        ASSERT_LE(at, next);
        while (at < next) ASSERT_TRUE(is_space(*at++));
        if (got == 0) ++k;
      }
    }
    EXPECT_GT(by_runs, 100);
  }
}

// Every float in steps of stride from lo up to hi (all of them with stride
// 1, at fewer distances), as "%.18e" writes the points halfway between it
// and the next and the doubles a few and many units away, of mixed signs: each
// converts to strtof's float through a run. The fast forms round a double
// within a few units of the value, and leave a guard of 16 units about a
// halfway point to the exact path: on both sides of the guard. Returns the
// failures, the first in first.
long sweep_long_midpoints(const TableLongRuns &t, std::uint32_t lo,
                          std::uint32_t hi, std::uint32_t stride,
                          std::string &first, long &taken, long &written) {
  constexpr int MOST = 4096;
  // Over every float, the points and the doubles just past the guard.
  static constexpr int some_ulps[] = {0,   1,  -1,  6,  -6,  15,   -15,    16,
                                      -16, 17, -17, 40, -40, 1000, -100000};
  static constexpr int every_ulps[] = {0, 17, -17, 24, -24};
  const std::span<const int> ulps =
      stride == 1 ? std::span<const int>(every_ulps) : some_ulps;
  std::mt19937 rng(lo);
  long failures = 0;
  taken = written = 0;
  std::string text;
  std::vector<std::string> each;
  Long_layout layout;
  std::vector<float> values(MOST);
  const auto check = [&] {
    std::vector<unsigned char> buf(text.begin(), text.end());
    buf.resize(buf.size() + MARGIN + PADDING);
    const unsigned char *at = buf.data();
    const unsigned char *const limit = buf.data() + text.size();
    std::size_t k = 0;
    while (k < each.size()) {
      const int got = t.run(at, limit, values.data(),
                            static_cast<int>(each.size() - k), layout);
      for (int j = 0; j < got; ++j, ++k)
        if (bits_of(values[j]) != strtof_bits(each[k]) && failures++ == 0)
          first = each[k];
      taken += got;
      if (got == 0) break;  // within MARGIN of the end
      while (at < limit && is_space(*at)) ++at;
    }
    text.clear();
    each.clear();
  };
  char number[64];
  for (std::uint64_t b = lo; b < hi; b += stride) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(b));
    const double h = (static_cast<double>(f) + std::nextafter(f, INFINITY)) / 2;
    for (const int u : ulps) {
      const double v =
          std::bit_cast<double>(std::bit_cast<std::int64_t>(h) + u);
      std::snprintf(number, sizeof number, "%.18e", rng() % 2 ? -v : v);
      each.push_back(number);
      ++written;
      text += number;
      text += rng() % 64 == 0 ? "\n" : " ";
    }
    if (each.size() + ulps.size() > MOST) check();
  }
  check();
  return failures;
}

TEST_P(TableLongRuns, RoundHalfwayPointsAndTheirNeighboursAsStrtofDoes) {
  const char *const on = std::getenv("GRIDIMAGE_EXHAUSTIVE");
  const bool every = on != nullptr && std::strcmp(on, "1") == 0;
  const std::uint32_t end = 0x7F7FFFFFu;  // below the largest float
  const unsigned threads =
      every ? std::max(1u, std::min(8u, std::thread::hardware_concurrency()))
            : 1;
  std::vector<long> failures(threads), taken(threads), written(threads);
  std::vector<std::string> first(threads);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      const auto lo =
          static_cast<std::uint32_t>(std::uint64_t{end} * i / threads);
      const auto hi =
          static_cast<std::uint32_t>(std::uint64_t{end} * (i + 1) / threads);
      failures[i] = sweep_long_midpoints(*this, lo, hi, every ? 1 : 65521,
                                         first[i], taken[i], written[i]);
    });
  for (std::thread &w : workers) w.join();
  for (unsigned i = 0; i < threads; ++i) {
    EXPECT_EQ(failures[i], 0) << "first at " << first[i];
    EXPECT_GT(taken[i], written[i] * 95 / 100) << "taken by the runs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    , TableLongRuns, testing::ValuesIn(gridimage_internal::TABLE_READER_PATHS),
    test_support::path_tag);

// Long layouts' masks and what learn_long declines.
TEST(TableLong, MatchesOnlyItsOwnLayout) {
  // Each a byte off a learnt "%.18e" number, or of a form no long layout
  // takes: the masks reject them, and learn_long declines the last ones.
  const auto padded = [](const char *text) {
    std::vector<unsigned char> b(text, text + std::strlen(text));
    b.resize(b.size() + 32, ' ');
    return b;
  };
  Long_layout l;
  EXPECT_FALSE(Long_matcher(l)(padded("1.234567890123456789e-01").data()))
      << "before a layout is learnt";
  ASSERT_TRUE(learn_long(padded("1.234567890123456789e-01").data(), 24, l));
  for (const char *other :
       {"1.234567890123456789e-0x", "1.234567890123456789e*01",
        "1.2345678901234567.9e-01", "1.234567890123456789f-01",
        "1,234567890123456789e-01", "1.234567890123456789e-1 "})
    EXPECT_FALSE(Long_matcher(l)(padded(other).data())) << other;
  EXPECT_TRUE(Long_matcher(l)(padded("9.999999999999999999E+99").data()));
  for (const char *declined :
       {"1.2345678901234567890e-01", "123456789012345678901e-1",
        "1.234567890123456789e-1", "1.234567890123456789e-1000",
        "1.234567890123456789e01", "1.23456789012345e-01",
        "1.234567890123456789", "1.234567890123456789e-0."})
    EXPECT_FALSE(learn_long(padded(declined).data(),
                            static_cast<int>(std::strlen(declined)), l))
        << declined;
}

// The masks' check byte by byte: byte i of the n at q passes when
// ((byte | set) - low) & keep is at most width.
template <class L>
bool matches_bytes(const L &l, const unsigned char *q, int n) {
  for (int i = 0; i < n; ++i)
    if ((((q[i] | l.set[i]) - l.low[i]) & l.keep[i] & 0xFF) > l.width[i])
      return false;
  return true;
}

// The vector forms of the white-space mask and of the layouts' checks
// against the portable forms, which every build has, and the checks
// against the byte loop: on random bytes, and on numbers of learnt layouts
// with bytes put in that lie at the masks' bounds (the classes' edges,
// digits' neighbours, the point, e and signs, and each with its top bit).
TEST(TableForms, VectorFormsAgreeWithThePortableOnes) {
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
  GTEST_SKIP() << "no vector forms in this build: the portable code alone";
#endif
  std::mt19937 rng(44);
  const unsigned char edges[] = {0x00, 0x08, '\t', '\n', '\v', '\f', '\r', 0x0E,
                                 0x1F, ' ',  '!',  '*',  '+',  ',',  '-',  '.',
                                 '/',  '0',  '9',  ':',  'D',  'E',  'F',  'd',
                                 'e',  'f',  0x7F, 0x80, 0x89, 0x8D, 0xA0, 0xAB,
                                 0xAD, 0xAE, 0xB0, 0xB9, 0xC5, 0xE5, 0xFF};
  const auto any_byte = [&] {
    return rng() % 4 == 0 ? static_cast<unsigned char>(rng())
                          : edges[rng() % sizeof edges];
  };
  unsigned char bytes[64 + 16];
  for (int round = 0; round < 20000; ++round) {
    for (unsigned char &b : bytes) b = any_byte();
    ASSERT_EQ(space_mask(bytes), space_mask_words(bytes)) << round;
  }
  // Short layouts (16 bytes), then long ones (32).
  std::size_t accepted = 0, rejected = 0;
  const auto check = [&](const auto &layout, const auto &vector,
                         const auto &words, const unsigned char *body, int n) {
    unsigned char b[32];
    for (int round = 0; round < 40; ++round) {
      std::memcpy(b, body, n);
      for (int k = round % 4; k > 0; --k) b[rng() % n] = any_byte();
      const bool want = matches_bytes(layout, b, n);
      ASSERT_EQ(words(b), want) << round;
      ASSERT_EQ(vector(b), want) << round;
      ++(want ? accepted : rejected);
    }
  };
  for (const char *format : LAYOUT_FORMATS) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 200, rng, -6, 2);
    for (std::size_t k = 0; k < n.each.size(); ++k) {
      Layout l;
      if (!learn(n.body[k], body_length(n, k), l)) continue;
      ASSERT_NO_FATAL_FAILURE(
          check(l, Matcher(l), Word_matcher(l), n.body[k], 16));
    }
  }
  for (const char *format : {"%.18e", "%+.16E", "%.17e"}) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 200, rng, -120, 120);
    for (std::size_t k = 0; k < n.each.size(); ++k) {
      Long_layout l;
      if (!learn_long(n.body[k], body_length(n, k), l)) continue;
      ASSERT_NO_FATAL_FAILURE(
          check(l, Long_matcher(l), Long_word_matcher(l), n.body[k], 32));
    }
  }
  EXPECT_GT(accepted, 10000u);
  EXPECT_GT(rejected, 10000u);
}

// The fast paths as the reader drives them, on numbers of many layouts
// ("%g"): a run stops at each change of layout, and each stop once
// searched the rest of the line for its end, so a number cost more the
// longer its line. Each byte is to be searched once, whatever the line.
TEST(TableScan, SearchesEachByteOnceForTheEndsOfLines) {
  std::mt19937 rng(12);
  for (const int per_line : {8, 64, 4096}) {
    SCOPED_TRACE(testing::Message() << per_line << " a line");
    const Numbers n = numbers_of("%g", 8192, rng, -6, 1, per_line);
    const unsigned char *const buf = n.buf.data();
    const unsigned char *const limit = buf + n.text.size();
    std::vector<float> values(n.each.size());
    Learnt learnt(gridimage_internal::Vector_path::base);
    learnt.refilled(1);
    const unsigned char *p = buf;
    std::size_t k = 0;
    while (k < n.each.size()) {
      while (is_space(*p)) ++p;
      if (limit - p < long{MARGIN}) break;
      const int room = static_cast<int>(n.each.size() - k);
      int got = scan_fast(p, limit, values.data() + k, room, buf, learnt);
      if (got == 0) {
        ASSERT_TRUE(scan_plain(p, limit, false, values[k])) << n.each[k];
        got = 1;
      }
      for (const std::size_t to = k + got; k < to; ++k)
        ASSERT_EQ(bits_of(values[k]), strtof_bits(n.each[k])) << n.each[k];
    }
    EXPECT_GT(k, n.each.size() - MARGIN);
    EXPECT_LE(learnt.searched, n.text.size());
  }
}

TEST(TableQuads, ConvertFourAtOnceAsStrtofDoes) {
  std::mt19937 rng(10);
  for (const char *format :
       {"%.6e", "%14.6e", "%.3f", "%.2e", "%+.1E", "%.0e", "%.4f"}) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 8000, rng, -6, 3);
    int converted = 0;
    for (std::size_t k = 0; k + 4 <= n.each.size(); k += 4) {
      Layout l;
      if (!learn(n.body[k], body_length(n, k), l)) continue;
      const Quad_weights w = quad_weights_for(l);
      bool one_layout = w.usable;
      unsigned signs = 0;
      for (int j = 0; j < 4; ++j) {
        Layout lj;
        one_layout = one_layout &&
                     learn(n.body[k + j], body_length(n, k + j), lj) &&
                     same_layout(l, lj);
        signs |= (*n.start[k + j] == '-') << j;
      }
      if (!one_layout) continue;
      float out[4];
      // It declines only when a power of ten is no exact float.
      if (!quad_values(&n.body[k], l.length, w, signs, out)) continue;
      for (int j = 0; j < 4; ++j)
        ASSERT_EQ(bits_of(out[j]), strtof_bits(n.each[k + j])) << n.each[k + j];
      ++converted;
    }
    EXPECT_GT(converted, 100);
  }
  // Exponents as people write them by hand, which printf does not: of one
  // digit, and with no sign; each quad of one layout, random digits.
  for (const char *form : {"e", "e-", "e+", "E"}) {
    for (const int width : {1, 2}) {
      SCOPED_TRACE(testing::Message() << form << " " << width);
      int converted = 0;
      for (int round = 0; round < 500; ++round) {
        std::string text[4];
        for (std::string &t : text) {
          t = std::to_string(rng() % 9 + 1) + "." +
              std::to_string(rng() % 900 + 100) + form;
          // Mostly within the exact powers of ten, past them too.
          const int e = static_cast<int>(rng() % (width == 1 ? 10 : 13));
          t += (width == 2 && e < 10 ? "0" : "") + std::to_string(e);
        }
        std::vector<unsigned char> b;
        const unsigned char *q[4];
        for (const std::string &t : text) b.insert(b.end(), t.begin(), t.end());
        b.resize(b.size() + 16);
        for (int j = 0; j < 4; ++j) q[j] = b.data() + j * text[0].size();
        Layout l;
        ASSERT_TRUE(learn(q[0], static_cast<int>(text[0].size()), l));
        const Quad_weights w = quad_weights_for(l);
        ASSERT_TRUE(w.usable);
        float out[4];
        if (!quad_values(q, l.length, w, 0b0101, out)) continue;
        for (int j = 0; j < 4; ++j)
          ASSERT_EQ(bits_of(out[j]),
                    strtof_bits(text[j]) | (j % 2 == 0 ? 0x80000000u : 0))
              << text[j];
        ++converted;
      }
      EXPECT_GT(converted, 20);
    }
  }
}

// Lines of per_line numbers from 0.0005 to 5, in formats of one width:
// every line of them has the first one's form, and takes one exact float
// operation a number.
void check_lines(gridimage_internal::Vector_path path) {
  std::mt19937 rng(11);
  for (const char *format : {"%14.6e", "%10.4f", "%13.5e", "%9.2f", "%8.3f"}) {
    for (const int per_line : {4, 8, 12, 16}) {
      SCOPED_TRACE(testing::Message()
                   << format << ", " << per_line << " a line");
      const Numbers n =
          numbers_of(format, 100 * per_line, rng, -3, 0, per_line);
      Line_converter lines(path);
      const unsigned char *s = n.buf.data();
      const unsigned char *const limit = n.buf.data() + n.text.size();
      const auto *end = static_cast<const unsigned char *>(
          std::memchr(s, '\n', n.text.size()));
      ASSERT_TRUE(learn_line(s, static_cast<int>(end - s) + 1, lines));
#if GRIDIMAGE_AVX2
      ASSERT_EQ(lines.avx2, path == gridimage_internal::Vector_path::avx2)
          << "the AVX2 loop taken as asked";
#endif
      std::vector<float> values(n.each.size());
      const int got = scan_lines(s, limit, values.data(),
                                 static_cast<int>(values.size()), lines);
      // All lines but those within MARGIN of the end.
      ASSERT_GE(got, static_cast<int>(n.each.size()) - 16 * per_line)
          << n.text.substr(0, 400);
      ASSERT_EQ(got % per_line, 0);
      for (int k = 0; k < got; ++k)
        ASSERT_EQ(bits_of(values[k]), strtof_bits(n.each[k])) << n.each[k];
      std::size_t next_line = 0;
      for (int line = 0; line < got / per_line; ++line)
        next_line = n.text.find('\n', next_line) + 1;
      ASSERT_EQ(s, n.buf.data() + next_line)
          << "moved to the start of the next line";
      // A line one byte off the learnt form is not taken.
      std::vector<unsigned char> off = n.buf;
      off[static_cast<std::size_t>(end - n.buf.data()) - 2] = ',';
      const unsigned char *t = off.data();
      EXPECT_EQ(scan_lines(t, off.data() + n.text.size(), values.data(),
                           static_cast<int>(values.size()), lines),
                0);
    }
  }
}

// The check of a learnt line (16 bytes a vector, or 8 a word) against its
// definition byte by byte, on lines with bytes put in at the bounds (the
// digits' neighbours, the sign's place, bytes from 0x80) and past the
// line's end, where no byte counts.
TEST(TableLineCheck, ChecksEachByteOfTheLineAndNoneAfter) {
  std::mt19937 rng(21);
  const unsigned char edges[] = {' ',  '!',  '+',  ',',  '-',  '.',  '/',
                                 '0',  '9',  ':',  'e',  'E',  '\n', '\r',
                                 0x00, 0x80, 0xA0, 0xAD, 0xB0, 0xB9, 0xFF};
  std::size_t taken = 0, refused = 0;
  for (const char *format : {"%14.6e", "%9.2f", "%.3e"}) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 400, rng, -3, 0, 8);
    Learnt_line line;
    const auto *end = static_cast<const unsigned char *>(
        std::memchr(n.buf.data(), '\n', n.text.size()));
    const int length = static_cast<int>(end - n.buf.data()) + 1;
    ASSERT_TRUE(learn_line(n.buf.data(), length, line));
    std::vector<unsigned char> b(n.buf.begin(), n.buf.begin() + length + 32);
    for (int round = 0; round < 3000; ++round) {
      std::copy(n.buf.begin(), n.buf.begin() + length + 32, b.begin());
      for (int k = round % 3; k > 0; --k)
        b[rng() % (length + 32)] = edges[rng() % sizeof edges];
      bool want = true;
      for (int i = 0; i < length; ++i)
        want &= ((b[i] - line.one[i]) & 0xFF) <= line.span[i] ||
                b[i] == line.other[i];
      ASSERT_EQ(line_matches(line, b.data()), want) << round;
      ++(want ? taken : refused);
    }
  }
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(refused, 1000u);
}

// Once for each path of the table reader's lines (TABLE_READER_PATHS):
// the base path, and AVX2 where the processor has it.
class TableLines : public test_support::On_vector_path {};

TEST_P(TableLines, ConvertLearntLinesAsStrtofDoes) { check_lines(path()); }

INSTANTIATE_TEST_SUITE_P(
    , TableLines, testing::ValuesIn(gridimage_internal::TABLE_READER_PATHS),
    test_support::path_tag);
INSTANTIATE_TEST_SUITE_P(
    , TableSpacedPath,
    testing::ValuesIn(gridimage_internal::TABLE_READER_PATHS),
    test_support::path_tag);

}  // namespace

// The word forms of the learnt lines, which the portable code runs and
// every build has: the check against the byte loop with every byte of the
// line, and each of the 31 after it, set to every value in turn (the
// digits' neighbours '/' and ':', the signs, bytes from 0x80 among them),
// then two or three bytes at a time; the conversion against strtof on
// lines of numbers from 1e-45 to 1e38, where those beyond one float
// operation refuse the line.
TEST(TableLineWords, CheckAndConvertLinesAsTheBytesSay) {
  std::mt19937 rng(31);
  const unsigned char edges[] = {
      ' ', '!', '*',  '+',  ',',  '-',  '.',  '/',  '0',  '5',  '9',  ':',
      'E', 'e', '\n', '\r', 0x00, 0x80, 0xA0, 0xAB, 0xAD, 0xB0, 0xB9, 0xFF};
  std::size_t taken = 0, refused = 0, converted = 0, declined = 0;
  for (const char *format : {"%14.6e", "%9.2f", "%.3e", "%10.4f", "%.1E"}) {
    SCOPED_TRACE(format);
    const bool fixed = std::strchr(format, 'f') != nullptr;
    const Numbers n =
        numbers_of(format, 8 * 60, rng, fixed ? -3 : -45, fixed ? 0 : 38, 8);
    const unsigned char *line_start = n.buf.data();
    for (std::size_t k = 0; k < n.each.size(); k += 8) {
      const auto *end = static_cast<const unsigned char *>(std::memchr(
          line_start, '\n', n.text.size() - (line_start - n.buf.data())));
      ASSERT_NE(end, nullptr);
      const int length = static_cast<int>(end - line_start) + 1;
      const unsigned char *const s = line_start;
      line_start = end + 1;
      Learnt_line line;
      if (!learn_line(s, length, line)) continue;
      const Line_words words =
          line_words_for(line.one, line.other, line.span, length);
      const auto by_bytes = [&](const unsigned char *b) {
        for (int i = 0; i < length; ++i)
          if (((b[i] - line.one[i]) & 0xFF) > line.span[i] &&
              b[i] != line.other[i])
            return false;
        return true;
      };
      std::vector<unsigned char> b(s, s + length + 32);
      ASSERT_TRUE(line_matches_words(words, b.data()));
      if (k < 16) {
        for (int i = 0; i < length + 31; ++i) {
          for (int x = 0; x < 256; ++x) {
            b[i] = static_cast<unsigned char>(x);
            ASSERT_EQ(line_matches_words(words, b.data()), by_bytes(b.data()))
                << "byte " << i << " set to " << x;
          }
          b[i] = s[i];
        }
      }
      for (int round = 0; round < 200; ++round) {
        std::copy(s, s + length + 32, b.begin());
        for (int j = 2 + round % 2; j > 0; --j)
          b[rng() % (length + 32)] = edges[rng() % sizeof edges];
        const bool want = by_bytes(b.data());
        ASSERT_EQ(line_matches_words(words, b.data()), want) << round;
        ++(want ? taken : refused);
      }
      // The conversion, as whatever path this build runs converts.
      const Line_values values =
          line_values_for(line.layout, line.weights, line.body, line.sign,
                          line.numbers, length);
      float out[LINE_NUMBERS];
      bool all_within = true;
      for (std::size_t j = k; j < k + 8; ++j) {
        const std::string &t = n.each[j];
        const int e = std::atoi(t.c_str() + t.find_first_of("eE") + 1);
        const int places = line.layout.places;
        const int power = (t.find_first_of("eE") == std::string::npos ? 0 : e) -
                          places + EXACT_FLOAT_POWER;
        all_within &= power >= 0 && power <= 2 * EXACT_FLOAT_POWER;
      }
      ASSERT_EQ(line_values_words(values, s, out), all_within);
      if (!all_within) {
        ++declined;
        continue;
      }
      for (int j = 0; j < 8; ++j)
        ASSERT_EQ(bits_of(out[j]), strtof_bits(n.each[k + j])) << n.each[k + j];
      ++converted;
    }
  }
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(refused, 1000u);
  EXPECT_GT(converted, 20u);
  EXPECT_GT(declined, 20u);
}

// The portable checks of learnt layouts, in every build, against the byte
// loop: each byte of a number of the layout, and each byte past it, set to
// every value in turn, for the short layouts and the long ones, and a long
// layout not yet learnt, which takes nothing.
TEST(TableLayoutWords, CheckEachByteAsTheMasksSay) {
  std::mt19937 rng(45);
  const auto every_byte = [](const auto &layout, const auto &words,
                             const unsigned char *body, int n) {
    unsigned char b[32];
    std::memcpy(b, body, n);
    ASSERT_TRUE(words(b));
    for (int i = 0; i < n; ++i) {
      for (int x = 0; x < 256; ++x) {
        b[i] = static_cast<unsigned char>(x);
        ASSERT_EQ(words(b), matches_bytes(layout, b, n))
            << "byte " << i << " set to " << x;
      }
      b[i] = body[i];
    }
  };
  for (const char *format : LAYOUT_FORMATS) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 4, rng, -6, 2);
    Layout l;
    ASSERT_TRUE(learn(n.body[0], body_length(n, 0), l));
    ASSERT_NO_FATAL_FAILURE(every_byte(l, Word_matcher(l), n.body[0], 16));
  }
  for (const char *format : {"%.18e", "%+.16E", "%.17e"}) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 4, rng, -120, 120);
    Long_layout l;
    ASSERT_TRUE(learn_long(n.body[0], body_length(n, 0), l));
    ASSERT_NO_FATAL_FAILURE(every_byte(l, Long_word_matcher(l), n.body[0], 32));
  }
  const Long_layout none;
  unsigned char b[32] = {};
  for (int x = 0; x < 256; ++x) {
    b[0] = static_cast<unsigned char>(x);
    ASSERT_FALSE(Long_word_matcher(none)(b)) << x;
  }
}

// Numbers one white space byte apart, as one format writes them, with at
// times two in a row, a number too long for two words or a stray byte,
// run with stops (at white space) and rooms anywhere: the numbers taken
// are each as strtof reads it, none from stop on, and at is left at the
// next number or white space before it.
TEST_P(TableSpacedPath, TakeNumbersOneByteApartUpToTheirStops) {
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::vector<std::string> each;
    std::vector<std::size_t> offsets;
    for (int k = 0; k < 60; ++k) {
      const unsigned kind = rng() % 40;
      std::string t = kind == 0   ? "1.23456789012345678e-05"
                      : kind == 1 ? "12x"
                                  : random_plain(rng);
      t.erase(0, t.find_first_not_of(' '));
      offsets.push_back(text.size());
      each.push_back(t);
      text += t;
      text += rng() % 30 == 0 ? "\n\n" : rng() % 8 == 0 ? "\n" : " ";
    }
    std::vector<unsigned char> buf(text.begin(), text.end());
    buf.resize(buf.size() + PADDING);
    const unsigned char *const limit = buf.data() + text.size();
    // A stop at the white space after a number, and a room.
    const std::size_t last = rng() % each.size();
    const unsigned char *const stop =
        buf.data() + offsets[last] + each[last].size();
    const int room = 1 + static_cast<int>(rng() % 70);
    const unsigned char *at = buf.data();
    float values[80];
    const int n = scan(at, limit, stop, values, room);
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_LE(n, room);
    for (int k = 0; k < n; ++k) {
      ASSERT_LT(buf.data() + offsets[k], stop) << each[k];
      ASSERT_EQ(bits_of(values[k]), strtof_bits(each[k])) << each[k];
    }
    if (static_cast<std::size_t>(n) < each.size()) {
      const unsigned char *const next = buf.data() + offsets[n];
      ASSERT_LE(at, next);
      ASSERT_GE(
          at, buf.data() + (n == 0 ? 0 : offsets[n - 1] + each[n - 1].size()));
      while (at < next) ASSERT_TRUE(is_space(*at++));
      // It stops at a stray byte or more than 19 digits, at the stop, at
      // the room, or short of the margin.
      int digits = 0;
      for (char c : each[n].substr(0, each[n].find_first_of("eE")))
        digits += c >= '0' && c <= '9';
      ASSERT_TRUE(each[n] == "12x" || digits > 19 || next >= stop ||
                  n == room || limit - next < static_cast<long>(MARGIN))
          << each[n];
    }
  }
}

// Numbers whose first word of digits, the point skipped, is full and more
// digits follow, as "%.9g" writes "0.0284222413": 0 to 7 digits before
// the point (leading zeros among them), 0 to 13 more after the eight, then
// white space, an exponent or a stray byte, at every offset of the 64
// bytes; each as strtof converts it, or declined at its start.
TEST_P(TableSpacedPath, TakeDigitsAfterAFullFirstWord) {
  std::mt19937 rng(37);
  const char *const ends[] = {"", "e-05", "E+3", "x", ".", "e", ":", "/"};
  for (int whole = 0; whole < 8; ++whole)
    for (int more = 0; more <= 13; ++more)
      for (const char *end : ends) {
        std::string token = rng() % 2 ? "-" : "";
        for (int i = 0; i < 8 + more; ++i) {
          if (i == whole) token += '.';
          token +=
              static_cast<char>('0' + (i < 2 && rng() % 2 ? 0 : rng() % 10));
        }
        token += end;
        const bool plain = end[0] == '\0' || end[1] != '\0';
        for (int offset = 0; offset < 64; ++offset) {
          std::string t;
          while (t.size() + 2 <= static_cast<std::size_t>(offset)) t += "7 ";
          if (t.size() < static_cast<std::size_t>(offset)) t += ' ';
          const std::size_t sevens = t.size() / 2;
          t += token;
          for (int i = 0; i < 80; ++i) t += " 8";
          std::vector<unsigned char> b(t.begin(), t.end());
          b.resize(b.size() + PADDING);
          const unsigned char *p = b.data();
          float v[200];
          const int n =
              scan(p, b.data() + t.size(), b.data() + t.size(), v, 200);
          SCOPED_TRACE(testing::Message() << token << " at " << offset);
          ASSERT_GE(n, static_cast<int>(sevens));
          if (plain) {
            ASSERT_GT(n, static_cast<int>(sevens) + 1);
            ASSERT_EQ(bits_of(v[sevens]), strtof_bits(token));
            ASSERT_EQ(bits_of(v[sevens + 1]), bits_of(8.0f));
          } else {
            ASSERT_EQ(n, static_cast<int>(sevens));
            ASSERT_EQ(p, b.data() + offset);
          }
        }
      }
}

// The word of white space of the portable spaced run and mask, against the
// classes: every byte value at every place, amid random bytes.
TEST(TableSpacedWords, FindWhiteSpaceAsTheClassesDo) {
  std::mt19937 rng(29);
  unsigned char b[8];
  for (int value = 0; value < 256; ++value)
    for (int place = 0; place < 8; ++place) {
      for (unsigned char &x : b) x = static_cast<unsigned char>(rng());
      b[place] = static_cast<unsigned char>(value);
      std::uint64_t want = 0;
      for (int i = 0; i < 8; ++i)
        if (is_space(b[i])) want |= std::uint64_t{0x80} << (8 * i);
      ASSERT_EQ(space_bytes(load8(b)), want) << value << " at " << place;
    }
}

// The spaced numbers' digits after the first eight, against a byte loop:
// 0 to 24 digits, then a byte that is no digit (each neighbour of the
// digits, a point, e, white space, a high byte), from every offset of a
// word; the value, where 19 digits or fewer make it, and the count.
TEST(TableSpacedWords, TakeDigitsAsTheBytesSay) {
  std::mt19937 rng(91);
  const unsigned char stops[] = {'/', ':', '.', 'e', ' ', '\n', 0, 0xB0, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    unsigned char b[48];
    for (unsigned char &x : b) x = static_cast<unsigned char>(rng());
    const int digits = static_cast<int>(rng() % 25);
    const int from = static_cast<int>(rng() % 8);
    for (int i = 0; i < digits; ++i)
      b[from + i] = static_cast<unsigned char>('0' + rng() % 10);
    b[from + digits] = stops[rng() % sizeof stops];
    const std::uint64_t start = rng() % 100000000;
    std::uint64_t want = start;
    for (int i = 0; i < digits; ++i) want = want * 10 + (b[from + i] - '0');
    const unsigned char *s = b + from;
    std::uint64_t m = start;
    int count = 8, dropped = 0;
    take_words(s, m, count, dropped);
    ASSERT_EQ(s, b + from + digits) << round;
    ASSERT_EQ(count, 8 + digits) << round;
    if (8 + digits <= 19) {
      ASSERT_EQ(m, want) << round;
      ASSERT_EQ(dropped, 0) << round;
    }
  }
}

#if !GRIDIMAGE_SSE2
// The portable and NEON spaced run's numbers read by their words' masks,
// against strtof and a byte-at-a-time reading of the forms it must take: signs,
// points at every place, 0 to 16 digits, exponents of every kind (two
// digits and signed is its own; others, broken ones and ',' ')' '/' for
// the sign go back), each white space and other bytes after the number,
// and a random byte put in place of any one (often one from 0xFA up, which
// wraps past '9' by less than 6). What it takes ends at the white space
// after it and is converted as strtof converts it.
TEST(TableSpacedWords, ReadNumbersAsTheBytesSay) {
  std::mt19937 rng(57);
  const char *const exponents[] = {
      "",     "",     "e+05", "E-17",  "e-45", "e+38", "e-99",
      "e+99", "e5",   "e+5",  "e-123", "e,05", "e)05", "e/05",
      "e+0:", "e+/5", "e",    "e-",    "x1",   "e+00"};
  const unsigned char afters[] = {' ', '\n', '\t', '\r', '\v', '\f', 0,   'x',
                                  ',', '.',  '5',  'e',  0xFA, 0xFF, 0x80};
  int taken = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string t;
    const int sign = static_cast<int>(rng() % 3);
    if (sign) t += sign == 1 ? '-' : '+';
    const int whole = static_cast<int>(rng() % 11);
    const bool point = rng() % 4 != 0;
    const int places = point ? static_cast<int>(rng() % 13) : 0;
    for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + rng() % 10);
    if (point) t += '.';
    for (int i = 0; i < places; ++i) t += static_cast<char>('0' + rng() % 10);
    const char *const exponent = exponents[rng() % std::size(exponents)];
    t += exponent;
    const unsigned char after =
        rng() % 2 ? ' ' : afters[rng() % std::size(afters)];
    const bool mutated = rng() % 5 == 0 && !t.empty();
    if (mutated)
      t[rng() % t.size()] =
          static_cast<char>(rng() % 2 ? 0xFA + rng() % 6 : rng() % 256);
    unsigned char b[64];
    for (unsigned char &x : b) x = static_cast<unsigned char>(rng());
    std::memcpy(b, t.data(), t.size());
    b[t.size()] = after;
    const bool digits = whole + places > 0;
    const bool two_digit = std::strlen(exponent) == 4 &&
                           (exponent[1] == '+' || exponent[1] == '-') &&
                           is_digit(exponent[2]) && is_digit(exponent[3]);
    const bool must = !mutated && digits && is_space(after) &&
                      (point ? whole <= 7 && whole + 1 + places <= 15
                             : whole >= 1 && whole <= 7) &&
                      (exponent[0] == 0 || two_digit);
    float v = -1.0f;
    const unsigned char *const end = spaced_word_value(b, v);
    SCOPED_TRACE(testing::Message() << "round " << round << ": \"" << t
                                    << "\" then " << int{after});
    if (must) {
      ASSERT_NE(end, nullptr);
    }
    if (end == nullptr) continue;
    ++taken;
    const int first = static_cast<int>(
        std::find_if(b, b + 64, [](unsigned char x) { return is_space(x); }) -
        b);  // a stray white space ends the number early
    ASSERT_EQ(end, b + first);
    for (int i = 0; i < first; ++i)
      ASSERT_TRUE(is_digit(b[i]) ||
                  (b[i] != 0 && std::strchr("+-.eE", b[i]) != nullptr))
          << i;
    const std::string text(reinterpret_cast<const char *>(b),
                           static_cast<std::size_t>(first));
    char *stop = nullptr;
    const float want = std::strtof(text.c_str(), &stop);
    ASSERT_EQ(stop, text.c_str() + first);
    ASSERT_EQ(bits_of(v), bits_of(want));
  }
  ASSERT_GT(taken, 20000);
}

// Whether fscanf("%f") takes the whole of t, a token between white space,
// and the reader's plain forms convert it: [sign] digits [. digits]
// [e [sign] 1 to 4 digits], at least one digit and at most 19.
bool plain_token(const std::string &t) {
  std::size_t i = t[0] == '+' || t[0] == '-';
  int digits = 0;
  const auto run = [&] {
    int n = 0;
    for (; i < t.size() && is_digit(static_cast<unsigned char>(t[i])); ++i) ++n;
    return n;
  };
  digits += run();
  if (i < t.size() && t[i] == '.') {
    ++i;
    digits += run();
  }
  if (digits == 0 || digits > 19) return false;
  if (i == t.size()) return true;
  if ((t[i] | 0x20) != 'e') return false;
  ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const int e = run();
  return e >= 1 && e <= 4 && i == t.size();
}

// The chain of numbers one white space byte apart (take_words_apart)
// against a walk over the tokens: up to 15 bytes each, plain, broken (a
// byte of no number's in place of one) or of no form the words take (8
// digits or more before the point, exponents of 1, 3 or 4 digits), each
// white space byte between them, now and then two; a bound at a number's
// start and room for fewer numbers than there are. It takes each plain
// number as strtof converts it, stops at one that is not plain (wrong),
// and before two white space bytes, the bound or the room's end.
TEST(TableSpacedWords, TakeNumbersOneWhiteSpaceApartAsTheTokensSay) {
  std::mt19937 rng(73);
  const char *const exponents[] = {"",     "",      "",      "e+05",
                                   "E-17", "e-45",  "e+38",  "e-99",
                                   "e5",   "e-123", "e+1234"};
  const unsigned char separators[] = {' ', ' ', ' ', '\n', '\t', '\r'};
  const unsigned char strays[] = {'x', 0, 0xFF, '.', '+', '#', 0x80, 'e'};
  int taken = 0, wrongs = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> tokens(1 + rng() % 12);
    for (std::string &t : tokens) {
      do {
        t.clear();
        if (rng() % 2) t += rng() % 2 ? '-' : '+';
        const int whole = static_cast<int>(rng() % (rng() % 8 ? 5 : 10));
        for (int i = 0; i < whole; ++i)
          t += static_cast<char>('0' + rng() % 10);
        if (rng() % 4) {
          t += '.';
          const int places = static_cast<int>(rng() % 9);
          for (int i = 0; i < places; ++i)
            t += static_cast<char>('0' + rng() % 10);
        }
        t += exponents[rng() % std::size(exponents)];
        if (!t.empty() && rng() % 25 == 0)
          t[rng() % t.size()] =
              static_cast<char>(strays[rng() % std::size(strays)]);
      } while (t.empty() || t.size() > 15);
    }
    std::vector<unsigned char> b;
    std::vector<std::size_t> starts;
    std::vector<bool> doubled;
    for (const std::string &t : tokens) {
      starts.push_back(b.size());
      b.insert(b.end(), t.begin(), t.end());
      b.push_back(separators[rng() % std::size(separators)]);
      doubled.push_back(rng() % 30 == 0);
      if (doubled.back()) b.push_back(' ');
    }
    const std::size_t bound_at = rng() % (tokens.size() + 1);
    const std::size_t bound =
        bound_at == tokens.size() ? b.size() : starts[bound_at];
    b.resize(b.size() + 64, '\n');  // the reader's margin
    const int room = 1 + static_cast<int>(rng() % (tokens.size() + 1));

    // The walk: where it stops, how many, and whether at a wrong one.
    std::size_t stop = 0;
    int count = 0;
    bool wrong = false;
    std::vector<std::uint32_t> want;
    for (std::size_t k = 0;; ++k) {
      if (k == tokens.size() || starts[k] >= bound) {
        stop = k == tokens.size() ? b.size() - 64 : starts[k];
        if (k > 0 && doubled[k - 1])
          stop = starts[k - 1] + tokens[k - 1].size() + 1;
        break;
      }
      if (k > 0 && doubled[k - 1]) {
        stop = starts[k - 1] + tokens[k - 1].size() + 1;
        break;
      }
      if (!plain_token(tokens[k])) {
        stop = starts[k];
        wrong = true;
        break;
      }
      want.push_back(strtof_bits(tokens[k]));
      if (++count == room) {
        stop = starts[k] + tokens[k].size();
        break;
      }
    }

    std::vector<float> values(tokens.size() + 1, -1.0f);
    const Words_taken t =
        take_words_apart(b.data(), b.data() + bound, values.data(), room);
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(t.count, count);
    ASSERT_EQ(t.wrong, wrong);
    ASSERT_EQ(t.s - b.data(), static_cast<std::ptrdiff_t>(stop));
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(bits_of(values[i]), want[i]) << tokens[i];
    taken += count;
    wrongs += wrong;
  }
  EXPECT_GT(taken, 20000);
  EXPECT_GT(wrongs, 1000);
}
#endif

// The long runs' word forms against byte-at-a-time readings, in every
// build: a two-digit exponent and its key read from its four bytes, for
// each e, sign and digits; the check of a two-digit exponent's layouts by its
// first three words, with each byte set to every value; and the value of the
// numbers "%.18e" writes read without the blend about the point, on random
// digits and on the edges of the floats' exponents (overflow, subnormals,
// halfway points of the first 16 digits' products), as strtof reads them.
TEST(TableLongWords, ReadExponentsChecksAndDigitsAsTheBytesSay) {
  for (const char e : {'e', 'E'})
    for (const char sign : {'+', '-'})
      for (int x = 0; x < 100; ++x) {
        const unsigned char b[4] = {static_cast<unsigned char>(e),
                                    static_cast<unsigned char>(sign),
                                    static_cast<unsigned char>('0' + x / 10),
                                    static_cast<unsigned char>('0' + x % 10)};
        ASSERT_EQ(exponent_of(load4(b)), sign == '-' ? -x : x)
            << e << sign << x;
        ASSERT_EQ(exponent_key(load4(b)), x + (sign == '-' ? 128u : 0u))
            << e << sign << x;
      }

  std::mt19937 rng(77);
  for (const char *format : {"%.18e", "%+.16E", "%.17e", "%.15e"}) {
    SCOPED_TRACE(format);
    const Numbers n = numbers_of(format, 4, rng, -40, 40);
    Long_layout l;
    ASSERT_TRUE(learn_long(n.body[0], body_length(n, 0), l));
    ASSERT_FALSE(l.three);
    const Long_word_matcher_of<3> words(l);
    unsigned char b[32] = {};
    std::memcpy(b, n.body[0], static_cast<std::size_t>(l.length));
    ASSERT_TRUE(words(b));
    for (int i = 0; i < 32; ++i) {
      const unsigned char was = b[i];
      for (int x = 0; x < 256; ++x) {
        b[i] = static_cast<unsigned char>(x);
        ASSERT_EQ(words(b), matches_bytes(l, b, 32))
            << "byte " << i << " set to " << x;
      }
      b[i] = was;
    }
  }

  // Digits at random, and the mantissas at the edges of the 16 digits'
  // range and zeros and their neighbours, over every exponent around the
  // floats'.
  std::vector<std::string> texts;
  for (int k = 0; k < 4000; ++k) {
    char digits[20];
    for (char &d : digits) d = static_cast<char>('0' + rng() % 10);
    digits[0] = static_cast<char>('1' + rng() % 9);
    digits[19] = '\0';
    texts.push_back(std::string(1, digits[0]) + "." + (digits + 1) + "e" +
                    (rng() % 2 ? "-" : "+") + std::to_string(10 + rng() % 40));
  }
  for (int exponent = -50; exponent <= 45; ++exponent)
    for (const char *mantissa :
         {"1.000000000000000000", "9.999999999999999999",
          "9.007199254740991999", "9.007199254740992000",
          "3.402823466385288598", "3.402823476385288598",
          "1.175494350822287508", "1.401298464324817071",
          "1.000000059604644775", "1.000000178813934326",
          "0.000000000000000000", "0.000000000000000001",
          "0.000000000000000100", "0.000000000000001000",
          "0.999999999999999999", "0.000000000009007200"}) {
      char text[32];
      std::snprintf(text, sizeof text, "%se%c%02d", mantissa,
                    exponent < 0 ? '-' : '+', std::abs(exponent));
      texts.push_back(text);
    }
  Long_layout l;
  ASSERT_TRUE(learn_long(
      reinterpret_cast<const unsigned char *>("1.234567890123456789e+05"), 24,
      l));
  const Long_unpacked<false> u(l);
#if !GRIDIMAGE_SSE2
  ASSERT_TRUE(u.common);
#endif
  for (const std::string &t : texts) {
    unsigned char b[64] = {};
    std::memcpy(b, t.data(), t.size());
    ASSERT_TRUE(u.matches(b)) << t;
    const std::uint32_t want = strtof_bits(t);
    ASSERT_EQ(u.value<true>(b), want) << t;
    ASSERT_EQ(u.value<false>(b), want) << t;
  }
}

// The "%.18e" layout's own steps (a zero at once, the digits by words, the
// power from the exponent's key) against strtof, with every byte at every
// place of numbers at their edges: zeros (which a digit set anywhere
// makes no zero), the first digit 1 and 9, exponents at the ends of the
// key's powers and beyond (a byte changed there makes e-05 to e-95 and
// e+08 to e+98), the largest float and a halfway point.
TEST(TableLongWords, TakeEveryByteAtEveryPlaceOfTheCommonLayout) {
  Long_layout l;
  ASSERT_TRUE(learn_long(
      reinterpret_cast<const unsigned char *>("1.234567890123456789e+05"), 24,
      l));
  const Long_unpacked<false> u(l);
  int taken = 0;
  for (const char *number :
       {"0.000000000000000000e+00", "0.000000000000000000e-45",
        "1.234567890123456789e-35", "9.999999999999999999e+37",
        "3.402823466385288598e+38", "1.000000059604644775e+00",
        "7.006492321624085354e-46"}) {
    unsigned char b[64] = {};
    std::memcpy(b, number, 24);
    ASSERT_TRUE(u.matches(b)) << number;
    for (int i = 0; i < 24; ++i) {
      const unsigned char was = b[i];
      for (int x = 0; x < 256; ++x) {
        b[i] = static_cast<unsigned char>(x);
        if (!u.matches(b)) continue;
        const std::string text(reinterpret_cast<const char *>(b), 24);
        ASSERT_EQ(u.value<true>(b), strtof_bits(text)) << text;
        ++taken;
      }
      b[i] = was;
    }
  }
  EXPECT_GT(taken, 7 * 24 * 2);  // the digits, signs and e, E at least
}

// digits_value_tens against the byte loop: 1 to 8 digits, any bytes after
// them, from all zeros and all nines to random ones.
TEST(TableDigitWords, DigitsByTensAsTheBytesSay) {
  std::mt19937_64 rng(57);
  for (int n = 1; n <= 8; ++n) {
    for (int round = 0; round < 3000; ++round) {
      unsigned char b[8];
      std::uint32_t want = 0;
      for (int i = 0; i < 8; ++i) {
        const int digit = round == 0   ? 0
                          : round == 1 ? 9
                                       : static_cast<int>(rng() % 10);
        b[i] = i < n ? static_cast<unsigned char>(digit)
                     : static_cast<unsigned char>(rng());
        if (i < n) want = want * 10 + b[i];
      }
      ASSERT_EQ(digits_value_tens(load8(b), digit_tens(n)), want)
          << n << " digits, round " << round;
    }
  }
}

// Learnt lines of every form of exponent (one digit or two, a sign or
// none, 'e' or 'E'), the signs of the numbers mixed, converted as strtof
// does, or refused where a power lies beyond one float operation.
TEST(TableLineWords, ConvertEveryFormOfExponent) {
  std::mt19937 rng(61);
  std::size_t converted = 0, declined = 0;
  for (const char *exponent : {"e%d", "E%d", "e%02d", "e%+d", "E%+03d"}) {
    SCOPED_TRACE(exponent);
    const bool sign = std::strchr(exponent, '+') != nullptr;
    const bool two = std::strchr(exponent, '0') != nullptr;
    for (int round = 0; round < 400; ++round) {
      std::string line, each[8];
      for (int j = 0; j < 8; ++j) {
        int e = static_cast<int>(rng() % (two ? 40 : 10));
        if (sign && rng() % 2 != 0) e = -e;
        char text[32];
        std::snprintf(text, sizeof text, "%s%u.%04u", rng() % 2 ? "-" : "",
                      static_cast<unsigned>(rng() % 10),
                      static_cast<unsigned>(rng() % 10000));
        each[j] = text;
        std::snprintf(text, sizeof text, exponent, e);
        each[j] += text;
        line += (each[j][0] == '-' ? " " : "  ") + each[j];
      }
      line += "\n";
      std::vector<unsigned char> s(line.begin(), line.end());
      s.resize(s.size() + 32);
      Learnt_line l;
      ASSERT_TRUE(learn_line(s.data(), static_cast<int>(line.size()), l))
          << line;
      const Line_values values =
          line_values_for(l.layout, l.weights, l.body, l.sign, l.numbers,
                          static_cast<int>(line.size()));
      float out[LINE_NUMBERS];
      if (!line_values_words(values, s.data(), out)) {
        bool beyond = false;
        for (const std::string &t : each) {
          const int e = std::atoi(t.c_str() + t.find_first_of("eE") + 1);
          beyond |= e - 4 < -EXACT_FLOAT_POWER || e - 4 > EXACT_FLOAT_POWER;
        }
        ASSERT_TRUE(beyond) << line;
        ++declined;
        continue;
      }
      for (int j = 0; j < 8; ++j)
        ASSERT_EQ(bits_of(out[j]), strtof_bits(each[j])) << each[j];
      ++converted;
    }
  }
  EXPECT_GT(converted, 500u);
  EXPECT_GT(declined, 100u);
}
