// The table reader against fscanf("%f") itself on the same bytes: stored
// bits, untouched elements and counts, read whole and in small blocks.
#include "table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "held_writer.h"
#include "path_test.h"
#include "reference.h"
#include "test_support.h"

namespace {

// A float's significand, 1 to 2, of 23 random bits.
float random_mantissa(std::mt19937_64 &rng) {
  return 1.0f + static_cast<float>(rng() % 8388608) / 8388608.0f;
}

// The point halfway between f and the next float above it, exact in a
// double: where fscanf's rounding turns.
double halfway_above(float f) {
  return (static_cast<double>(f) +
          static_cast<double>(std::nextafter(f, INFINITY))) /
         2;
}

using gridimage_internal::TABLE_READER_PATHS;
using gridimage_internal::Vector_path;
using gridimage_table::read_table;
using gridimage_table::read_table_fd;
using gridimage_table::TABLE_BLOCK;
using test_support::bits;
using test_support::from_bits;

constexpr std::uint32_t UNTOUCHED = 0x7FA5A5A5;  // a NaN no conversion makes

struct Outcome {
  int stored = 0;
  std::vector<std::uint32_t> bits;
  bool operator==(const Outcome &) const = default;
};

std::FILE *open_text(const std::string &text) {
  return fmemopen(const_cast<char *>(text.data()), text.size(), "r");
}

Outcome outcome(int stored, const std::vector<float> &values) {
  Outcome o{stored, {}};
  for (float v : values) o.bits.push_back(bits(v));
  return o;
}

Outcome with_fscanf(std::FILE *in, int attempts) {
  std::vector<float> values(attempts, from_bits(UNTOUCHED));
  const int stored = reference::fscanf_values(in, values.data(), attempts);
  return outcome(stored, values);
}

Outcome with_reader(std::FILE *in, int attempts, std::size_t block,
                    Vector_path widest) {
  std::vector<float> values(attempts, from_bits(UNTOUCHED));
  const int stored = read_table(in, values.data(), attempts, block, widest);
  return outcome(stored, values);
}

Outcome fscanf_on(const std::string &text, int attempts) {
  std::vector<float> values(attempts, from_bits(UNTOUCHED));
  const int stored = reference::fscanf_values(text, values.data(), attempts);
  return outcome(stored, values);
}

Outcome reader_on(const std::string &text, int attempts, std::size_t block,
                  Vector_path widest = gridimage_table::TABLE_WIDEST) {
  if (text.empty())
    return outcome(0, std::vector<float>(attempts, from_bits(UNTOUCHED)));
  std::FILE *in = open_text(text);
  const Outcome o = with_reader(in, attempts, block, widest);
  std::fclose(in);
  return o;
}

// Feeds text into a pipe from a thread, in pieces of 1 byte to 4 KiB chosen
// by seed, each written only once the pipe is empty, so that no read returns
// bytes of two pieces: pieces end inside numbers, white space and words.
// The write end is closed after the last piece, or as soon as the reader is
// done.
class Pipe_feed {
 public:
  Pipe_feed(const std::string &text, unsigned seed) : text_(text), rng_(seed) {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    read_end_ = ends[0];
    write_end_ = ends[1];
    writer_ = std::thread([this] { feed(); });
  }
  ~Pipe_feed() {
    done_ = true;
    writer_.join();
    ::close(read_end_);
  }
  Pipe_feed(const Pipe_feed &) = delete;
  Pipe_feed &operator=(const Pipe_feed &) = delete;

  int fd() const { return read_end_; }

 private:
  void feed() {
    std::size_t at = 0;
    while (at < text_.size() && !done_) {
      int waiting = 0;
      while (::ioctl(write_end_, FIONREAD, &waiting) == 0 && waiting > 0 &&
             !done_)
        std::this_thread::yield();
      if (done_) break;
      const std::size_t most[] = {8, 64, 512, 4096};
      std::size_t piece = 1 + rng_() % most[rng_() % 4];
      piece = std::min(piece, text_.size() - at);
      // The pipe is empty and holds more than a piece: this never blocks.
      if (::write(write_end_, text_.data() + at, piece) !=
          static_cast<ssize_t>(piece))
        std::abort();
      at += piece;
    }
    ::close(write_end_);
  }

  const std::string &text_;
  std::mt19937 rng_;
  int read_end_ = -1, write_end_ = -1;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

Outcome through_pipe(const std::string &text, int attempts, std::size_t block,
                     Vector_path widest, unsigned seed) {
  std::vector<float> values(attempts, from_bits(UNTOUCHED));
  Pipe_feed feed(text, seed);
  const int stored =
      read_table_fd(feed.fd(), values.data(), attempts, block, widest);
  return outcome(stored, values);
}

std::string first_difference(const Outcome &got, const Outcome &want) {
  if (got.stored != want.stored)
    return "stored " + std::to_string(got.stored) + ", fscanf " +
           std::to_string(want.stored);
  for (std::size_t k = 0; k < want.bits.size(); ++k) {
    if (got.bits[k] != want.bits[k]) {
      char line[96];
      std::snprintf(line, sizeof line, "element %zu: %08x, fscanf %08x", k,
                    static_cast<unsigned>(got.bits[k]),
                    static_cast<unsigned>(want.bits[k]));
      return line;
    }
  }
  return "";
}

// Compares whole, and in blocks small enough that every token straddles one;
// from a stream, and from a pipe that gives the bytes in random pieces (one
// block in two).
void expect_like_fscanf(Vector_path path, const std::string &text, int attempts,
                        std::initializer_list<std::size_t> blocks) {
  const Outcome want = fscanf_on(text, attempts);
  unsigned seed = static_cast<unsigned>(text.size());
  for (const std::size_t block : blocks) {
    SCOPED_TRACE(testing::Message() << "block " << block);
    EXPECT_EQ(first_difference(reader_on(text, attempts, block, path), want),
              "");
    if ((path != Vector_path::base) == (seed % 2 == 0)) {
      EXPECT_EQ(first_difference(
                    through_pipe(text, attempts, block, path, seed), want),
                "")
          << "from a pipe, pieces from seed " << seed;
    }
    ++seed;
  }
}

// The tests of this suite run once for each path of the table reader
// (TABLE_READER_PATHS).
class ReadTablePath : public test_support::On_vector_path {
 protected:
  void expect_like_fscanf(const std::string &text, int attempts,
                          std::initializer_list<std::size_t> blocks = {
                              TABLE_BLOCK, 1, 2, 3, 7, 64}) const {
    ::expect_like_fscanf(path(), text, attempts, blocks);
  }

  // The run moved by 0 to 65 bytes, so that each of its numbers is cut by
  // the 64 bytes somewhere, with a block that ends `cut` bytes into it.
  void expect_like_fscanf_at_every_offset(const std::string &run, int attempts,
                                          std::size_t cut) const {
    for (std::size_t offset = 0; offset < 66; ++offset) {
      SCOPED_TRACE(testing::Message() << "offset " << offset);
      expect_like_fscanf(std::string(offset, ' ') + run, attempts,
                         {TABLE_BLOCK, offset + cut});
    }
  }
};

std::string shown(const std::string &text) {
  std::string s;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s.size() > 120 ? s.substr(0, 120) + "..." : s;
}

TEST_P(ReadTablePath, StoresWhatFscanfStoresOnEveryQuirk) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "1 2.5 -3 +4 .5 5. -.25e1 1E3 1e+3 1e-3",
      " \t\n\v\f\r7 \r\n8",  // every white space of the C locale
      "1e x",
      "1e+ 2",
      "1e- 2",
      "1e-x 2",  // the 'e' and sign are consumed
      "1.5e 2",
      "1ee5 2",
      "1e5e5 2",
      "1..2 3",
      "1.5.5 2",
      "- 1",
      "+ 1",
      "-",
      "+",
      ". 1",
      "-. 1",
      "+-1 2",
      "-+1",
      ".e1 2",
      "0x 5",
      "0X 5",
      "-0x 5",
      "0x. 5",
      "-0x. 5",
      "0xp1 5",
      "0xg",
      "00x1 5",
      "0x1.8p1 5",
      "0X1P-3 5",
      "0x1e 5",
      "0x1p 5",
      "0x1p- 5",
      "0x1p3p3 5",
      "0x.8 0x8. 0xAbC.dEfp+7",
      "0x1.fffffep127 0x1.ffffffp127 0x1p-149",
      "0x1p-150 0x1.8p-149 0x0.000001p-126",
      "0x1p99999999999 0x1p-99999999999",
      "nan NAN -nan +NaN nAn",
      "nan(123) 5",
      "nan( 5",
      "nax 5",
      "na",
      "n",
      "inf INF -Inf +iNf",
      "infinity -INFINITY InFiNiTy 5",
      "INFINITYx 5",
      "infx 5",
      "infinit 5",
      "infin 5",
      "infi 5",
      "infinityy",
      "in 5",
      "i",
      "inf",
      "infinity",
      "-infinit",
      "1, 2",
      "1,2",
      ",1",
      "1;2",
      "(1)",
      "1 \x80 2",
      "\xff",
      "1\x01 2",
      "1\0 2"s,
      "\0"s,
      "1 \0"s,
      "0\0"s,
      "1e\0"s,
      "1e99999999999 5",
      "1e-99999999999 5",
      "4e-46 5",
      "1e39 -1e39 1e-46",
      "3.4028235e38 3.40282356e38 3.4028236e38 1.17549435e-38 1.4e-45",
      "0 -0 0.0 -0.0 0e0 -0e-5 0.000e99999 -00000",
      "0000000000000000000001",
      "12345678901234567890 1.2345678901234567890123 9999999999999999999",
      "16777216 16777217 16777218 33554433 0.1 0.2 0.3",
      "1e10 1e11 1e-10 1e-11 123e-7 16777217e3 16777216e-10",
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(shown(text));
    expect_like_fscanf(text, 12);
  }
  // Amid a run of one layout, a number that differs in a byte or two.
  std::string run;
  for (int i = 0; i < 12; ++i)
    run += i % 3 ? " -1.500000e+05" : "  2.500000e-05";
  const char *const odd[] = {
      "  1.500000x+05",  "  1.500000E+05", "  1.500000e*05", "  1,500000e+05",
      "  1.500000e+5x",  "  1.500000e+0.", " +1.500000e-05", "  1.500000e--5",
      "  1.500000e+05e", "  1.5000000+05", "  1.500000e+ 5", " 0x500000e+05",
      "  1.500000ee05",  "  9.999999e+99", "  1.500000e-99", "  1.500000e+05,"};
  for (const char *o : odd) {
    SCOPED_TRACE(o);
    expect_like_fscanf(run + o + run, 30, {TABLE_BLOCK});
  }
}

TEST(ReadTable, AgreesWithTheseStoredValues) {
  // Spelled out as well, so a fault shared with the reference still shows.
  struct Case {
    const char *text;
    int stored;
    std::vector<std::uint32_t> want;
  };
  const std::uint32_t U = UNTOUCHED;
  const Case cases[] = {
      {"1e x", 1, {0x3F800000, U}},
      {"- 5", 1, {U, 0x40A00000}},      // a lone sign fails, consumed
      {"infin 5", 1, {U, 0x40A00000}},  // the blank is swallowed too
      {"0x. -0x.8", 2, {0x00000000, 0xBF000000}},
      {"-nan 1,2", 2, {0xFFC00000, 0x3F800000, U}},
      {"0.1 -0 4e-46", 3, {0x3DCCCCCD, 0x80000000, 0x00000000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome got =
        reader_on(c.text, static_cast<int>(c.want.size()), TABLE_BLOCK);
    EXPECT_EQ(got.stored, c.stored);
    EXPECT_EQ(got.bits, c.want);
  }
}

// Exact decimal text of a double, in scientific form with digits digits.
std::string exact(double x, int digits) {
  std::vector<char> text(digits + 32);
  std::snprintf(text.data(), text.size(), "%.*e", digits, x);
  return text.data();
}

std::string with_mantissa_tail(const std::string &scientific,
                               const std::string &tail) {
  const std::size_t e = scientific.find('e');
  return scientific.substr(0, e) + tail + scientific.substr(e);
}

TEST_P(ReadTablePath, RoundsLongAndExtremeNumbersAsFscanf) {
  // Points halfway between neighbouring floats, exact in double: written
  // out they round to even, and any non-zero digit after them, however far,
  // rounds them away; a shortfall far down rounds them back.
  std::vector<float> floats = {0.0f,
                               FLT_TRUE_MIN,
                               3 * FLT_TRUE_MIN,
                               FLT_MIN - FLT_TRUE_MIN,
                               FLT_MIN,
                               1.0f,
                               0.1f,
                               16777216.0f,
                               3.0e38f,
                               FLT_MAX};
  std::mt19937 rng(20);
  for (int i = 0; i < 40; ++i) {
    floats.push_back(from_bits(rng() & 0x7FFFFFFF));
    floats.push_back(from_bits(rng() & 0x00FFFFFF));
  }
  std::string text;
  int numbers = 13;  // those after the loop
  for (const float f : floats) {
    if (!std::isfinite(f)) continue;
    numbers += 4;
    const double next =
        f == FLT_MAX ? std::ldexp(1.0, 128) : std::nextafter(f, INFINITY);
    const std::string half = exact((static_cast<double>(f) + next) / 2, 250);
    text += half + " ";
    text += with_mantissa_tail(half, std::string(800, '0') + "1") + " ";
    text += "-" + with_mantissa_tail(half, std::string(300, '0') + "1") + " ";
    std::string less = half;  // its last digits are zeros: borrow
    std::size_t i = less.find('e') - 1;
    for (; less[i] == '0' || less[i] == '.'; --i)
      if (less[i] == '0') less[i] = '9';
    --less[i];
    text += less + "\n";
  }
  const std::string zeros(5000, '0');
  text += "1" + zeros + "e-5000 0." + zeros + "1e5001 " + zeros + "1 ." +
          zeros + "17e+4990 1" + zeros + " 1" + zeros + "." + zeros + "9 ";
  text += "0x1" + std::string(300, '0') + "1p-1200 0x" + zeros + ".8p1 0x." +
          zeros + "1p20001 0x1" + zeros + "p-20000 0x1.000001" + zeros + "1 ";
  text += std::string(3000, '9') + " 0." + std::string(3000, '9') + " ";
  expect_like_fscanf(text, numbers + 1, {TABLE_BLOCK, 1, 61, 4096});
  EXPECT_EQ(fscanf_on(text, numbers + 1).stored, numbers);  // none is stuck
}

// Random tables in the forms real tables use, in bulk: every path of the
// float conversion, and numbers across the boundaries of the real block.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnRandomNumbers) {
  std::mt19937_64 rng(4);
  std::string text;
  char buffer[64];
  const char *const formats[] = {"%.9g", "%.17g", "%14.6e", "%a", "%.3f", "%g"};
  for (int k = 0; k < 150000; ++k) {
    const std::uint64_t r = rng();
    if (k % 3 == 0) {  // any float bits, many ways
      const float f = from_bits(static_cast<std::uint32_t>(r));
      std::snprintf(buffer, sizeof buffer, formats[(r >> 32) % 6], f);
    } else {  // random digit strings and exponents
      const int digits = 1 + static_cast<int>((r >> 8) % 25);
      std::string d;
      for (int i = 0; i < digits; ++i)
        d += static_cast<char>('0' + (rng() % 10));
      const int point = static_cast<int>((r >> 16) % (digits + 1));
      d.insert(point, ".");
      std::snprintf(buffer, sizeof buffer, "%s%se%d", r & 1 ? "-" : "",
                    d.c_str(), static_cast<int>((r >> 24) % 100) - 60);
    }
    text += buffer;
    text += " \n\t"[r % 3];
  }
  expect_like_fscanf(text, 150000, {TABLE_BLOCK, 4093});
}

// Tables from fragments that mean something to the scan, stuck together at
// random: signs, points, exponents, letters, commas, NULs and white space.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnRandomFragments) {
  const char *const fragments[] = {
      "0",        "1",  "9", "12", "00", ".",   "-",    "+",   "e",   "E",
      "e-",       "e+", "x", "X",  "0x", "0X",  "p",    "P",   "a",   "f",
      "A",        "n",  "N", "i",  "I",  "nan", "inf",  "in",  "INF", "ity",
      "infinity", "t",  "y", "(",  ")",  ",",   "\x80", "3.5", "1e5", "0x1p3"};
  const char *const blanks[] = {" ", " ", " ", "\n", "\t", "\r\n", "\v", "\f"};
  std::mt19937 rng(7);
  char number[32];
  for (int table = 0; table < 6000; ++table) {
    // Long tables are mostly whole numbers, so the fragments fall amid
    // runs of the common layout as well.
    const bool long_table = table % 2 == 1;
    std::string text;
    const int pieces = long_table ? 300 : 1 + rng() % 40;
    for (int i = 0; i < pieces; ++i) {
      const unsigned pick = rng() % 100;
      if (pick < 30) {
        text += blanks[rng() % std::size(blanks)];
      } else if (pick < 32) {
        text += '\0';
      } else if (long_table && pick < 95) {
        const float f = from_bits(rng() % 0x20000000 + 0x28000000);
        std::snprintf(number, sizeof number, rng() % 2 ? "%14.6e" : "%.7g",
                      rng() % 2 ? f : -f);
        text += number;
      } else {
        text += fragments[rng() % std::size(fragments)];
      }
    }
    SCOPED_TRACE(shown(text));
    expect_like_fscanf(text, long_table ? 400 : 24,
                       {TABLE_BLOCK, 1 + rng() % 5});
    if (HasFailure()) break;  // one table is enough to study
  }
}

