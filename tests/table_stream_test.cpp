// The table stream: a table of unknown length read in successive calls,
// stopping at the first failed attempt and telling where it stood. Values
// are compared by bits with read_table on the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "table.h"
#include "test_support.h"

namespace {

using gridimage_table::read_table;
using gridimage_table::TABLE_BLOCK;
using gridimage_table::Table_stream;
using test_support::bits;

// A descriptor reading text from its start, from an unlinked file.
class Text_fd {
 public:
  explicit Text_fd(const std::string &text) : file_(std::tmpfile()) {
    if (file_ == nullptr ||
        std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
        std::fflush(file_) != 0 || ::lseek(fileno(file_), 0, SEEK_SET) != 0)
      std::abort();
  }
  ~Text_fd() { std::fclose(file_); }
  Text_fd(const Text_fd &) = delete;
  Text_fd &operator=(const Text_fd &) = delete;

  int fd() const { return fileno(file_); }

 private:
  std::FILE *file_;
};

struct Streamed {
  std::vector<std::uint32_t> bits;
  Table_stream::Status status;
  long long line, column;
};

// Reads all of text through a stream in calls of 1 to most values, chosen
// by seed, and one more call after it stopped.
Streamed stream_all(const std::string &text, std::size_t block, int most,
                    unsigned seed) {
  Text_fd in(text);
  Table_stream stream(in.fd(), block);
  std::mt19937 rng(seed);
  Streamed s;
  std::vector<float> chunk(most);
  for (;;) {
    const int want = 1 + static_cast<int>(rng() % most);
    const int n = stream.read(chunk.data(), want);
    for (int k = 0; k < n; ++k) s.bits.push_back(bits(chunk[k]));
    if (n < want) break;
    EXPECT_EQ(stream.status(), Table_stream::READING);
  }
  EXPECT_EQ(stream.read(chunk.data(), 1), 0) << "after it stopped";
  s.status = stream.status();
  s.line = stream.line();
  s.column = stream.column();
  return s;
}

// The first n values read_table stores from text.
std::vector<std::uint32_t> read_table_bits(const std::string &text, int n) {
  std::vector<float> values(n);
  std::FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  EXPECT_EQ(read_table(in, values.data(), n), n);
  std::fclose(in);
  std::vector<std::uint32_t> b;
  for (float v : values) b.push_back(bits(v));
  return b;
}

struct Case {
  const char *text;
  int values;  // stored before the stream stopped
  Table_stream::Status status;
  long long line, column;
};

void check(const std::string &text, const Case &c, std::size_t block, int most,
           unsigned seed) {
  SCOPED_TRACE(testing::Message() << "block " << block << ", calls of up to "
                                  << most << ", seed " << seed);
  const Streamed s = stream_all(text, block, most, seed);
  ASSERT_EQ(s.bits.size(), static_cast<std::size_t>(c.values));
  if (c.values > 0) {
    EXPECT_EQ(s.bits, read_table_bits(text, c.values));
  }
  EXPECT_EQ(s.status, c.status);
  EXPECT_EQ(s.line, c.line);
  EXPECT_EQ(s.column, c.column);
}

constexpr auto ENDED = Table_stream::ENDED;
constexpr auto NOT_A_NUMBER = Table_stream::NOT_A_NUMBER;

TEST(TableStream, TellsWhereTheFirstFailedAttemptStood) {
  const Case cases[] = {
      {"1 2,3", 2, NOT_A_NUMBER, 1, 4},         // the comma, left in place
      {"1 - 3", 1, NOT_A_NUMBER, 1, 4},         // the blank after a lone sign
      {"1 . 3", 1, NOT_A_NUMBER, 1, 4},         // ... and after a lone point
      {"1.5\n2 abc\n", 2, NOT_A_NUMBER, 2, 3},  // a word's first letter
      {"1 2 3 x", 3, NOT_A_NUMBER, 1, 7},       // garbage after the last one
      {"1.5x", 1, NOT_A_NUMBER, 1, 4},          // ... right after it
      {"1\r\n2\r\n3,\r\n", 3, NOT_A_NUMBER, 3, 2},  // CRLF lines
      {"1\r\n\r\n -\r\n", 1, NOT_A_NUMBER, 3, 3},   // the \r after a sign
      {"nax", 0, NOT_A_NUMBER, 1, 3},          // taken, but not as a number
      {"1 infinx", 1, NOT_A_NUMBER, 1, 8},     // "infin" taken, then "x"
      {"0x 1", 0, NOT_A_NUMBER, 1, 3},         // a "0x" with no digit
      {"1e5e5", 1, NOT_A_NUMBER, 1, 4},        // a second exponent
      {"\n\n1 -", 1, NOT_A_NUMBER, 3, 4},      // the input ends in the sign
      {"1 in", 1, NOT_A_NUMBER, 1, 5},         // ... or in a word
      {"-inf nan 0x1p3 1e+", 4, ENDED, 0, 0},  // every form of number
      {" 1 2 \n\n\t ", 2, ENDED, 0, 0},        // only white space left
      {"", 0, ENDED, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    for (const std::size_t block :
         {std::size_t{1}, std::size_t{3}, TABLE_BLOCK})
      check(c.text, c, block, 3, 1);
  }
}

// A line of numbers in the sample tables' layout, which the fast paths
// take whole lines at a time.
std::string sample_line(int numbers, std::mt19937 &rng) {
  std::string line;
  char number[32];
  for (int k = 0; k < numbers; ++k) {
    const double v = (static_cast<double>(rng() % 2000001) - 1e6) / 3.7e6;
    std::snprintf(number, sizeof number, "%14.6e", v);
    line += number;
  }
  return line + "\n";
}

TEST(TableStream, StopsAtTheFailureAcrossBlocksAndFastPaths) {
  struct Shape {
    int lines, per_line;  // numbers before the bad line
    const char *bad;      // the bad line, after 3 numbers of it
  };
  const Shape shapes[] = {
      {8000, 8, " ; 1\n"},  // past many blocks of learnt lines
      {3, 700, "  -x\n"},   // lines of some 10 KiB, longer than a block
      {14000, 8, "\r\n"},   // no failure: the stream ends
  };
  std::mt19937 rng(11);
  for (const Shape &shape : shapes) {
    std::string text;
    for (int i = 0; i < shape.lines; ++i)
      text += sample_line(shape.per_line, rng);
    std::string last = sample_line(3, rng);
    last.pop_back();
    const bool fails = std::string(shape.bad) != "\r\n";
    // The failure is the first character after a blank that is no digit
    // or sign, or after a sign.
    const long long column =
        static_cast<long long>(last.size() + (shape.bad[2] == '-' ? 4 : 2));
    text += last + shape.bad;
    const Case c{"", shape.lines * shape.per_line + 3,
                 fails ? NOT_A_NUMBER : ENDED, fails ? shape.lines + 1 : 0,
                 fails ? column : 0};
    SCOPED_TRACE(testing::Message() << shape.lines << " lines of "
                                    << shape.per_line << ", then" << shape.bad);
    for (const std::size_t block : {std::size_t{4093}, TABLE_BLOCK})
      for (const int most : {1, 100, 50000}) check(text, c, block, most, 7);
  }
}

TEST(TableStream, ReturnsWhenTheBytesInHandSettleTheAttempts) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Table_stream stream(ends[0]);
  float values[8];
  // The writer keeps the pipe open: the blank after "3" settles 3 attempts.
  ASSERT_EQ(::write(ends[1], "1 2 3 ", 6), 6);
  ASSERT_EQ(stream.read(values, 3), 3);
  EXPECT_EQ(stream.status(), Table_stream::READING);
  ASSERT_EQ(::write(ends[1], "4 5,", 4), 4);
  ::close(ends[1]);
  ASSERT_EQ(stream.read(values + 3, 5), 2);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(values[k], k + 1.0f);
  EXPECT_EQ(stream.status(), NOT_A_NUMBER);
  EXPECT_EQ(stream.line(), 1);
  EXPECT_EQ(stream.column(), 10);
  ::close(ends[0]);
}

TEST(TableStream, TellsAFailedRead) {
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  Table_stream stream(folder);
  float value;
  EXPECT_EQ(stream.read(&value, 1), 0);
  EXPECT_EQ(stream.status(), Table_stream::READ_ERROR);
  ::close(folder);
}

}  // namespace