// Runs of numbers in one format, as tables are written, each long enough
// for the reader to learn its layout and convert them several at a time:
// the edges of each way of converting, runs that change format midway or
// are broken by one odd number, and blocks that end inside a run.
TEST_P(ReadTablePath, StoresWhatFscanfStoresInRunsOfOneFormat) {
  std::vector<double> edges = {
      0.0,          -0.0,         1.0,          0.1,
      1e-4,         1.5e-5,       9.999999e-5,  // 7 digits, 10^-10, 10^-11
      1.234567e16,  1.234567e17,         // 7 digits times 10^10 and 10^11
      3.402823e38,  3.402824e38,  1e39,  // up to float overflow
      1.175494e-38, 1.175494e-39, 1.401298e-45, 7.006492e-46,
      1e-46,  // down to 0
      16777215,     16777216,     16777217,     99999999,
      123456789,    8.589973e9,
  };
  std::mt19937_64 rng(11);
  // Points halfway between floats, and their neighbours, written short.
  for (int i = 0; i < 40; ++i) {
    const float f = from_bits(static_cast<std::uint32_t>(rng() % 0x7F000000));
    const double next = std::nextafter(f, INFINITY);
    edges.push_back((static_cast<double>(f) + next) / 2);
    edges.push_back(f);
  }
  const char *const formats[] = {
      "%14.6e", "%13.6E", "%+.6e",  "%.7e",  "%.8e", "%.14e",  "%.15e",
      "%.3e",   "%.0e",   "%10.4f", "%.9g",  "%.7g", "%.17g",  "%12.1f",
      "%8.3f",  "%.0f",   "%1.5e",  "%9.2e", "%g",   "%+10.3f"};
  const char *const odd[] = {"",         "1e",        "  1.5x",
                             " -",       "  +1.5e+5", " 0x1p3",
                             " 1.0e123", " nan",      "  1.500000e+05,"};
  std::string all;
  int all_count = 0;
  char number[64];
  for (const char *format : formats) {
    std::string text;
    int count = 0;
    for (int i = 0; i < 90; ++i) {
      double v = edges[rng() % edges.size()];
      if (rng() % 3 == 0)
        v = std::ldexp(static_cast<double>(rng() % 100000), -16);
      if (rng() % 2) v = -v;
      std::snprintf(number, sizeof number, format, v);
      text += number;
      text += i % 8 == 7 ? "\n" : (format[1] == '1' ? "" : " ");
      ++count;
      if (i == 45) {  // an odd number amid the run
        text += odd[rng() % std::size(odd)];
        text += ' ';
        count += 2;
      }
    }
    SCOPED_TRACE(testing::Message() << format << ": " << shown(text));
    expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 157, 1000, 4093});
    all += text;
    all_count += count;
  }
  // Each format running into the next.
  expect_like_fscanf(all, all_count + 1, {TABLE_BLOCK, 1000, 4093});
}

// Tables as numpy.savetxt writes them, long enough for the fast paths to
// learn, miss, put off and come back: a row of numbers a line or eight, of
// a map with zeros outside its aperture and mixed signs, in each format
// users write (numpy's "%.18e" of 19 digits, "%g" whose layouts change at
// every number, "%.6e" whose widths move with the signs).
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnTablesAsNumpyWritesThem) {
  struct Layout {
    const char *format;
    int per_line;
    const char *between, *line_end;
  };
  const Layout layouts[] = {
      {"%.18e", 300, " ", "\n"},  {"%.18e", 8, " ", "\n"},
      {"%.7e", 300, " ", "\n"},   {"%.9g", 300, " ", "\n"},
      {"%g", 300, " ", "\n"},     {"%g", 8, " ", "\n"},
      {"%f", 300, " ", "\n"},     {"%.3f", 300, "\t", "\r\n"},
      {"%14.6e", 300, " ", "\n"}, {"%.6e", 8, " ", "\n"},
  };
  std::mt19937_64 rng(19);
  std::normal_distribution<double> normal;
  char number[64];
  for (const Layout &l : layouts) {
    std::string text;
    const int count = 6000;
    for (int k = 0; k < count; ++k) {
      // A third zeros, the rest small and of both signs, or normal.
      const double v = k % 3 == 0 ? 0.0
                       : k % 2    ? normal(rng) * 30
                                  : normal(rng) * 1e-7;
      std::snprintf(number, sizeof number, l.format, v);
      text += number;
      text += k % l.per_line == l.per_line - 1 ? l.line_end : l.between;
    }
    SCOPED_TRACE(testing::Message() << l.format << ", " << l.per_line
                                    << " a line: " << shown(text));
    expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 4093});
  }
}

// Long runs of one short layout (a row a line, as numpy writes "%.7e",
// "%14.6e" or "%.6e"), taken 64 bytes at a time: numbers of up to 8 digits
// converted several at once. Points halfway between floats and the
// doubles beside them, as the format prints them; the limits of the float
// range and past them (overflow, subnormals, exponents that reach no exact
// power); mixed signs; then, each in a table of its own, a byte other than
// a digit in place of one, a number of another width, and a table whose
// numbers change width at every one, at offsets that move across the 64
// bytes and the ends of blocks.
TEST_P(ReadTablePath, StoresWhatFscanfStoresInLongRunsOfOneShortLayout) {
  std::mt19937_64 rng(29);
  const double limits[] = {0.0, 3.4028234e38, 3.4028235e38, 3.4028236e38,
                           9.9999999e38, 1.1754942e-38, 1.1754944e-38, 1.4e-45,
                           7.0064923e-46, 7.0e-46, 1e-46, 1e-40, 99999999,
                           16777217, 1.6777216e7, 1.0000001e22, 1.0000001e-23,
                           8.5899346e9,
                           // whose nearest doubles lie on halfway points
                           2.8874659e22, 5.7749318e22};
  const auto value = [&](int k, const char *format) {
    double v;
    switch (k % 5) {
      case 0: {  // halfway between two floats, or a double beside it
        const float f = std::bit_cast<float>(
            static_cast<std::uint32_t>(rng() % 0x7F7FFFFFu));
        const double h = halfway_above(f);
        const int side = static_cast<int>(rng() % 3);
        v = side == 0 ? h : std::nextafter(h, side == 1 ? 0.0 : INFINITY);
        break;
      }
      case 1:
        v = limits[rng() % std::size(limits)];
        break;
      case 2:  // the whole exponent range
        v = std::ldexp(static_cast<double>(rng() >> 11), -53) *
            std::pow(10.0, static_cast<int>(rng() % 90) - 48);
        break;
      default:
        v = std::ldexp(static_cast<double>(rng() >> 11), -53) * 60 - 30;
    }
    if (rng() % 2) v = -v;
    char number[64];
    std::snprintf(number, sizeof number, format, v);
    return std::string(number);
  };
  const char *const formats[] = {"%.7e",  "%14.6e", "%.6e", "%.7E",
                                 "%+.5e", "%.2e",   "%.0e", "%11.7f"};
  for (const char *format : formats) {
    std::string text;
    const int count = 3000;
    for (int k = 0; k < count; ++k) {
      text += value(k, format);
      text += k % 344 == 343 ? "\n" : " ";
    }
    SCOPED_TRACE(testing::Message() << format << ": " << shown(text));
    expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 4093, 1000});
  }
  // Each odd token in a run of "%.7e", after numbers whose signs move it
  // across the 64 bytes a run takes.
  const char *const odd[] = {
      "2.85167x4e+01",  "2.8516794e+0:", "2.8516794f+01", "2/8516794e+01",
      "2.851679e+01",   "28.516794e+01", "2.8516794e+1",  "-+2.8516794e+01",
      "2.8516794e+01,", "2.8516794e+012"};
  int failures = 0;
  for (const char *token : odd) {
    for (int offset = 0; offset < 40; ++offset) {
      std::string text(static_cast<std::size_t>(offset % 3), ' ');
      int k = 0;
      for (; k < 120 + offset; ++k) text += value(k, "%.7e") + " ";
      const std::size_t at = text.size();
      text += std::string(token) + " ";
      for (; k < 200 + offset; ++k) text += value(k, "%.7e") + " ";
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << token);
      expect_like_fscanf(text, 300, {TABLE_BLOCK, at + 5, at + 64});
      if (HasFailure() && ++failures > 3) return;
    }
  }
  // Widths that change at every number.
  std::string text;
  for (int k = 0; k < 2000; ++k)
    text += value(k, k % 3 == 0 ? "%.6e" : "%.7e") + (k % 2 ? " " : "  ");
  expect_like_fscanf(text, 2001, {TABLE_BLOCK, 4093});
}

// A token of the run's length but not of its layout, unsigned, after a
// '-' or after a '+', at each place of a four the AVX2 run converts
// together (the four may begin a chunk before), and among the last numbers
// of the data, which the run converts after its chunks: the values before
// it stored, the reading going on at its first byte.
TEST_P(ReadTablePath, StoresWhatFscanfStoresWhereARunMeetsAnotherLayout) {
  std::mt19937_64 rng(31);
  const auto number = [&rng] {
    char s[32];
    const double v = std::ldexp(static_cast<double>(rng() >> 11), -53) * 20;
    std::snprintf(s, sizeof s, "%.7e", rng() % 2 ? -v : v);
    return std::string(s);
  };
  const char *const odd[] = {"2.85167x4e+01",  "-2.8516794e+0a",
                             "+28516794.e+01", "-2.8516794e-/1",
                             "+2.8516794f+01", "2.8516794e+01x"};
  int failures = 0;
  for (const char *token : odd) {
    for (int before = 0; before < 24; ++before) {
      for (const int after : {40, 9, 2, 0}) {
        std::string text;
        for (int k = 0; k < 8 + before; ++k) text += number() + " ";
        const std::size_t at = text.size();
        text += std::string(token) + " ";
        for (int k = 0; k < after; ++k) text += number() + " ";
        SCOPED_TRACE(testing::Message()
                     << token << " after " << before << ", then " << after);
        expect_like_fscanf(text, 100, {TABLE_BLOCK, at + 3});
        if (HasFailure() && ++failures > 3) return;
      }
    }
  }
}

// Runs of one short layout and the byte before each number: every kind of
// white space before a number, signed or not (white space lies below both
// signs, and a '-' must not be taken for one), many numbers to a chunk
// ("%.0e") or few; runs that start at an unsigned number (the table's
// first byte; a run taken again after a number of another width), that
// number sometimes not of the layout, so that the run ends at once on it;
// a byte that is neither white space nor a sign right before a number of
// the layout (a NUL, a control byte, '#', 0x80), where fscanf stops; and
// halfway points, whose lanes go to the exact path with their signs.
TEST_P(ReadTablePath,
       StoresWhatFscanfStoresWhateverWhiteSpaceOrSignComesFirst) {
  std::mt19937_64 rng(37);
  const char *const spaces[] = {" ",  "\t", "\n", "\r\n",
                                "\v", "\f", "  ", "\t "};
  const auto number = [&rng](const char *format, bool halfway) {
    double v;
    if (halfway) {
      const float f =
          std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x7F7FFFFFu));
      v = halfway_above(f);
    } else {
      v = std::ldexp(static_cast<double>(rng() >> 11), -53) *
          std::pow(10.0, static_cast<int>(rng() % 20) - 10);
    }
    char s[64];
    std::snprintf(s, sizeof s, format, v);
    const int sign = static_cast<int>(rng() % 3);
    return std::string(sign == 0 ? "" : sign == 1 ? "-" : "+") + s;
  };
  for (const char *format : {"%.7e", "%.0e", "%14.6e", "%.3f"}) {
    for (const bool halfway : {false, true}) {
      std::string text;
      const int count = 2500;
      for (int k = 0; k < count; ++k) {
        text += number(format, halfway && k % 3 == 0);
        text += spaces[rng() % std::size(spaces)];
      }
      SCOPED_TRACE(testing::Message() << format << (halfway ? ", halfway" : "")
                                      << ": " << shown(text));
      expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 4093, 1000});
    }
  }
  // Unsigned numbers first, and after a number of another width, with now
  // and then one of the run's length but not of its layout.
  int failures = 0;
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const int count = 400;
    for (int k = 0; k < count; ++k) {
      const unsigned pick = static_cast<unsigned>(rng() % 40);
      static constexpr char STRAY[] = {'\0', '\x01', '#', '\x80'};
      std::string token =
          pick == 0   ? number("%.6e", false)
          : pick == 1 ? std::string("2.85167x4e+01")
          : pick == 2 ? std::string("2.8516794e+0:")
          : pick == 3 && round % 2 == 1
              ? std::string(1, STRAY[round / 2 % 4]) + number("%.7e", false)
              : number("%.7e", false);
      if (k == 0 || pick < 3 || rng() % 4 == 0) {
        if (token[0] == '-' || token[0] == '+') token.erase(0, 1);
      }
      text += token + (k % 7 == 6 ? "\n" : " ");
    }
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": " << shown(text));
    expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 1000});
    if (HasFailure() && ++failures > 3) return;
  }
}

// Long numbers as "%.18e" writes them (19 digits, 24 bytes and a sign),
// which go by learnt long layouts: random doubles over the float range and
// beyond it both ways (overflow, subnormals, exponents of 3 digits), points
// halfway between floats and the doubles beside them, of mixed signs and
// "%.15e" to "%.19e"; odd tokens among them, each breaking a run at a
// moving offset from the 64 bytes a run takes and from the block's end: 20
// digits, another byte in place of a digit, an exponent of one digit.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnLongNumbers) {
  std::mt19937_64 rng(23);
  std::uniform_int_distribution<int> exponent(-47, 40);
  const char *const odd[] = {
      "1.23456789012345678901e+01", "1.2345678901234567890e+01",
      "1.234567890123456789e+3",    "1.234567.90123456789e+01",
      "1.234567-90123456789e+01",   "-1.234567890123456789e-100",
      "12345678901234567890e+01",   "1.234567890123456789e01",
      "+1.234567890123456789E+01",  "1.234567890123456789e+012",
      "1.2345678901234567-9e+01",   "1.23456789012345678e+012"};
  // And tokens that end the reading, each after a run of its own.
  const char *const ending[] = {
      "1.234567x90123456789e+01", "1.234567890123456789e+0x",
      "1.234567890123456789f+01", "1.234567890123456789e+01,"};
  char number[64];
  for (const char *format : {"%.18e", "%.15e", "%.17e", "%.19e"}) {
    std::string text;
    const int count = 5000;
    for (int k = 0; k < count; ++k) {
      double v;
      switch (k % 4) {
        case 0: {  // halfway between two floats, or a double beside it
          const float f = std::bit_cast<float>(
              static_cast<std::uint32_t>(rng() % 0x7F7FFFFFu));
          const double h = halfway_above(f);
          const int side = static_cast<int>(rng() % 3);
          v = side == 0 ? h : std::nextafter(h, side == 1 ? 0.0 : INFINITY);
          break;
        }
        case 1:
          v = std::ldexp(static_cast<double>(rng() >> 11), -53) *
              std::pow(10.0,
                       rng() % 16 == 0 ? exponent(rng) * 4 : exponent(rng));
          break;
        default:
          v = std::ldexp(static_cast<double>(rng() >> 11), -53) * 100;
      }
      if (rng() % 2) v = -v;
      std::snprintf(number, sizeof number, format, v);
      text += k % 97 == 96 ? odd[rng() % std::size(odd)] : number;
      text += k % 300 == 299 ? "\n" : " ";
    }
    SCOPED_TRACE(testing::Message() << format << ": " << shown(text));
    expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 4093, 611});
    if (format[2] != '1' || format[3] != '8') continue;
    for (const char *end : ending) {
      // At the white space after a place that moves with the token.
      const std::string cut =
          text.substr(0, text.find(' ', 15000 + 7 * std::strlen(end)) + 1) +
          end + " 1.5";
      SCOPED_TRACE(end);
      expect_like_fscanf(cut, 700, {TABLE_BLOCK, 4093});
    }
  }
  // Widths and white space that change at every number, mostly "%.18e":
  // the runs relearn, or give way to the numbers between white space.
  const char *const formats[] = {"%.18e",  "%.18e", "%.18e", "%.17e",
                                 "%+.18e", "%.16e", "%.19e"};
  const char *const spaces[] = {" ", " ", " ", "  ", "\t", "\n", "\r\n"};
  std::string text;
  for (int k = 0; k < 4000; ++k) {
    const double v = std::ldexp(static_cast<double>(rng() >> 11), -53) *
                     std::pow(10.0, exponent(rng) * (k % 50 == 0 ? 3 : 1));
    std::snprintf(number, sizeof number, formats[rng() % std::size(formats)],
                  rng() % 2 ? -v : v);
    text += number;
    text += spaces[rng() % std::size(spaces)];
  }
  SCOPED_TRACE(shown(text));
  expect_like_fscanf(text, 4001, {TABLE_BLOCK, 4093, 611});
}

// Numbers of changing widths, which go by the white space between them
// rather than by a learnt layout, then odd tokens among them at every
// offset from the 64 bytes they are taken in, and at the ends of blocks:
// the longest plain mantissas and one digit more, halfway points, the
// limits of exponents and of the float range, and forms that are not
// plain. Tokens that end the reading ("1.5x") each end a table of their
// own.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnNumbersOfChangingWidths) {
  std::mt19937_64 rng(23);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> exponent(-12, 6);
  char number[64];
  std::string lead;
  for (int k = 0; k < 600; ++k) {
    const double v =
        k % 5 == 0 ? 0.0 : normal(rng) * std::pow(10.0, exponent(rng));
    std::snprintf(number, sizeof number, k % 2 ? "%g" : "%.9g", v);
    lead += number;
    lead += k % 97 == 96 ? "\n" : " ";
  }
  const char *const going_on[] = {
      "1234567890123456789",
      "-9999999999999999999",
      "12345678901234567890",
      "0.1234567890123456789",
      "1.234567890123456789e-30",
      "123456789012345678.9",
      "1.2345678901234567890",
      "12345678",
      "123456789",
      "1234567.8",
      "12345678.9",
      "0.00000000000000000001",
      "-0.0000001",
      "16777216",
      "16777217",
      "16777217.0",
      "1.00000005960464477539",
      "1.000000059604644775390625",
      "1.0000000596046447754e0",
      "3.40282346638528859811704183484516925440e+38",
      "3.4028235677973366e38",
      "3.4028235677973366e+38",
      "3.4028235e38",
      "1e38",
      "1e39",
      "-1e39",
      "1.17549435e-38",
      "1.1754942e-38",
      "1e-45",
      "1.4e-45",
      "7e-46",
      "7.1e-46",
      "1e-46",
      "1e-999",
      "1e999",
      "1e0001",
      "1E+0001",
      "1e-0045",
      "1e12345",
      "1e-12345",
      "-0",
      "+0.0e-0",
      "-0e+99",
      "5.",
      ".5",
      "-.5e-3",
      "+.5E+3",
      "-",
      "+",
      ".",
      "-.",
      "1e",
      "1e+",
      "1e-",
      "1.5e",
      "1.5.5",
      "1e5e5",
      "1..2",
      "+-1",
      "-+1",
      "0x1p3",
      "0x",
      "-0x1.8",
      "inf",
      "-infinity",
      "nan",
      "1e+5.5",
      "00000000000000000001",
      "1234567890123456.5",
      "9007199254740993",
      "9007199254740993e-16",
      "99999999999999999999",
      "-98765432109876543210e-10"};
  const char *const ending[] = {
      "1.5x",     "1e+x",  "-x", "1.5,", "12345678x", "1234567890123456789x",
      "1.5e+05,", "1\x01", ",",  "x"};
  int skipped = 0;
  for (int offset = 0; offset < 66; ++offset) {
    std::string text =
        lead + std::string(static_cast<std::size_t>(offset), ' ');
    // Neighbours of changing widths, so that no layout is learnt.
    const char *const between[] = {"-12.5", "3.25e-07", "0.125", "-7",
                                   "123.456"};
    int k = 0;
    for (const char *token : going_on) {
      text += token;
      text += offset % 3 == 0 ? "\t" : " ";
      text += between[k++ % std::size(between)];
      text += ' ';
    }
    const char *const last = ending[offset % std::size(ending)];
    text += std::string(last) + " 7 8";
    SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << last);
    // Block sizes that end blocks inside and beside the odd tokens.
    const std::size_t at = lead.size() + static_cast<std::size_t>(offset);
    expect_like_fscanf(text, 800, {TABLE_BLOCK, at + 3, at + 17, at + 40});
    if (HasFailure() && ++skipped > 3) return;
  }
}

// Numbers with no exponent, as "%f", "%.3f" and "%.9g" write them, which
// the AVX2 path takes two a step: halfway points between floats and their
// neighbours (odd integers from 2^24 to 2^25 are halfway points, and so are
// the doubles between two floats, written with up to 15 digits), widths and
// signs changing every number, tabs and CR-LF, zeros, tokens too long for
// a step amid them, and a stray byte at every place of a number.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnNumbersWithoutExponents) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<float> magnitude(-8.0f, 8.0f);
  char number[64];
  std::string text;
  for (int k = 0; k < 4000; ++k) {
    const char *const sign = k % 3 == 0 ? "-" : k % 7 == 0 ? "+" : "";
    switch (k % 4) {
      case 0: {  // an odd integer from 2^24 to 2^25, as "%.0f" or "%.1f"
        const std::uint64_t n =
            (std::uint64_t{1} << 24) + 2 * (rng() % (1 << 23)) + 1;
        std::snprintf(number, sizeof number, k % 8 ? "%s%llu" : "%s%llu.0",
                      sign, static_cast<unsigned long long>(n));
        break;
      }
      case 1: {  // a float's upper halfway point, and a neighbour below it
        const float f =
            std::ldexp(random_mantissa(rng), static_cast<int>(magnitude(rng)));
        const double half = halfway_above(f);
        const int whole = std::snprintf(nullptr, 0, "%.0f", half);
        std::snprintf(number, sizeof number, "%s%.*f", sign,
                      std::max(0, 14 - whole),
                      k % 8 == 1 ? half : std::nextafter(half, 0.0));
        break;
      }
      case 2:
        std::snprintf(number, sizeof number, k % 8 == 2 ? "%s%f" : "%s%.3f",
                      sign,
                      std::ldexp(static_cast<double>(magnitude(rng)),
                                 static_cast<int>(rng() % 24) - 12));
        break;
      default:
        std::snprintf(number, sizeof number, "%s%.9g", sign,
                      static_cast<double>(magnitude(rng)) *
                          std::pow(10.0, static_cast<int>(rng() % 8) - 4));
    }
    text += number;
    text += k % 50 == 49 ? "\r\n" : k % 5 == 0 ? "\t" : " ";
  }
  for (const char *token :
       {"0.000000000000", "-0.0", "0.0000000000000", "16777216.5",
        "340282356779733661637539395458142568448", "123456789012345",
        "1234567890123456", "0.000000000001", "-99999999999999.",
        ".000000000000001"})
    text += std::string(token) + " 1.5 ";
  expect_like_fscanf(text, 5000, {TABLE_BLOCK, 1000, 4093});
  // A stray byte at each place of a number amid plain ones.
  for (const char stray : {'x', '.', '-', 'e', '\0', ','}) {
    for (int place = 0; place < 10; ++place) {
      std::string t = "1.25 -37.5 ";
      std::string odd = "-12.34567";
      odd.insert(static_cast<std::size_t>(std::min<int>(place, 9)), 1, stray);
      for (int k = 0; k < 30; ++k) t += (k == 17 ? odd : "-8.125") + " 0.5 ";
      SCOPED_TRACE(testing::Message() << shown(odd));
      expect_like_fscanf(t, 80, {TABLE_BLOCK});
    }
  }
}

// Tables of whole lines of one form, as "%14.6e" eight a line writes
// them: one line broken at every byte in each way, odd numbers amid a
// line, other line ends, a short last line, and lines across the end of a
// block at every offset.
TEST_P(ReadTablePath, StoresWhatFscanfStoresInLinesOfOneForm) {
  std::mt19937_64 rng(13);
  const auto table = [&rng](const char *format, int per_line, int lines,
                            const char *end) {
    std::string text;
    char number[64];
    for (int i = 0; i < lines * per_line; ++i) {
      double v = std::ldexp(static_cast<double>(rng() % 2000000), -20) *
                 std::pow(10.0, static_cast<double>(rng() % 9) - 4);
      if (rng() % 2) v = -v;
      if (rng() % 7 == 0) v = 0;
      std::snprintf(number, sizeof number, format, v);
      text += number;
      if (i % per_line == per_line - 1) text += end;
    }
    return text;
  };
  const std::string base = table("%14.6e", 8, 12, "\n");
  const std::size_t line = 113, broken = 6 * line;
  ASSERT_EQ(base.substr(broken - 1, 1), "\n");
  // Each byte of the seventh line in turn replaced, dropped or doubled.
  const char replacements[] = {'-', '+', ' ', '0', '7', 'E', 'x', '\t', '\r'};
  for (std::size_t at = broken; at < broken + line; ++at) {
    std::vector<std::string> texts;
    for (const char c : replacements) {
      if (base[at] == c) continue;
      texts.push_back(base);
      texts.back()[at] = c;
    }
    texts.push_back(base.substr(0, at) + base.substr(at + 1));
    texts.push_back(base.substr(0, at) + base[at] + base.substr(at));
    for (const std::string &text : texts) {
      SCOPED_TRACE(testing::Message() << "at " << at - broken << ": "
                                      << shown(text.substr(broken, line)));
      expect_like_fscanf(text, 12 * 8 + 2, {TABLE_BLOCK, 500});
    }
  }
  // Other numbers in a number's place amid a line.
  for (const char *odd : {"           nan", "          -inf", " 3.508245e+100",
                          "-3.508245e-100", "  3.508245e+5 ", "  1.2345678e+0",
                          "   -0.1234e-12", "  0x1.800p+002"}) {
    std::string text = base;
    text.replace(broken + 3 * 14, 14, odd);
    SCOPED_TRACE(odd);
    expect_like_fscanf(text, 12 * 8 + 2, {TABLE_BLOCK, 500});
  }
  const std::string formats[][2] = {{"%14.6e", "\r\n"},
                                    {"%13.6E", "\n"},
                                    {"%10.4f", "\n"},
                                    {"%14.6e", " \n"},
                                    {"%9.2e", "\n"}};
  for (const auto &[format, end] : formats) {
    const std::string text = table(format.c_str(), 4, 30, end.c_str());
    SCOPED_TRACE(format + shown(end));
    expect_like_fscanf(text, 4 * 30 + 1, {TABLE_BLOCK, 450, 451});
  }
  // A short last line, and the table cut short at each byte of its last
  // two lines.
  expect_like_fscanf(base + table("%14.6e", 3, 1, "\n"), 12 * 8 + 5);
  for (std::size_t cut = base.size() - 2 * line; cut < base.size(); ++cut)
    expect_like_fscanf(base.substr(0, cut), 12 * 8 + 1, {TABLE_BLOCK, 500});
  // Blocks that end at every offset of a line.
  const std::string long_table = table("%14.6e", 8, 40, "\n");
  for (std::size_t block = 400; block < 400 + line; ++block)
    expect_like_fscanf(long_table, 40 * 8 + 1, {block});
}

// Lines of hand-made fixed forms, as a program writing its own layout might:
// any count of numbers a line, 0 to 3 digits before the point and up to 7
// after it, exponents of every form, of any size in range of their digits
// (so far beyond a float's exact powers of ten, both ways), a sign byte
// before each number that is a blank or '-', and now and then a line that
// starts with its first number.
TEST_P(ReadTablePath, StoresWhatFscanfStoresInLinesOfAnyFixedForm) {
  std::mt19937_64 rng(29);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % n); };
  const auto digits = [&pick](std::string &out, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + pick(10));
  };
  for (int trial = 0; trial < 400; ++trial) {
    const int per_line =
        4 * (1 + pick(8)) + (trial % 10 == 9 ? 1 + pick(3) : 0);
    int whole = pick(4);
    const int places = pick(8);
    if (whole + places == 0) whole = 1;
    const bool point = places > 0 || pick(2) == 0;
    const char *const forms[] = {"",    "e+dd", "e-dd", "edd", "E+dd",
                                 "e+d", "ed",   "e-d",  "e+dd"};
    const std::string form = forms[pick(9)];
    const int blanks = 1 + pick(3);
    const bool negatives = pick(4) != 0;
    const bool bare_start = trial % 7 == 0;
    const std::string end = pick(5) == 0 ? "\r\n" : "\n";
    const int lines = 4 + pick(10);
    std::string text;
    for (int line = 0; line < lines; ++line) {
      for (int i = 0; i < per_line; ++i) {
        const bool negative = negatives && pick(2) == 0;
        if (i > 0 || !bare_start) {
          text.append(static_cast<std::size_t>(blanks), ' ');
          text += negative ? '-' : ' ';
        } else if (negative) {
          text += '-';
        }
        digits(text, whole);
        if (point) text += '.';
        digits(text, places);
        for (const char c : form) {
          if (c == 'd') {
            // Mostly near 0, as in tables of measured values.
            text +=
                static_cast<char>('0' + (pick(3) == 0 ? pick(10) : pick(2)));
          } else if (c == '+' || c == '-') {
            text += pick(2) == 0 ? '+' : '-';
          } else {
            text += c;
          }
        }
      }
      text += end;
    }
    SCOPED_TRACE(shown(text.substr(0, text.find('\n') + 1)));
    expect_like_fscanf(text, lines * per_line + 2, {TABLE_BLOCK, 700});
  }
}

// A stream that yields a prefix, then a pattern over and over for a number
// of bytes (or without end), then a suffix, and then ends or fails.
struct Endless {
  std::string prefix;
  std::string pattern;
  long long repeated;  // bytes of the pattern; -1: no end
  std::string suffix;
  bool fail_at_end = false;
  long long at = 0;
};

ssize_t endless_read(void *cookie, char *out, std::size_t size) {
  Endless &s = *static_cast<Endless *>(cookie);
  const long long p = static_cast<long long>(s.prefix.size());
  std::size_t n = 0;
  while (n < size) {
    if (s.at < p) {
      out[n++] = s.prefix[s.at++];
    } else if (s.repeated < 0 || s.at < p + s.repeated) {
      const std::size_t i = static_cast<std::size_t>(s.at - p);
      if (s.pattern.size() == 1) {  // a long run, at memset speed
        long long run = static_cast<long long>(size - n);
        if (s.repeated >= 0 && run > p + s.repeated - s.at)
          run = p + s.repeated - s.at;
        std::memset(out + n, s.pattern[0], static_cast<std::size_t>(run));
        n += static_cast<std::size_t>(run);
        s.at += run;
      } else {
        out[n++] = s.pattern[i % s.pattern.size()];
        ++s.at;
      }
    } else if (s.at - p - s.repeated <
               static_cast<long long>(s.suffix.size())) {
      out[n++] = s.suffix[static_cast<std::size_t>(s.at - p - s.repeated)];
      ++s.at;
    } else {
      break;
    }
  }
  if (n == 0 && s.fail_at_end) return -1;
  return static_cast<ssize_t>(n);
}

std::FILE *open_endless(Endless &source) {
  return fopencookie(&source, "r", {endless_read, nullptr, nullptr, nullptr});
}

TEST(ReadTable, KeepsLongRunsInBoundedForm) {
  // Ten million digits or blanks are neither kept whole nor miscounted.
  const long long run = 10000000;
  struct Case {
    Endless source;
    std::uint32_t want[2];
  };
  const std::string run_text = std::to_string(run);
  Case cases[] = {
      {{"1", "0", run, "e-" + run_text + " 2"}, {0x3F800000, 0x40000000}},
      {{"-0.", "0", run, "1e" + std::to_string(run + 1) + " 2"},
       {0xBF800000, 0x40000000}},
      {{"0x1", "0", run, "p-" + std::to_string(4 * run) + " 2"},
       {0x3F800000, 0x40000000}},
      {{"7", " ", run, "8"}, {0x40E00000, 0x41000000}},
      {{"", "9", run, " 2"}, {0x7F800000, 0x40000000}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.source.prefix + c.source.pattern);
    std::FILE *in = open_endless(c.source);
    float values[2] = {};
    EXPECT_EQ(read_table(in, values, 2), 2);
    std::fclose(in);
    EXPECT_EQ(bits(values[0]), c.want[0]);
    EXPECT_EQ(bits(values[1]), c.want[1]);
  }
}

TEST(ReadTable, StopsAfterItsAttemptsAndAtReadErrors) {
  // From an endless source it returns after its attempts.
  Endless endless{"", "1.5 ", -1, ""};
  std::FILE *in = open_endless(endless);
  std::vector<float> values(1000, 0.0f);
  EXPECT_EQ(read_table(in, values.data(), 1000), 1000);
  std::fclose(in);
  EXPECT_EQ(values[999], 1.5f);

  // A read error ends the input as the end of the data does.
  for (const char *prefix : {"1 2 3", "1 2 3 ", "1 2 -", "1 2 inf", "1 2 0x"}) {
    SCOPED_TRACE(prefix);
    Endless failing{prefix, "", 0, "", true};
    Endless failing_too = failing;
    std::FILE *mine = open_endless(failing);
    std::FILE *reference = open_endless(failing_too);
    EXPECT_EQ(first_difference(with_reader(mine, 5, TABLE_BLOCK,
                                           gridimage_table::TABLE_WIDEST),
                               with_fscanf(reference, 5)),
              "");
    std::fclose(mine);
    std::fclose(reference);
  }

  // So does a failing read(2): here EAGAIN, from a pipe without O_NONBLOCK's
  // waiting once its bytes are taken, its writer still there.
  for (const char *prefix : {"1 2 3", "1 2 3 ", "1 2 -", "1 2 inf", "1 2 0x"}) {
    SCOPED_TRACE(prefix);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    const std::size_t size = std::strlen(prefix);
    ASSERT_EQ(::write(ends[1], prefix, size), static_cast<ssize_t>(size));
    std::vector<float> values(5, from_bits(UNTOUCHED));
    const int stored = read_table_fd(ends[0], values.data(), 5);
    ::close(ends[0]);
    ::close(ends[1]);
    Endless failing{prefix, "", 0, "", true};
    std::FILE *reference = open_endless(failing);
    EXPECT_EQ(
        first_difference(outcome(stored, values), with_fscanf(reference, 5)),
        "");
    std::fclose(reference);
  }
}

// A pipe whose writer writes the whole text and then keeps its end open
// until let go (see Held_writer).
class Held_pipe {
 public:
  explicit Held_pipe(const std::string &text)
      : ends_(make_pipe()), writer_(text, [this](test_support::Held_writer &) {
          return ends_[1];
        }) {}
  ~Held_pipe() {
    writer_.release();
    ::close(ends_[0]);
  }

  int fd() const { return ends_[0]; }
  bool release() { return writer_.release(); }

 private:
  static std::array<int, 2> make_pipe() {
    std::array<int, 2> ends;
    if (::pipe(ends.data()) != 0) std::abort();
    return ends;
  }

  std::array<int, 2> ends_;
  test_support::Held_writer writer_;
};

TEST_P(ReadTablePath, FromADescriptorReturnsOnceItsNumbersAreIn) {
  // Each text holds exactly the numbers asked for, the last one ended by
  // the character after it, as fscanf needs; none ends its pipe.
  std::mt19937 rng(31);
  std::string lines, long_text;
  char number[32];
  for (int i = 0; i < 320; ++i) {
    std::snprintf(number, sizeof number, "%14.6e%s",
                  std::ldexp(static_cast<double>(rng()), -40),
                  i % 8 == 7 ? "\n" : "");
    lines += number;
  }
  for (int i = 0; i < 200000; ++i) {  // well past what a pipe holds
    std::snprintf(number, sizeof number, "%.9g ",
                  from_bits(rng() % 0x3F800000));
    long_text += number;
  }
  struct Case {
    const char *what;
    std::string text;
    int numbers;
  };
  const Case cases[] = {
      {"lines of one form", lines, 320},
      {"a long table", long_text, 200000},
      {"every kind of number", "1 -2.5 .5e1 0x1p-3 nan -inf infinity 1e+5\n",
       8},
      {"one number", "7\t", 1},
      {"a last number cut short by the character after it", "1 2 1e+\n", 3},
  };
  for (const Case &c : cases) {
    const Outcome want = fscanf_on(c.text, c.numbers);
    for (const std::size_t block : {TABLE_BLOCK, std::size_t{3}}) {
      SCOPED_TRACE(testing::Message() << c.what << ", block " << block);
      std::vector<float> values(c.numbers, from_bits(UNTOUCHED));
      Held_pipe pipe(c.text);
      const int stored =
          read_table_fd(pipe.fd(), values.data(), c.numbers, block, path());
      EXPECT_TRUE(pipe.release()) << "it waited for the end of the pipe";
      EXPECT_EQ(first_difference(outcome(stored, values), want), "");
    }
  }
}

// Numbers with exponents as "%g" and "%.9g" write them (a table in metres),
// which the AVX2 path takes two a step where m * 10^k has k from -22 to
// 22: magnitudes from 1e-45 to 1e+38 and past them, halfway points between
// floats and their neighbours, exponents of 1 to 3 digits with and without
// signs, k at the edges of that reach, zeros, widths and signs changing
// every number, a stray byte at each place of a number, and the numbers
// moved across the 64 bytes and the blocks at every offset.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnNumbersWithExponents) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  char number[64];
  std::string text;
  for (int k = 0; k < 3000; ++k) {
    const char *const format = k % 2 ? "%g" : "%.9g";
    const double sign = k % 3 == 0 ? -1.0 : 1.0;
    switch (k % 4) {
      case 0:  // anywhere from 1e-46 to 1e+39
        std::snprintf(number, sizeof number, format,
                      sign * unit(rng) *
                          std::pow(10.0, static_cast<int>(rng() % 86) - 47));
        break;
      case 1: {  // a float's upper halfway point, or just below it
        const float f = std::ldexp(random_mantissa(rng),
                                   static_cast<int>(rng() % 100) - 60);
        const double half = halfway_above(f);
        std::snprintf(number, sizeof number, format,
                      sign * (k % 8 == 1 ? half : std::nextafter(half, 0.0)));
        break;
      }
      case 2: {  // an odd multiple of 2^24's neighbours, exactly halfway
        const std::uint64_t n =
            (std::uint64_t{1} << 24) + 2 * (rng() % 5000) + 1;
        std::snprintf(number, sizeof number, "%.8e",
                      sign * static_cast<double>(n) *
                          std::pow(2.0, static_cast<int>(rng() % 3) * 2));
        break;
      }
      default:  // metres of a surface map
        std::snprintf(number, sizeof number, format,
                      sign * unit(rng) * 1e-9 *
                          std::pow(10.0, static_cast<int>(rng() % 4)));
    }
    text += number;
    text += k % 40 == 39 ? "\r\n" : k % 7 == 0 ? "\t" : " ";
  }
  for (const char *token : {"1e5",
                            "1E5",
                            "1e+5",
                            "1e-5",
                            "1e05",
                            "1e-05",
                            "1e+005",
                            "1e-045",
                            "2.5e0",
                            "-2.5e-0",
                            "0e0",
                            "-0e-5",
                            "0.0e+38",
                            "1e22",
                            "1e23",
                            "1e-22",
                            "1e-23",
                            "9.9999999e22",
                            "1.23456789e-14",
                            "12345678.9e-14",
                            "123456789e-30",
                            "1.5e37",
                            "3.4028235e38",
                            "3.4028236e38",
                            "1e38",
                            "1e39",
                            "-1e39",
                            "1.17549435e-38",
                            "1.1754942e-38",
                            "1e-40",
                            "1.4e-45",
                            "7.1e-46",
                            "-7e-46",
                            "1e-46",
                            "1e-999",
                            "1e999",
                            "1.6777217e7",
                            "1.6777219e+7",
                            "3.3554434e07",
                            ".5e-3",
                            "5.e-3",
                            "-.25E+2",
                            "1.5e+5.5",
                            "1e5e5",
                            "1e",
                            "1e+",
                            "1e-",
                            "1.5e-0045",
                            "e5",
                            "-e5",
                            ".e5",
                            "1.2.3e4"})
    text += std::string(token) + " -2.5e-07 ";
  expect_like_fscanf(text, 3200, {TABLE_BLOCK, 1000, 4093});
  expect_like_fscanf(text, 1501, {TABLE_BLOCK});  // stopping amid them
  // A stray byte in place of each byte of a number amid plain ones.
  for (const char stray : {'x', '.', '-', '+', 'e', '\0', ',', '5'}) {
    const std::string plain = "-1.2345e-05";
    for (std::size_t place = 0; place < plain.size(); ++place) {
      std::string odd = plain;
      odd[place] = stray;
      std::string t = "3.5e-07 -4.25e+02 ";
      for (int k = 0; k < 24; ++k)
        t += (k == 13 ? odd : "-8.125e-09") + " 6.5e3 ";
      SCOPED_TRACE(testing::Message() << shown(odd));
      expect_like_fscanf(t, 60, {TABLE_BLOCK});
    }
  }
  // The same numbers moved by 0 to 65 bytes, so that each is cut by the
  // 64 bytes somewhere, with blocks that end amid them.
  std::string run;
  for (int k = 0; k < 40; ++k) {
    std::snprintf(number, sizeof number, k % 2 ? "%g " : "%.9g ",
                  (k % 3 ? 1.0 : -1.0) * unit(rng) *
                      std::pow(10.0, static_cast<int>(rng() % 20) - 12));
    run += number;
  }
  expect_like_fscanf_at_every_offset(run, 50, 37);
}

// Numbers with more places than eight or more bytes before the point, as
// "%.9g" and "%.10g" write values below 1 ("-0.0284222413"), which the
// AVX2 path takes two a step over their own power of ten: normal values,
// halfway points between floats and their neighbours printed with 9 to 15
// digits, leading zeros after the point, exact halfway points of 8 and
// more digits, a stray byte at each place, and the numbers moved across
// the 64 bytes and the blocks at every offset.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnNumbersOfManyPlaces) {
  std::mt19937_64 rng(37);
  std::normal_distribution<double> normal;
  const char *const formats[] = {"%.9g", "%.10g", "%g", "%.12g", "%.15g"};
  char number[64];
  std::string text;
  for (int k = 0; k < 4000; ++k) {
    const char *const format = formats[k % 5];
    const double sign = k % 3 == 0 ? -1.0 : 1.0;
    double v;
    if (k % 4 == 1) {  // a float's upper halfway point, or just beside it
      const float f =
          std::ldexp(random_mantissa(rng), static_cast<int>(rng() % 34) - 26);
      const double half = halfway_above(f);
      v = k % 8 == 1 ? half : std::nextafter(half, k % 16 < 8 ? 0.0 : 1.0);
    } else {
      v = normal(rng) * std::pow(10.0, static_cast<int>(rng() % 6) - 3);
    }
    std::snprintf(number, sizeof number, format, sign * v);
    text += number;
    text += k % 40 == 39 ? "\r\n" : k % 7 == 0 ? "\t" : " ";
  }
  for (const char *token :
       {"16777217",        "16777218",         "16777219",
        "-33554434",       "33554438",         "16777217.0",
        "32768.001953125", "32768.001953124",  "-32768.001953126",
        "65536.003906250", "0.000000001",      "0.0000000000001",
        "-0.00000000000",  "0.123456789012",   "123456789012345",
        "12345678.9",      "1234567.89012",    "0.5000000000",
        "1.17549435e-38",  "0.0284222413",     "-0.00814218052",
        "1.2.34567890",    "0.12345678901234", "-.1234567890",
        "1234567890.",     "+0.0000000001",    ".00000000001"})
    text += std::string(token) + " -0.736454087 ";
  expect_like_fscanf(text, 4200, {TABLE_BLOCK, 1000, 4093});
  // A stray byte in place of each byte of a number amid plain ones.
  for (const char stray : {'x', '.', '-', '+', 'e', '\0', ',', '5'}) {
    const std::string plain = "-0.0284222413";
    for (std::size_t place = 0; place < plain.size(); ++place) {
      std::string odd = plain;
      odd[place] = stray;
      std::string t = "0.345584192 -1.30315723 ";
      for (int k = 0; k < 24; ++k)
        t += (k == 13 ? odd : "-0.00814218052") + " 0.821618144 ";
      SCOPED_TRACE(testing::Message() << shown(odd));
      expect_like_fscanf(t, 60, {TABLE_BLOCK});
    }
  }
  // The same numbers moved by 0 to 65 bytes, so that each is cut by the
  // 64 bytes somewhere, with blocks that end amid them.
  std::string run;
  for (int k = 0; k < 40; ++k) {
    std::snprintf(number, sizeof number, k % 2 ? "%.10g " : "%.9g ",
                  normal(rng) * (k % 5 ? 1.0 : 1e-3));
    run += number;
  }
  expect_like_fscanf_at_every_offset(run, 50, 41);
}

// Numbers of 15 to 25 significant digits, as repr and "%.17g" write them
// and longer: halfway points of floats and their neighbours one unit of the
// last digit away, digits past the 19th that decide the rounding, zeros of
// many digits, the ends of the range, a stray byte at each place, and the
// numbers moved across the 64 bytes with blocks that end amid them.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnNumbersOfManyDigits) {
  std::mt19937_64 rng(91);
  std::normal_distribution<double> normal;
  const char *const formats[] = {"%.17g", "%.16g", "%.15g", "%.18g",
                                 "%.20g", "%.25g", "%.17e", "%.19f"};
  char number[80];
  std::string text;
  for (int k = 0; k < 4000; ++k) {
    const char *const format = formats[k % 8];
    const double sign = k % 3 == 0 ? -1.0 : 1.0;
    if (k % 4 == 1) {  // a float's upper halfway point, and one unit each way
      const float f =
          std::ldexp(random_mantissa(rng), static_cast<int>(rng() % 40) - 30);
      std::snprintf(number, sizeof number, k % 8 == 1 ? "%.17g" : "%.20g",
                    sign * halfway_above(f));
      std::string digits = number;
      const std::size_t e = digits.find_first_of("eE");
      std::size_t last = (e == std::string::npos ? digits.size() : e) - 1;
      if (k % 3 != 0) {  // one unit of the last digit up or down
        const bool up = k % 3 == 1;
        std::size_t i = last;
        while (true) {
          if (digits[i] == '.') { --i; continue; }
          if (!std::isdigit(static_cast<unsigned char>(digits[i]))) break;
          if (up ? digits[i] != '9' : digits[i] != '0') {
            digits[i] = static_cast<char>(digits[i] + (up ? 1 : -1));
            break;
          }
          digits[i] = up ? '0' : '9';
          if (i == 0) break;
          --i;
        }
      }
      text += digits;
    } else {
      const double v = normal(rng) * std::pow(10.0, static_cast<int>(rng() % 9) - 4);
      std::snprintf(number, sizeof number, format, sign * v);
      text += number;
    }
    text += k % 40 == 39 ? "\n" : " ";
  }
  for (const char *token : {
           // halfway points of 1 + 2^-23 and 2^-24 with zeros and a 1 past
           // the 19th digit, and without it
           "1.0000000596046447753906250000000001",
           "1.000000059604644775390625", "1.0000000596046447753906249999",
           "5.9604644775390625000000000001e-08",
           "5.9604644775390625e-08", "-16777217.000000000000000000001",
           "16777217000000000000000000000e-21",
           "0.00000000000000000000000", "0000000000000000000000000",
           "-0.0000000000000000000000000001", "00000000000000000000000001",
           "0.000000000000000000000000000000000000011754943508222875",
           "1.4012984643248170709e-45", "7.0064923216240853546e-46",
           "7.0064923216240853547e-46", "3.4028235677973366163e+38",
           "3.4028235677973366164e+38", "340282356779733661637539395458142568447",
           "1.17549421069244107549e-38", "123456789012345678901234567",
           "1234567890.1234567890123456", "0.1234567890123456789012345"})
    text += std::string(token) + " -0.12345678901234567 ";
  expect_like_fscanf(text, 4200, {TABLE_BLOCK, 1000, 4093});
  // A stray byte in place of each byte of a long number amid others.
  for (const char stray : {'x', '.', '-', 'e', '\0', '5'}) {
    const std::string plain = "-3.4708566564720212e-08";
    for (std::size_t place = 0; place < plain.size(); ++place) {
      std::string odd = plain;
      odd[place] = stray;
      std::string t = "34.708566564720208 -33.231731775291586 ";
      for (int k = 0; k < 12; ++k)
        t += (k == 7 ? odd : "-0.12345678901234567") + " 26.33017225299704 ";
      SCOPED_TRACE(testing::Message() << shown(odd));
      expect_like_fscanf(t, 40, {TABLE_BLOCK});
    }
  }
  std::string run;
  for (int k = 0; k < 30; ++k) {
    std::snprintf(number, sizeof number, k % 3 ? "%.17g " : "%.20g ",
                  normal(rng) * (k % 5 ? 10.0 : 1e-8));
    run += number;
  }
  expect_like_fscanf_at_every_offset(run, 40, 43);
}

// Exponents of a sign and two digits, which the AVX2 path reads for both
// numbers of a pair at once, as a surface in metres gives them: zeros
// amid them (a pair of one exponent and none), exponents of other widths
// or with a byte other than a sign or digit in their four bytes, each
// next to every other, and the numbers moved across the 64 bytes.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnExponentsOfTwoDigits) {
  const char *const tokens[] = {
      "-3.08373e-08", "0",       "2.5E+07",     "1e-05",         "-7e+00",
      "1.17549e-38",  "1e-45",   "3.40282e+38", "3.40283e+38",   "1e005",
      "1e100",        "1e-5",    "1e+5x",       "1e5+5",         "1e+-5",
      "1e,05",        "1e+0.",   "1e.05",       "1ee05",         "-0e-00",
      "9.99999e-23",  "1.5e+22", "4.2e-22",     "-123456789e-08"};
  std::string text;
  for (const char *a : tokens)
    for (const char *b : tokens)
      text += std::string(a) + " " + b + " 0 -2.5e-07 ";
  expect_like_fscanf(text, 2400, {TABLE_BLOCK, 1000});
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> unit(-4.0, 4.0);
  char number[32];
  std::string run;
  for (int k = 0; k < 40; ++k) {
    std::snprintf(number, sizeof number, "%g ",
                  k % 5 == 0 ? 0.0 : unit(rng) * 1e-8);
    run += number;
  }
  expect_like_fscanf_at_every_offset(run, 50, 29);
}

// The four bytes of a two-digit exponent as the AVX2 path checks them for
// both numbers at once, less '0': a '0' in place of the sign (a
// three-digit exponent, read as its two digits), any other digit there
// (never those two alone), the bytes next to '+', '-' and the digits in
// each place, and numbers with no exponent whose last bytes look like one.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnTheBytesOfTwoDigitExponents) {
  const char *const numbers[] = {
      "1e005", "-2.5E012", "1e-05",   "1e123", "1e900", "1e0-5", "1e0+5",
      "7e-22", "7e-23",    "3e+22",   "3e+23", "-12",   "+99",   "1-05",
      "12.5",  "-1.e-07",  "+.5e+07", "0",     "1e+09", "9e018"};
  std::string text;
  for (const char *a : numbers)
    for (const char *b : numbers) text += std::string(a) + " " + b + "\n";
  expect_like_fscanf(text, 900, {TABLE_BLOCK, 1000});
  std::string run;
  for (int k = 0; k < 30; ++k) run += numbers[(k * 7) % 20] + std::string(" ");
  expect_like_fscanf_at_every_offset(run, 40, 31);
  // Each stops the read: in either number of a pair, beside an exponent
  // of two digits or none, after numbers enough for the pairs to be on.
  const char *const stops[] = {"1e*05", "1e/05", "1e+/5", "1e+5/", "1e-:5",
                               "1e-5:", "1E-0:", "1e 05", "1e+5x"};
  std::string before, after;
  for (int k = 0; k < 24; ++k) before += "-1.5e-07 ";
  for (int k = 0; k < 24; ++k) after += " 2.5e+03";
  for (const char *stop : stops)
    for (const char *odd : {"", "3e-02 "})
      for (const char *other : {"2e+07", "0", "1e005"}) {
        SCOPED_TRACE(testing::Message() << stop << " beside " << other);
        for (const std::string &pair :
             {std::string(other) + " " + stop, std::string(stop) + " " + other})
          for (std::size_t cut = 0; cut < 16; cut += 5)
            expect_like_fscanf(before.substr(cut) + odd + pair + after, 60,
                               {TABLE_BLOCK});
      }
}

// Numbers of every length up to 16 bytes with the point at each of their
// bytes or none, signed or not, of random digits with leading zeros, each
// next to numbers of other shapes, which the AVX2 path takes two a step by
// one shuffle for each point and length; and the same moved across the 64
// bytes and the blocks at every offset.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnEveryPointAndLength) {
  std::mt19937_64 rng(43);
  const auto shaped = [&](int length, int point, char sign) {
    std::string s;
    if (sign != 0) s += sign;
    while (static_cast<int>(s.size()) < length) {
      const int digits = static_cast<int>(s.size()) - (sign != 0);
      if (static_cast<int>(s.size()) == point) {
        s += '.';
        continue;
      }
      // Leading zeros one number in three.
      s += static_cast<char>('0' +
                             (rng() % 3 == 0 && digits < 4 ? 0 : rng() % 10));
    }
    // A sign or a point alone would end the read.
    if (s.find_first_of("0123456789") == std::string::npos)
      s = std::string(static_cast<std::size_t>(length), '9');
    return s;
  };
  std::string text;
  for (int length = 1; length <= 16; ++length)
    for (int point = 0; point <= length; ++point)
      for (const char sign : {'\0', '-', '+'}) {
        text += shaped(length, point, sign) + ' ';
        text += shaped(static_cast<int>(rng() % 15) + 1,
                       static_cast<int>(rng() % 16), rng() % 2 ? '-' : 0) +
                (rng() % 5 ? " " : "\t");
      }
  expect_like_fscanf(text, 1700, {TABLE_BLOCK, 1000});
  // The same shapes with exponents, which the AVX2 path's pairs with
  // exponents take by the same shuffles.
  const char *const exponents[] = {"e-05", "E+07", "e3", "e-12", "e+00", ""};
  std::string scaled;
  for (int length = 1; length <= 12; ++length)
    for (int point = 0; point <= length; ++point)
      for (const char sign : {'\0', '-'})
        scaled += shaped(length, point, sign) +
                  exponents[(length + point + sign) % 6] + ' ';
  expect_like_fscanf(scaled, 400, {TABLE_BLOCK, 1000});
  std::string run;
  for (int k = 0; k < 40; ++k)
    run += shaped(static_cast<int>(rng() % 15) + 1,
                  static_cast<int>(rng() % 16), k % 3 ? '-' : 0) +
           ' ';
  expect_like_fscanf_at_every_offset(run, 50, 31);
}

// The byte before a number of a run, each of the 256, at each place of an
// eight converted together and at the table's first number: put before
// the number's sign (after white space), between its sign and its digits,
// or in place of the white space before it. Only white space, or a sign
// after white space, may come before the digits: anything else is where
// fscanf stops (a NUL and 0x80 look up the same places of a table of
// nibbles as white space and signs do). The run's signs are mixed, and
// the numbers it stops at are sometimes unsigned; then the same with the
// run moved across the 64 bytes and cut by the block, and with blocks that
// end at each byte of a few numbers.
TEST_P(ReadTablePath, StoresWhatFscanfStoresWhateverByteComesBeforeANumber) {
  std::mt19937_64 rng(43);
  std::vector<std::string> numbers;
  for (int k = 0; k < 100; ++k) {
    char s[32];
    std::snprintf(s, sizeof s, "%.7e",
                  std::ldexp(static_cast<double>(rng() >> 11), -53) *
                      std::pow(10.0, static_cast<int>(rng() % 12) - 6));
    const int sign = k == 0 ? 0 : static_cast<int>(rng() % 3);
    numbers.push_back(std::string(sign == 0 ? "" : sign == 1 ? "-" : "+") + s);
  }
  const auto joined = [&numbers](int at, char byte, int how) {
    std::string text;
    for (int k = 0; k < static_cast<int>(numbers.size()); ++k) {
      std::string token = numbers[k];
      if (k == at) {
        if (how == 0) {
          token.insert(token.begin(), byte);
        } else if (how == 1) {
          if (token[0] != '-' && token[0] != '+') token.insert(0, "-");
          token.insert(token.begin() + 1, byte);
        } else if (k > 0) {
          text.back() = byte;
        }
      }
      text += token + " ";
    }
    return text;
  };
  int failures = 0;
  for (int at : {0, 1, 40, 41, 42, 43, 44, 45, 46, 47}) {
    for (int how = 0; how < 3; ++how) {
      for (int byte = 0; byte < 256; ++byte) {
        const std::string text = joined(at, static_cast<char>(byte), how);
        SCOPED_TRACE(testing::Message() << "number " << at << ", how " << how
                                        << ": " << shown(text));
        expect_like_fscanf(text, 110, {TABLE_BLOCK});
        if (HasFailure() && ++failures > 3) return;
      }
    }
  }
  for (const char byte : {'\0', '\x80', '#', '\t', '-'}) {
    SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(byte));
    expect_like_fscanf_at_every_offset(joined(44, byte, 0), 110, 600);
    if (HasFailure()) return;
  }
  // A block that ends at each byte of a few numbers, so that a fill starts
  // with a number, signed or not, that a run then starts at.
  const std::string text = joined(44, '\0', 0);
  for (std::size_t block = 500; block < 560; ++block) {
    SCOPED_TRACE(testing::Message() << "block " << block);
    ::expect_like_fscanf(path(), text, 110, {block});
  }
}

// Runs of one short layout whose numbers lie one or two white space bytes
// apart, which the portable code takes one after the other with no mask:
// every width of gap between them (none, a blank, a line break, two,
// three, a tab), a stray byte or NUL in place of one, a number of another
// layout amid them, floats' halfway points and neighbours, signs mixed,
// and the runs moved across the 64 bytes and cut by blocks.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnNumbersAGapApart) {
  using namespace std::string_literals;
  std::mt19937_64 rng(71);
  const std::string gaps[] = {" ", " ",  " ",   "\n", "  ",  " \n",
                              "",  "\t", "   ", "#",  "\0"s, " -"};
  for (const char *format : {"%.6e", "%14.6e", "%.7e", "%f", "%.3f"}) {
    SCOPED_TRACE(format);
    std::string plain, odd;
    char number[64];
    for (int k = 0; k < 120; ++k) {
      double v;
      if (k % 5 == 2) {  // a float's halfway point, or just beside it
        const float f =
            std::ldexp(random_mantissa(rng), static_cast<int>(rng() % 20) - 12);
        const double half = halfway_above(f);
        v = k % 10 == 2 ? half : std::nextafter(half, k % 20 < 10 ? 0.0 : 1.0);
      } else {
        v = (1 + static_cast<double>(rng() % 9000) / 1000) *
            std::pow(10.0, static_cast<int>(rng() % 12) - 8);
      }
      if (rng() % 2 != 0) v = -v;
      std::snprintf(number, sizeof number, format, v);
      plain += number;
      plain += k % 9 == 8 ? "\n" : " ";
      odd += number;
      odd += k == 70 ? "-0.5e+00000 " : gaps[rng() % std::size(gaps)];
    }
    expect_like_fscanf(plain, 130, {TABLE_BLOCK, 1000, 4093});
    expect_like_fscanf(odd, 130, {TABLE_BLOCK, 1000});
    expect_like_fscanf_at_every_offset(plain.substr(0, 600), 60, 300);
  }
}

// Runs of one short layout of up to 8 digits at every decimal exponent a
// float reaches and beyond it (overflow to inf, subnormals, zero), each
// exponent's floats' halfway points and neighbours among them, signs mixed,
// and white space of four or more bytes, or a stray byte after three, in
// place of a gap now and then.
TEST_P(ReadTablePath, StoresWhatFscanfStoresInRunsAtEveryExponent) {
  using namespace std::string_literals;
  std::mt19937_64 rng(83);
  const std::string gaps[] = {" ",      " ",      " ",    " ",     "    ",
                              "     -", "   \0"s, "   #", "  \t ", "\n"};
  for (const char *format : {"%.7e", "%.6e", "%14.6e", "%.7f", "%.5f"}) {
    SCOPED_TRACE(format);
    const bool fixed = format[std::strlen(format) - 1] == 'f';
    std::string plain, odd;
    char number[64];
    int count = 0;
    for (int x = fixed ? -8 : -47; x <= (fixed ? 7 : 40); ++x) {
      for (int k = 0; k < 6; ++k, ++count) {
        double v;
        if (k % 3 == 2) {  // a float's halfway point, or just beside it
          const float f = static_cast<float>(
              (1 + static_cast<double>(rng() % 9000) / 1000) *
              std::pow(10.0, x));
          const double half =
              (static_cast<double>(f) +
               static_cast<double>(std::nextafter(f, HUGE_VALF))) /
              2;
          v = k == 2 ? half : std::nextafter(half, 0.0);
        } else {
          v = k == 0 && x % 7 == 0
                  ? 0.0
                  : (1 + static_cast<double>(rng() % 9000000) / 1e6) *
                        std::pow(10.0, x);
        }
        if (rng() % 2 != 0) v = -v;
        std::snprintf(number, sizeof number, format, v);
        plain += number;
        plain += count % 40 == 39 ? "\n" : " ";
        odd += number;
        odd += count % 9 == 4 ? gaps[rng() % std::size(gaps)] : " ";
      }
    }
    expect_like_fscanf(plain, count + 1, {TABLE_BLOCK, 1000, 4093});
    expect_like_fscanf(odd, count + 1, {TABLE_BLOCK, 1000});
    expect_like_fscanf_at_every_offset(odd.substr(0, 500), 60, 200);
  }
}

// The numbers of eight digits whose doubles lie nearest a float's halfway
// point (one or two doubles from it, the closest there are, found by a
// search of every float's halfway point printed with "%.7e"): each one's
// double product lands within the guard about the halfway point and goes
// to the exact path, in runs of their layout, signed and not, amid the
// numbers around them.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnEightDigitsNextToHalfwayPoints) {
  const char *const nearest[] = {
      "5.1291698e-08", "8.7243505e+23", "8.6795901e-23", "2.3990983e-30",
      "1.7448701e+24", "4.7981966e-30", "3.4897402e+24", "9.5963932e-30",
      "6.9794804e+24", "6.0991247e+25", "7.6626293e+18", "7.9876533e-19",
      "2.4214937e-10", "4.8429874e-10", "9.6859748e-10", "6.7047333e-17",
      "2.5645849e-08"};
  std::string text;
  int count = 0;
  for (int round = 0; round < 4; ++round) {
    for (const char *number : nearest) {
      for (int k = 0; k < 5; ++k, ++count)
        text += (k % 2 ? "-1.2345678e-01 " : "3.1415927e+00 ");
      text += (round % 2 ? "-" : "") + std::string(number);
      text += round == 3 ? "\n" : " ";
      ++count;
    }
  }
  expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 1000, 4093});
  expect_like_fscanf_at_every_offset(text.substr(0, 600), 50, 250);
}

// Numbers one blank apart as "%g" and "%.9g" write them, which the portable
// run reads by the masks of their words: the halfway points between floats
// and their neighbours at every exponent of the floats (subnormals, the
// largest floats and past them to infinity), signed and not, printed with
// 6 to 14 digits; a stray byte at each place of a number with an exponent
// and of one with 10 digits (bytes from 0xFA, whose sum with 6 carries in
// the words, and ',' ')' '/' about the signs' codes); and the same moved
// across the 64 bytes and the blocks at every offset.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnSpacedNumbersOfEveryExponent) {
  std::mt19937_64 rng(61);
  const char *const formats[] = {"%g", "%.9g", "%.8g", "%.14g", "%.7g"};
  char number[64];
  std::string text;
  int count = 0;
  for (int k = 0; k < 3000; ++k, ++count) {
    const float f =
        std::ldexp(random_mantissa(rng), static_cast<int>(rng() % 280) - 150);
    const double half = halfway_above(f);
    const double v =
        k % 3 == 0 ? half : std::nextafter(half, k % 3 == 1 ? 0.0 : 1e300);
    std::snprintf(number, sizeof number, formats[k % 5], k % 2 ? -v : v);
    text += number;
    text += k % 344 == 343 ? "\n" : " ";
  }
  expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 1000, 4093});
  std::string lead;
  for (std::size_t k = 0, at = 0; k < 300; ++k) {
    const std::size_t next = text.find_first_of(" \n", at) + 1;
    lead += text.substr(at, next - at);
    at = next;
  }
  for (const char *plain : {"-1.23457e-08", "0.0284222413"})
    for (const char stray : {'\xFA', '\xFF', ',', ')', '/', 'E', '\0', '\x80'})
      for (std::size_t place = 0; place < std::strlen(plain); ++place) {
        std::string odd = plain;
        odd[place] = stray;
        // After 300 numbers of changing widths, which the reader takes by
        // the white space between them, one number in 13.
        std::string t = lead;
        for (int k = 0; k < 200; ++k)
          t += (k % 13 == 11 ? odd
                : k % 2      ? "2.5e+07"
                             : "-0.345584192") +
               std::string(" ");
        SCOPED_TRACE(testing::Message() << shown(odd));
        expect_like_fscanf(t, 520, {TABLE_BLOCK});
      }
  expect_like_fscanf_at_every_offset(text.substr(0, 700), 80, 300);
}

// Numbers between white space that are converted four at a time from the
// masks of their 64 bytes, and those that leave such a batch: in a run of
// plain numbers, one number with a byte of each class (digit, point, sign,
// 'e', white space, a stray byte) at each of its places, so that it has
// two points, a sign inside, an exponent cut short, no digit, or 15 to 17
// bytes; runs of 1 to 32 numbers in 64 bytes (numbers of one width); reads
// that end mid-chunk; the plain numbers nearest points halfway between two
// floats; all moved across the 64 bytes and cut by the block.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnBatchesOfPlainNumbers) {
  std::mt19937_64 rng(47);
  const auto plain = [&](int length) {
    std::string s = rng() % 2 ? "-" : "";
    const int point = static_cast<int>(rng() % (length + 1));
    while (static_cast<int>(s.size()) < length)
      s += static_cast<int>(s.size()) == point && s.size() > 1
               ? '.'
               : static_cast<char>('0' + rng() % 10);
    return s;
  };
  const auto run_of = [&](int count) {
    std::string s;
    for (int k = 0; k < count; ++k)
      s += plain(static_cast<int>(rng() % 12) + 1) + ' ';
    return s;
  };
  const char bytes[] = {'7',  '.', '-', '+', 'e',  'E',
                        '\t', 'x', '#', ',', '\0', '\x80'};
  std::string text;
  for (int length = 1; length <= 17; ++length)
    for (int place = 0; place < length; ++place)
      for (const char byte : bytes) {
        std::string number = plain(length);
        number[static_cast<std::size_t>(place)] = byte;
        text += run_of(static_cast<int>(rng() % 9)) + number + ' ';
      }
  // Each bad number stops the read: test it in pieces that start after it.
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t next = std::min(text.size(), from + 400);
    expect_like_fscanf(text.substr(from, next - from), 80,
                       {TABLE_BLOCK, 7, 100});
    from = next;
  }
  // Runs of one width, 1 to 32 numbers in 64 bytes, read whole and up to
  // counts that end mid-chunk.
  for (int width = 1; width <= 63; width += (width < 16 ? 1 : 6)) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    std::string same;
    for (int k = 0; k < 200; ++k) same += plain(width) + ' ';
    for (const int attempts : {201, 1, 5, 33, 70})
      expect_like_fscanf(same, attempts, {TABLE_BLOCK, 1000});
  }
  // Points halfway between two floats that are whole numbers (from 2^24
  // up, the floats' spacing is 2 or more), and their neighbours, in at
  // most 15 bytes: "16777217", "-33554434.00".
  std::string near;
  for (int k = 0; k < 120; ++k) {
    const int e = static_cast<int>(rng() % 10) + 1;
    const std::int64_t m =
        (std::int64_t{1} << 23) + static_cast<std::int64_t>(rng() % (1u << 23));
    const std::int64_t mid = (m << e) + (std::int64_t{1} << (e - 1)) +
                             (k % 3 == 0 ? k % 2 * 2 - 1 : 0);
    char number[40];
    std::snprintf(number, sizeof number,
                  k % 4 == 1 ? "-%lld.%.*d" : "%lld.%.*d",
                  static_cast<long long>(mid), k % 3, 0);
    std::string shown_ = number;
    if (k % 3 == 0) shown_.pop_back();  // "16777217." and whole
    near += shown_.substr(0, 15) + (k % 7 ? " " : "\n");
  }
  expect_like_fscanf(near, 121, {TABLE_BLOCK, 1000});
  expect_like_fscanf_at_every_offset(run_of(60) + near.substr(0, 300), 140,
                                     200);
}

// Every byte value in a batch of plain numbers: in place of a digit, of a
// sign, before a number and in place of the white space after one. The
// bytes that share their low four bits with white space or a sign ('0',
// ')', ';', '=', 0xA0, 0xAD), those beside the digits ('/', ':') and those
// of bit 7 are each classified by a lookup or a compare that a slip of
// one would get wrong.
TEST_P(ReadTablePath, StoresWhatFscanfStoresWithEveryByteInABatch) {
  std::string run;  // long enough that the batch takes the numbers
  for (int k = 0; k < 6; ++k) run += "12.5 -3.25 0.0625 7 -81.5 ";
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(testing::Message() << "byte " << value);
    const std::string byte(1, static_cast<char>(value));
    for (const std::string &number :
         {"4" + byte + "5.5", byte + "45.5", "-45." + byte + "5",
          "-45.5" + byte, byte + "-4.5", "-" + byte + "4.5"}) {
      const std::string text = run + number + " " + run + run;
      expect_like_fscanf(text, 100, {TABLE_BLOCK, 173});
    }
  }
}

// Runs of one layout of 9 to 17 significant digits and an exponent, as
// "%.8e" (with a space before each, a row a line), "%16.8E" and "%.10e"
// to "%.16e" write them: mixed signs and exponent signs, floats' halfway
// points printed with the layout and their neighbours one unit of the
// last digit away, exponents at the ends (overflow, subnormals), a stray
// byte at each place of a number, widths changing mid-run, and runs cut
// across the 64 bytes and at the block's edge.
TEST_P(ReadTablePath, StoresWhatFscanfStoresInRunsOfNineToSeventeenDigits) {
  std::mt19937_64 rng(917);
  char number[80];
  for (int places = 8; places <= 16; ++places) {
    SCOPED_TRACE(testing::Message() << places << " places");
    for (const bool upper : {false, true}) {
      for (const bool spaced_before : {false, true}) {
        char format[16];
        std::snprintf(format, sizeof format, "%s%%.%d%c",
                      spaced_before ? " " : "", places, upper ? 'E' : 'e');
        std::string text;
        int count = 0;
        for (int k = 0; k < 1500; ++k) {
          double v;
          const int kind = k % 6;
          if (kind < 3) {  // a halfway point as printed, and a unit beside
            const float f = std::ldexp(random_mantissa(rng),
                                       static_cast<int>(rng() % 60) - 30);
            std::snprintf(number, sizeof number, "%.*e", places,
                          halfway_above(f));
            v = std::strtod(number, nullptr);
            if (kind > 0) {
              // One unit of the last digit up or down.
              int e = 0;
              std::sscanf(std::strchr(number, 'e') + 1, "%d", &e);
              v += (kind == 1 ? 1 : -1) * std::pow(10.0, e - places);
            }
          } else if (kind == 3) {  // at the ends of the exponents
            static const double ends[] = {3.4028235677973366e38, 3.5e38,
                                          1e39,  1.1754943508e-38,
                                          1.4e-45, 7.0064923216240862e-46,
                                          1e-46, 2.5e-42, 9.99999999e37};
            v = ends[rng() % 9];
          } else {
            v = std::ldexp(random_mantissa(rng),
                           static_cast<int>(rng() % 40) - 20);
          }
          if (k % 3 == 0) v = -v;
          std::snprintf(number, sizeof number, format, v);
          text += number;
          ++count;
          text += spaced_before ? (k % 300 == 299 ? "\n" : "")
                                : (k % 300 == 299 ? "\n" : " ");
        }
        text += '\n';
        SCOPED_TRACE(format);
        expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 4093, 1000});
      }
    }
    // The same layout as "%16.8E" writes it: widths of a field.
    std::string fielded;
    char field[16];
    std::snprintf(field, sizeof field, "%%%d.%dE", places + 8, places);
    for (int k = 0; k < 600; ++k) {
      std::snprintf(number, sizeof number, field,
                    (k % 2 ? -1 : 1) * std::ldexp(random_mantissa(rng),
                                                  static_cast<int>(rng() % 30) - 15));
      fielded += number;
      if (k % 100 == 99) fielded += '\n';
    }
    expect_like_fscanf(fielded, 601, {TABLE_BLOCK, 4093});
    // A stray byte at each place of one number amid a run; and a number of
    // one more or one fewer place (another width) amid it.
    std::string plain;
    std::snprintf(number, sizeof number, "%.*e", places, -3.0637562412345678e-5);
    plain = number;
    const auto run_around = [&](const std::string &odd) {
      std::string t;
      for (int k = 0; k < 40; ++k) {
        std::snprintf(number, sizeof number, "%.*e ", places,
                      (k % 2 ? -1.0 : 1.0) * (k + 1) * 1.2345678901234567);
        t += k == 21 ? odd + ' ' : std::string(number);
      }
      return t;
    };
    for (const char stray : {'x', '.', '-', '+', 'e', '\0', ',', '5', ' '}) {
      for (std::size_t place = 0; place < plain.size(); ++place) {
        std::string odd = plain;
        odd[place] = stray;
        SCOPED_TRACE(testing::Message() << shown(odd));
        expect_like_fscanf(run_around(odd), 60, {TABLE_BLOCK});
      }
    }
    for (const int other : {places - 1, places + 1}) {
      std::snprintf(number, sizeof number, "%.*e", other, 4.0637562412345678e12);
      expect_like_fscanf(run_around(number), 60, {TABLE_BLOCK});
    }
    if (places == 8 || places == 9 || places == 12) {
      std::string run;
      for (int k = 0; k < 40; ++k) {
        std::snprintf(number, sizeof number, "%.*e ", places,
                      (k % 3 ? 1.0 : -1.0) *
                          std::ldexp(random_mantissa(rng),
                                     static_cast<int>(rng() % 20) - 10));
        run += number;
      }
      expect_like_fscanf_at_every_offset(run, 50, 37);
    }
  }
}

// NaN and infinity words as tables write the outside of an aperture
// ("nan", "NaN", "-inf", "Infinity"), in runs of their own among runs of
// numbers of each layout: fixed "%14.6e" lines, "%.7e" runs, "%.18e"
// chains, "%g" between white space; at the start and end of lines, the
// 64 bytes and blocks. Then the forms that only begin like one, which stop
// as fscanf stops, and a table of words alone. The NaNs' sign and payload
// bits are compared.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnNanAndInfinityWords) {
  struct Layout {
    const char *format;
    int per_line;
    const char *between;
  };
  const Layout layouts[] = {
      {"%14.6e", 8, ""}, {"%.7e", 344, " "}, {"%.18e", 344, " "},
      {"%g", 344, " "},  {"%.6e", 8, " "},
  };
  const char *const words[] = {"nan", "NaN",  "NAN",      "-nan",     "+NaN",
                               "inf", "-inf", "+Inf",     "INF",      "infinity",
                               "-Infinity", "INFINITY", "nAn", "-iNf"};
  const char *const stops[] = {"na",   "nanx",  "infinit", "in f", "-",
                               "+n",   "i",     "nan(1)",  "NaN()", "nan(0x7f) ",
                               "inf5", "nan-1", "infx",    "-in",  "+infinityy",
                               "nan,", "-nan5e3"};
  std::mt19937_64 rng(37);
  std::normal_distribution<double> normal;
  char number[64];
  // Runs of 1 to 40 numbers and of 1 to 40 words by turns; odd, in place of
  // a few words, each of its stops.
  const auto table = [&](const Layout &l, const char *word, bool odd,
                         int &count) {
    std::string text;
    count = 0;
    int k = 0;
    for (int run = 0; k < 3000; ++run) {
      const int length = 1 + static_cast<int>(rng() % 40);
      for (int j = 0; j < length; ++j, ++k) {
        if (run % 2 == 0) {
          std::snprintf(number, sizeof number, l.format, normal(rng) * 30);
        } else {
          const char *w = odd && rng() % 8 == 0 ? stops[rng() % std::size(stops)]
                                                : word;
          std::snprintf(number, sizeof number, "%*s",
                        l.between[0] == '\0' ? 14 : 0, w);
        }
        text += number;
        text += k % l.per_line == l.per_line - 1 ? "\n" : l.between;
        ++count;
      }
    }
    return text;
  };
  for (const Layout &l : layouts) {
    for (const char *word : words) {
      int count;
      const std::string text = table(l, word, false, count);
      SCOPED_TRACE(testing::Message() << l.format << ", " << word << ": "
                                      << shown(text));
      expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 4093, 61});
    }
    int count;
    const std::string text = table(l, "nan", true, count);
    SCOPED_TRACE(testing::Message() << l.format << ", stops: " << shown(text));
    expect_like_fscanf(text, count * 2, {TABLE_BLOCK, 4093, 61, 1});
  }
  // Words alone, and a few amid numbers across the 64 bytes and a block's
  // end at every place.
  std::string alone;
  for (int k = 0; k < 4000; ++k)
    alone += std::string(words[k / 500 % 3]) + (k % 344 == 343 ? "\n" : " ");
  expect_like_fscanf(alone, 4001, {TABLE_BLOCK, 4093, 61});
  for (const char *stop : stops) {
    SCOPED_TRACE(testing::Message() << "stop " << stop);
    expect_like_fscanf_at_every_offset(
        std::string("1.5 nan -2.25 -Inf\n") + stop + " NaN 3.75 infinity 4\n",
        30, 13);
  }
}

INSTANTIATE_TEST_SUITE_P(, ReadTablePath, testing::ValuesIn(TABLE_READER_PATHS),
                         test_support::path_tag);

// "%.18e" zeros of both signs and exponents, and the numbers that differ
// from a zero in one digit at every place, among numbers whose powers lie
// just past the ends of the common layout's table (e-36, e+38), at every
// offset from the 64 bytes and cut by the block.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnLongZerosAndTheirNeighbours) {
  std::string run;
  int count = 0;
  for (int place = 2; place < 20; ++place) {
    std::string zero = "0.000000000000000000e+00";
    zero[22] = static_cast<char>('0' + place % 10);
    zero[21] = place % 3 ? '-' : '+';
    std::string digit = zero;
    digit[static_cast<std::size_t>(place)] = static_cast<char>('1' + place % 9);
    for (const std::string &number :
         {zero, "-" + zero, digit, "-" + digit,
          std::string("-1.234567890123456789e-36"),
          std::string("3.402823476385288598e+38")}) {
      run += number + (count % 11 == 10 ? "\n" : " ");
      ++count;
    }
  }
  expect_like_fscanf_at_every_offset(run, count + 1, 397);
}

// Long runs of plain numbers, which the AVX2 path takes several chunks of
// 64 bytes a pass before their vector steps: a byte of each class at each
// place of a number at many places of a pass, a number of 64 bytes and 64
// bytes of white space amid them, room that ends at every number near the
// pass's end, the data's end and the block's edge at every place, and
// halfway points and their neighbours at every place of a step.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnPassesOfPlainNumbers) {
  std::mt19937_64 rng(59);
  const auto plain = [&](int length) {
    std::string s = rng() % 2 ? "-" : "";
    const int point = static_cast<int>(rng() % (length + 1));
    while (static_cast<int>(s.size()) < length)
      s += static_cast<int>(s.size()) == point && s.size() > 1
               ? '.'
               : static_cast<char>('0' + rng() % 10);
    return s;
  };
  const auto run_of = [&](int count) {
    std::string s;
    for (int k = 0; k < count; ++k)
      s += plain(static_cast<int>(rng() % 13) + 1) + (rng() % 29 ? " " : "\t");
    return s;
  };
  // A bad byte after 0 to 400 numbers: the read stops at it, or the
  // number goes singly and the pass starts again after it.
  const char bytes[] = {'7', '.', '-', '+', 'e', '\t', 'x', '\0', '\x80'};
  for (int before = 0; before < 400; before += 7) {
    SCOPED_TRACE(testing::Message() << before << " numbers before");
    const int length = static_cast<int>(rng() % 17) + 1;
    std::string number = plain(length);
    number[rng() % static_cast<std::size_t>(length)] = bytes[rng() % 9];
    expect_like_fscanf(run_of(before) + number + ' ' + run_of(120), 600,
                       {TABLE_BLOCK, 3000});
  }
  for (const std::string &odd :
       {std::string(70, '1'), std::string(64, '2'), std::string(63, '3'),
        std::string(100, ' '), std::string(64, '\n')}) {
    SCOPED_TRACE(testing::Message() << odd.size() << " bytes of " << odd[0]);
    for (int before = 0; before < 120; before += 11)
      expect_like_fscanf(run_of(before) + odd + ' ' + run_of(300), 600,
                         {TABLE_BLOCK});
  }
  // Room that ends at each number of the pass's last chunks and after,
  // among numbers of 1 to 13 bytes and of 1 to 3 (up to 32 a chunk).
  const std::string long_run = run_of(400);
  for (int attempts = 240; attempts <= 401; ++attempts)
    expect_like_fscanf(long_run, attempts, {TABLE_BLOCK});
  std::string short_run;
  for (int k = 0; k < 700; ++k)
    short_run += std::to_string(rng() % (k % 3 == 0 ? 1000 : 10)) + ' ';
  for (int attempts = 1; attempts <= 701; attempts += 3)
    expect_like_fscanf(short_run, attempts, {TABLE_BLOCK});
  // The data's end at every byte of a pass, and the block's edge.
  for (std::size_t size = 1000; size < 1600; size += 3)
    expect_like_fscanf(long_run.substr(0, size), 401, {TABLE_BLOCK});
  expect_like_fscanf_at_every_offset(long_run, 401, 1100);
  // Halfway points between floats that are whole numbers and their
  // neighbours ("16777217", "-33554434.0"), some of a run's numbers.
  std::string near;
  for (int k = 0; k < 600; ++k) {
    if (k % 3 != 0) {
      near += plain(static_cast<int>(rng() % 11) + 1) + ' ';
      continue;
    }
    const int e = static_cast<int>(rng() % 10) + 1;
    const std::int64_t m =
        (std::int64_t{1} << 23) + static_cast<std::int64_t>(rng() % (1u << 23));
    const std::int64_t mid = (m << e) + (std::int64_t{1} << (e - 1)) +
                             static_cast<std::int64_t>(rng() % 3) - 1;
    char number[40];
    std::snprintf(number, sizeof number, k % 2 ? "-%lld.%.*d" : "%lld.%.*d",
                  static_cast<long long>(mid), k % 5, 0);
    near += std::string(number).substr(0, 15) + ' ';
  }
  expect_like_fscanf(near, 601, {TABLE_BLOCK, 2000});
}

// Runs of numbers as "%g" writes a surface in metres (a sign, a mantissa
// of up to six digits, an exponent of a sign and two digits, zeros as
// "0"), which the AVX2 path takes four a step while its 64 bytes hold an
// 'e', with a number in one of 17 changed: each byte of its exponent made
// each kind of byte there is ('E', a third digit, a second 'e', no sign, a
// point, white space, a stray byte), an 'e' with no digit before it; the
// ends of the scales the path reads (k of m * 10^k from -23 to 23),
// overflow and subnormals; points halfway between floats and their
// neighbours by "%g" and "%.9g"; runs in which the numbers with an
// exponent come and go; all moved across the 64 bytes and cut by the
// block.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnRunsOfNumbersWithExponents) {
  std::mt19937_64 rng(67);
  char number[64];
  const auto metres = [&](int k) {
    if (k % 7 == 3) return std::string("0");
    const double v = std::ldexp(random_mantissa(rng), -25 - k % 3) *
                     (k % 2 ? -1.0 : 1.0);
    std::snprintf(number, sizeof number, "%g", v);
    return std::string(number);
  };
  std::string lead;
  for (int k = 0; k < 40; ++k) lead += metres(k) + " ";
  const std::string base = "-3.08373e-08";
  const char strays[] = {'0', '9', '+', '-', 'e', 'E', '.', ' ', 'x', '\0'};
  for (std::size_t place = 8; place <= base.size(); ++place)
    for (const char stray : strays) {
      std::string odd = base;
      if (place < base.size())
        odd[place] = stray;
      else
        odd += stray;
      std::string t = lead;
      for (int k = 0; k < 60; ++k)
        t += (k % 17 == 9 ? odd : metres(k)) + std::string(" ");
      SCOPED_TRACE(testing::Message() << shown(odd));
      expect_like_fscanf(t, 110, {TABLE_BLOCK, 300});
    }
  const char *const tokens[] = {
      "1.5e+23",  "1.5e+24",   "15e+22",    "15e+23",      "1.23e-20",
      "1.234e-20", "-1e-22",   "1e-23",     "9.9e-21",     "-9.99e-21",
      "1e+22",    "3.40282e+38", "3.40283e+38", "1.17549e-38", "1e-45",
      "7e-46",    "1.4e-45",   "-2e-40",    "5.e-05",      "e-05",
      "-e+05",    ".e-05",     "-.5e-05",   "+.5e+05",     "1e-05e",
      "2E-05",    "3e-005",    "4e05",      "5e+5",        "-0e+00",
      "12345678901e-05", "123456789012e-05", "1.2345678901e+07"};
  std::string text;
  for (const char *a : tokens) {
    for (int k = 0; k < 20; ++k) text += metres(k) + " ";
    text += std::string(a) + " ";
  }
  expect_like_fscanf(text, 800, {TABLE_BLOCK, 1000, 77});
  // Halfway points and their neighbours, of both signs, between zeros and
  // plain numbers.
  std::string halves;
  int count = 0;
  for (int k = 0; k < 2000; ++k, ++count) {
    const float f = std::ldexp(random_mantissa(rng),
                               static_cast<int>(rng() % 140) - 80);
    const double h = halfway_above(f);
    const double v =
        k % 3 == 0 ? h : std::nextafter(h, k % 3 == 1 ? 0.0 : 1e300);
    std::snprintf(number, sizeof number, k % 2 ? "%g" : "%.9g",
                  k % 4 < 2 ? -v : v);
    halves += k % 9 == 4 ? std::string("0") : number;
    halves += k % 344 == 343 ? "\n" : " ";
  }
  expect_like_fscanf(halves, count + 1, {TABLE_BLOCK, 4093});
  // Runs of plain numbers and of numbers with exponents, each 1 to 40
  // numbers long.
  std::string mixed;
  count = 0;
  for (int run = 0; run < 60; ++run)
    for (int k = 0; k < 1 + (run * 13) % 40; ++k, ++count)
      mixed += (run % 2 ? metres(k) : std::string(k % 2 ? "-12.5" : "0.25")) +
               (k % 50 == 49 ? "\n" : " ");
  expect_like_fscanf(mixed, count + 1, {TABLE_BLOCK, 999});
  expect_like_fscanf_at_every_offset(lead + mixed.substr(0, 400), 120, 333);
}

// Exponents as other writers put them: 'E', three digits ("%E" and some
// runtimes), one digit, no sign; each form in long runs, then all mixed,
// with halfway points and their neighbours, the ends of the scales, and
// a stray byte or a fourth digit now and then.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnRunsOfOtherExponentForms) {
  std::mt19937_64 rng(71);
  char number[64];
  // v by %g (or %.9g when nine is set), its exponent rewritten: capital,
  // digits (1 to 3, or as written at 0), its sign kept, or dropped when
  // it is '+' and drop is set.
  const auto written = [&](double v, bool capital, int digits, bool drop,
                           bool nine = false) {
    std::snprintf(number, sizeof number, nine ? "%.9g" : "%g", v);
    std::string t = number;
    const std::size_t e = t.find('e');
    if (e == std::string::npos) return t;
    std::string sign(1, t[e + 1]);
    std::string power = t.substr(e + 2);
    while (power.size() > 1 && power[0] == '0') power.erase(0, 1);
    if (digits > 0)
      while (static_cast<int>(power.size()) < digits) power = "0" + power;
    if (drop && sign == "+") sign.clear();
    return t.substr(0, e) + (capital ? "E" : "e") + sign + power;
  };
  const auto metres = [&](int k) {
    return std::ldexp(random_mantissa(rng), -25 - k % 3) *
           (k % 2 ? -1.0 : 1.0);
  };
  struct Form {
    bool capital;
    int digits;
    bool drop;
  };
  const Form forms[] = {{true, 2, false}, {false, 3, false}, {true, 3, false},
                        {false, 1, false}, {false, 1, true},  {true, 0, true},
                        {false, 2, true}};
  for (const Form &f : forms) {
    std::string t;
    int count = 0;
    for (int k = 0; k < 700; ++k, ++count) {
      const double v = k % 7 == 3   ? 0.0
                       : k % 5 == 1 ? metres(k) * 1e15  // e+07, e+08
                       : k % 5 == 2 ? metres(k) * 1e27  // e+19, e+20
                                    : metres(k);
      t += (k % 11 == 6 ? std::string("-2.5") : written(v, f.capital, f.digits, f.drop)) +
           (k % 344 == 343 ? "\n" : " ");
    }
    SCOPED_TRACE(testing::Message() << f.capital << f.digits << f.drop);
    expect_like_fscanf(t, count + 1, {TABLE_BLOCK, 1021});
    expect_like_fscanf_at_every_offset(t.substr(0, 300), 60, 211);
  }
  // Every form mixed, number by number, with halfway points, the ends of
  // the scales and bytes out of place.
  const char *const odd[] = {"1e-0008",  "1E+1234", "3.4E+38",  "3.5E+038",
                             "1e-045",   "7E-46",   "1.17549E-038",
                             "2e+0",     "2e+",     "2e",       "2E-5E",
                             "2e-5.",    "2e--5",   "e-5",      "-E5",
                             "1.5E+023", "15e22",   "1e+022",   "9.9e-021"};
  std::string mixed;
  int count = 0;
  for (int k = 0; k < 3000; ++k, ++count) {
    const Form &f = forms[rng() % std::size(forms)];
    std::string t;
    if (k % 23 == 11) {
      t = odd[(k / 23) % std::size(odd)];
    } else if (k % 3 == 0) {
      const float x = std::ldexp(random_mantissa(rng),
                                 static_cast<int>(rng() % 140) - 80);
      const double h = halfway_above(x);
      const double v = k % 9 == 0 ? h : std::nextafter(h, k % 2 ? 0.0 : 1e300);
      t = written(k % 4 < 2 ? -v : v, f.capital, f.digits, f.drop, k % 2 == 0);
    } else {
      t = written(metres(k), f.capital, f.digits, f.drop);
    }
    mixed += t + (k % 344 == 343 ? "\n" : " ");
  }
  expect_like_fscanf(mixed, count + 1, {TABLE_BLOCK, 4093, 999});
}

TEST(ReadTableFd, RetriesReadsThatASignalInterrupts) {
  // Without SA_RESTART a read that the signal interrupts fails with EINTR,
  // which is not the end of input.
  struct sigaction quiet {
  }, old{};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pthread_t reader = ::pthread_self();
  std::thread writer([&ends, reader] {
    if (::write(ends[1], "1 2 ", 4) != 4) std::abort();
    for (int i = 0; i < 20; ++i) {  // the reader waits for a third number
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::pthread_kill(reader, SIGUSR1);
    }
    if (::write(ends[1], "3 4\n", 4) != 4) std::abort();
    ::close(ends[1]);
  });
  float values[4] = {};
  EXPECT_EQ(read_table_fd(ends[0], values, 4), 4);
  writer.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(values[2], 3.0f);
  EXPECT_EQ(values[3], 4.0f);
}

}  // namespace

// Numbers of more than 15 bytes, which the AVX2 loops take singly, among
// short ones and in runs of their own: with and without exponents, at
// halfway points between floats and beside them, of mixed signs; one long
// number at every place of the 64 bytes; a stray byte after several of
// them; room that ends among them; the stop of a line among them.
TEST_P(ReadTablePath, StoresWhatFscanfStoresOnLongNumbersAmongShortOnes) {
  std::mt19937_64 rng(97);
  const char *const longs[] = {"%.17g", "%.12e", "%.10e",
                               "%.20f", "%.24e", "%.14f"};
  const char *const shorts[] = {"%.7e", "%g", "%.6f"};
  const auto number = [&rng](const char *format) {
    const float f = std::ldexp(static_cast<float>(rng() >> 40), -20) *
                    (rng() % 3 == 0 ? 1e-6f : 1.0f);
    double v = static_cast<double>(f);
    switch (rng() % 4) {
      case 0: v = halfway_above(f); break;
      case 1: v = std::nextafter(halfway_above(f), 0.0); break;
      default: break;
    }
    char s[96];
    std::snprintf(s, sizeof s, format, rng() % 2 ? -v : v);
    return std::string(s);
  };
  // Runs of 0 to 7 long numbers between runs of 0 to 3 short ones, a line
  // every 37 numbers; one long number in 10 of more than 64 bytes.
  for (const char *format : longs) {
    std::string text;
    int count = 0;
    while (count < 3000) {
      for (int k = static_cast<int>(rng() % 8); k > 0; --k, ++count)
        text += number(rng() % 10 == 0 ? "%.66f" : format) +
                (count % 37 == 36 ? "\n" : " ");
      for (int k = static_cast<int>(rng() % 4); k > 0; --k, ++count)
        text += number(shorts[rng() % 3]) + (count % 37 == 36 ? "\n" : " ");
    }
    SCOPED_TRACE(format);
    expect_like_fscanf(text, count + 1, {TABLE_BLOCK, 4093, 1000, 64});
    // Room that ends among them.
    expect_like_fscanf(text, count / 2 + 1, {TABLE_BLOCK, 4093});
  }
  // One long number at every place of the 64 bytes among short ones, cut
  // by the block at each place too.
  {
    std::string run;
    for (int k = 0; k < 12; ++k) run += number("%.7e") + " ";
    run += number("%.17g") + " " + number("%.12e") + " ";
    for (int k = 0; k < 12; ++k) run += number("%g") + " ";
    expect_like_fscanf_at_every_offset(run, 40, 121);
  }
  // Runs of only long numbers, a row a line, and a stray byte in the
  // n-th of them, after several taken singly.
  const char *const strays[] = {"x", "#", ",", "..", "e", "\x80", "+-"};
  int failures = 0;
  for (const char *format : {"%.17g", "%.12e"}) {
    std::string run;
    std::vector<std::size_t> ends;
    for (int k = 0; k < 400; ++k) {
      run += number(format);
      ends.push_back(run.size());
      run += k % 344 == 343 ? "\n" : " ";
    }
    SCOPED_TRACE(format);
    expect_like_fscanf(run, 401, {TABLE_BLOCK, 4093, 64, 7});
    for (const char *stray : strays) {
      for (const int n : {5, 6, 7, 8, 9, 40, 399}) {
        for (const int where : {0, 1, 3}) {
          std::string text = run;
          const std::size_t at =
              where == 0 ? ends[static_cast<std::size_t>(n)]
                         : ends[static_cast<std::size_t>(n)] - static_cast<std::size_t>(where) - 1;
          text.insert(at, stray);
          SCOPED_TRACE(testing::Message()
                       << "'" << stray << "' in number " << n << " at " << where);
          expect_like_fscanf(text, 401, {TABLE_BLOCK, at + 1, at + 64});
          if (HasFailure() && ++failures > 3) return;
        }
      }
    }
  }
}
