// The table stream: a table of unknown length read in successive calls,
// stopping at the first failed attempt and telling where it stood. Values
// are compared by bits with read_table on the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "path_test.h"
#include "table.h"
#include "test_support.h"
#include "vector_paths.h"

namespace {

using gridimage_internal::Vector_path;
using gridimage_table::read_table;
using gridimage_table::TABLE_BLOCK;
using gridimage_table::Table_rows;
using gridimage_table::Table_stream;
using gridimage_table::Table_syntax;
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
  Table_rows rows;
};

// Reads all of text through a stream in calls of 1 to most values, chosen
// by seed, and one more call after it stopped.
Streamed stream_all(const std::string &text, std::size_t block, int most,
                    unsigned seed, const Table_syntax &syntax = {},
                    Vector_path widest = gridimage_table::TABLE_WIDEST) {
  Text_fd in(text);
  Table_stream stream(in.fd(), syntax, block, widest);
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
  s.rows = stream.rows();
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

// Blank lines by the tens of thousands: every byte of a block a break, as
// many as the counter's bytewise sums can hold, and more.
TEST(TableStream, CountsEveryBreakOfBlocksFullOfThem) {
  for (const std::size_t breaks :
       {std::size_t{31}, std::size_t{32 * 127}, std::size_t{32 * 127 + 1},
        std::size_t{200003}}) {
    const std::string text = "1" + std::string(breaks, '\n') + "  2\n\n\n x";
    const Case c{"", 2, NOT_A_NUMBER, static_cast<long long>(breaks) + 4, 2};
    SCOPED_TRACE(testing::Message() << breaks << " breaks");
    for (const std::size_t block : {std::size_t{4093}, TABLE_BLOCK})
      check(text, c, block, 5, 3);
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

namespace {

// The text a syntax stands for: each comment and each comma made blanks.
std::string plain_of(const std::string &text, const Table_syntax &syntax) {
  std::string plain = text;
  bool comment = false;
  for (char &c : plain) {
    comment = syntax.comments && (comment || c == '#') && c != '\n';
    if (comment || (syntax.commas && c == ',')) c = ' ';
  }
  return plain;
}

constexpr Table_syntax COMMENTS{true, false, false};
constexpr Table_syntax COMMAS{false, true, false};
constexpr Table_syntax BOTH{true, true, false};
constexpr Table_syntax ROWS{false, false, true};
constexpr auto EMPTY_FIELD = Table_stream::EMPTY_FIELD;
constexpr auto NO_COMMA = Table_stream::NO_COMMA;

// Reads text with syntax on path in blocks of several sizes and calls of
// several lengths: the same values as read_table on its plain text, the
// status and place c gives, and (for a table read to its end) the rows.
void check_syntax(Vector_path path, const std::string &text,
                  const Table_syntax &syntax, const Case &c,
                  const Table_rows &rows,
                  std::initializer_list<std::size_t> blocks = {1, 3, 4093,
                                                               TABLE_BLOCK}) {
  for (const std::size_t block : blocks) {
    for (const int most : {1, 7, 50000}) {
      SCOPED_TRACE(testing::Message()
                   << "block " << block << ", calls of up to " << most);
      const Streamed s = stream_all(text, block, most, 5, syntax, path);
      ASSERT_EQ(s.bits.size(), static_cast<std::size_t>(c.values));
      if (c.values > 0) {
        EXPECT_EQ(s.bits, read_table_bits(plain_of(text, syntax), c.values));
      }
      EXPECT_EQ(s.status, c.status);
      EXPECT_EQ(s.line, c.line);
      EXPECT_EQ(s.column, c.column);
      if (c.status == ENDED) {
        EXPECT_EQ(s.rows.rows, rows.rows);
        EXPECT_EQ(s.rows.length, rows.length);
        EXPECT_EQ(s.rows.uneven_line, rows.uneven_line);
        EXPECT_EQ(s.rows.uneven_length, rows.uneven_length);
        EXPECT_EQ(s.rows.exact, rows.exact);
      }
    }
  }
}

// The tests of the syntax run once for each path of the table reader
// (TABLE_READER_PATHS), whose syntax pass and lines differ.
class TableStreamPath : public test_support::On_vector_path {};

TEST_P(TableStreamPath, TakesCommentsAndCommasAsAsked) {
  struct Syntax_case {
    Table_syntax syntax;
    Case c;
    Table_rows rows;
  };
  const Syntax_case cases[] = {
      // Comments: on lines of their own, after numbers, anything in them.
      {COMMENTS, {"# x y\n1 2 # mm, 3\n\n3 4#\n#", 4, ENDED, 0, 0}, {2, 2}},
      {COMMENTS, {"1 #,x\n2 x", 2, NOT_A_NUMBER, 2, 3}, {}},
      {COMMENTS, {"1 2 3e#x", 3, ENDED, 0, 0}, {1, 3}},  // "3e" as fscanf
      {{}, {"1 2#c", 2, NOT_A_NUMBER, 1, 4}, {}},      // not asked: a '#' fails
      {COMMAS, {"1 ,2#", 2, NOT_A_NUMBER, 1, 5}, {}},  // ... with commas too
      // Commas: white space around them or not, CR-LF lines.
      {COMMAS, {"1,2, 3 ,\t4\r\n-5,6e1,7,8\r\n\n", 8, ENDED, 0, 0}, {2, 4}},
      {COMMAS, {"1,2\n3", 3, ENDED, 0, 0}, {2, 2, 2, 1}},
      {COMMAS, {"1,,2", 1, EMPTY_FIELD, 1, 3}, {}},   // between two commas
      {COMMAS, {" ,1", 0, EMPTY_FIELD, 1, 2}, {}},    // before the first one
      {COMMAS, {"1,\n2", 1, EMPTY_FIELD, 1, 3}, {}},  // at the line's end
      {COMMAS, {"1\n2, \r\n", 2, EMPTY_FIELD, 2, 5}, {}},
      {COMMAS, {"1,2,", 2, EMPTY_FIELD, 1, 5}, {}},    // at the input's end
      {BOTH, {"1, # c\n", 1, EMPTY_FIELD, 1, 4}, {}},  // at a comment
      {COMMAS, {"1,2 3", 2, NO_COMMA, 1, 5}, {}},
      {COMMAS, {"1,x", 1, NOT_A_NUMBER, 1, 3}, {}},
      {COMMAS, {"1,2-,3", 2, NOT_A_NUMBER, 1, 5}, {}},  // "-" then a blank
      {COMMAS, {"1;2", 1, NOT_A_NUMBER, 1, 2}, {}},
      // Counts alone: blank lines do not count; numbers run together do.
      {ROWS, {"1 2 3\n\n 4 5 6 \n7 8\n9 1 2", 11, ENDED, 0, 0}, {4, 3, 4, 2}},
      {ROWS, {"1-2 3\n4 5\n", 5, ENDED, 0, 0}, {2, 2, 0, 0, false}},
      {ROWS, {"", 0, ENDED, 0, 0}, {}},
  };
  for (const Syntax_case &sc : cases) {
    SCOPED_TRACE(sc.c.text);
    check_syntax(path(), sc.c.text, sc.syntax, sc.c, sc.rows);
  }
}

// Counts on lines longer than the 64 bytes the count takes at a time, of
// many widths, blank lines and CR-LF among them, and one line short of a
// number far into the table: each line end falls at every place of those
// 64 bytes. Alone, and with comments (of lines their own, after numbers,
// some longer than 64 bytes) in the same table.
TEST_P(TableStreamPath, CountsTheNumbersOnLongLines) {
  std::mt19937 rng(29);
  std::string plain, commented;
  const int lines = 900, per_line = 8, uneven = 777;
  int counted = 0;
  long long uneven_line = 0;
  const std::string remark =
      "# x 1 2, #" + std::string(rng() % 2 ? 70 : 3, 'y');
  for (int i = 1; i <= lines + 40; ++i) {
    if (i % 23 == 0) {  // blank, white space only, or a comment
      plain += i % 2 == 0 ? "\n" : " \t \r\n";
      commented += i % 2 == 0 ? "\n" : remark + "\r\n";
      continue;
    }
    ++counted;
    if (counted == uneven) uneven_line = i;
    const int n = counted == uneven ? per_line - 1 : per_line;
    std::string line;
    for (int k = 0; k < n; ++k) {
      char number[40];
      std::snprintf(number, sizeof number, rng() % 3 == 0 ? "%.9g" : "%14.6e",
                    (static_cast<double>(rng() % 2000001) - 1e6) / 3.7e3);
      line += std::string(1 + rng() % 3, ' ') + number +
              (rng() % 5 == 0 ? "\t" : "");
    }
    const char *end = rng() % 4 == 0 ? "\r\n" : "\n";
    plain += line + end;
    commented += line + (i % 5 == 0 ? remark.substr(0, i % 70) : "") + end;
  }
  const Table_rows rows{counted, per_line, uneven_line, per_line - 1};
  const Case c{"", counted * per_line - 1, ENDED, 0, 0};
  check_syntax(path(), plain, ROWS, c, rows, {1, 61, 4093, TABLE_BLOCK});
  check_syntax(path(), commented, COMMENTS, c, rows,
               {1, 61, 4093, TABLE_BLOCK});
}

// Many lines, past many blocks, in every fast path's reach: the sample
// layout, lines of "%g" and of "%.9g" longer than a block, with commas,
// comments and CR-LF.
TEST_P(TableStreamPath, ReadsLongTablesWithCommentsAndCommas) {
  std::mt19937 rng(13);
  struct Shape {
    const char *format;
    int lines, per_line;
  };
  for (const Shape shape : {Shape{"%14.6e", 2000, 8}, Shape{"%g", 4, 3000},
                            Shape{"%.9g", 300, 40}}) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << shape.format << (crlf ? ", CR-LF" : ""));
      std::string text = "# a table\n";
      for (int i = 0; i < shape.lines; ++i) {
        for (int k = 0; k < shape.per_line; ++k) {
          const double v = (static_cast<double>(rng() % 2000001) - 1e6) / 3.7e6;
          char number[40];
          std::snprintf(number, sizeof number, shape.format, v);
          if (k > 0) text += rng() % 4 == 0 ? " , " : ",";
          text += number;
        }
        text += i % 7 == 3 ? " # a note, or two\n" : crlf ? "\r\n" : "\n";
      }
      const int values = shape.lines * shape.per_line;
      check_syntax(path(), text, BOTH, {"", values, ENDED, 0, 0},
                   {shape.lines, shape.per_line}, {4093, TABLE_BLOCK});
    }
  }
}

// The counts of a plain text, line by line: the runs of bytes between
// white space (any byte up to ' ' or from 0x80) on each line.
Table_rows rows_of(const std::string &plain) {
  Table_rows r;
  long long line = 1, on_line = 0;
  bool in_number = false;
  const auto end_line = [&] {
    if (on_line > 0) {
      if (++r.rows == 1) {
        r.length = on_line;
      } else if (on_line != r.length && r.uneven_line == 0) {
        r.uneven_line = line;
        r.uneven_length = on_line;
      }
    }
    on_line = 0;
    ++line;
    in_number = false;
  };
  for (const unsigned char c : plain) {
    if (c == '\n') {
      end_line();
    } else if (c <= ' ' || c >= 0x80) {
      in_number = false;
    } else if (!in_number) {
      in_number = true;
      ++on_line;
    }
  }
  end_line();
  return r;
}

// Lines of one form the line path learns and takes whole, among which
// the count of each line must come out as from its bytes: lines of
// another count (of the same form, 4 or 12 numbers, and not, 7), lines of
// no number (blank, white space, comments), comments after numbers, CR-LF
// lines of the form, and a first line of another count; in blocks whose
// edges cut lines anywhere.
TEST_P(TableStreamPath, CountsLearntLinesAsTheirBytes) {
  std::mt19937 rng(41);
  const auto line_of = [&rng](int n, const char *end) {
    std::string line;
    for (int k = 0; k < n; ++k) {
      char number[40];
      std::snprintf(number, sizeof number, "%14.6e",
                    (static_cast<double>(rng() % 2000001) - 1e6) / 3.7e3);
      line += number;
    }
    return line + end;
  };
  struct Shape {
    const char *what;
    int first;      // numbers on the first line
    int odd_every;  // a line of another kind every so many (0: none)
    bool comments;
  };
  for (const Shape shape : {Shape{"learnt lines alone", 8, 0, false},
                            Shape{"a short first line", 4, 0, false},
                            Shape{"lines of other counts", 8, 97, false},
                            Shape{"lines of no number", 8, 31, false},
                            Shape{"comments", 8, 53, true}}) {
    SCOPED_TRACE(shape.what);
    std::string text = line_of(shape.first, "\n");
    int values = shape.first;
    for (int i = 1; i < 3000; ++i) {
      if (shape.odd_every == 0 || i % shape.odd_every != 0) {
        text += line_of(8, i % 700 < 40 ? "\r\n" : "\n");
        values += 8;
        continue;
      }
      if (shape.comments) {
        const char *const remarks[] = {"# mm\n", "  # x 1 2\r\n", "\n"};
        const int r = static_cast<int>(rng() % 4);
        if (r < 3) {
          text += remarks[r];
        } else {
          text += line_of(8, " # 1 2 3\n");
          values += 8;
        }
        continue;
      }
      if (shape.odd_every == 31) {
        const char *const empty[] = {"\n", " \t \n", "\r\n"};
        text += empty[rng() % 3];
        continue;
      }
      const int counts[] = {4, 12, 7};
      const int n = counts[rng() % 3];
      text += line_of(n, "\n");
      values += n;
    }
    const Table_syntax syntax{shape.comments, false, true};
    const Table_rows rows = rows_of(plain_of(text, syntax));
    check_syntax(path(), text, syntax, {"", values, ENDED, 0, 0}, rows,
                 {61, 4093, 4096 + 57, TABLE_BLOCK});
  }
}

// One long line of numbers and commas with white space of every width
// around them, so that numbers, commas and blanks meet the edges of the
// 64 bytes the pass takes at a time in every way, and one fault far into
// it: a comma left out, or a field left empty.
TEST_P(TableStreamPath, FindsAFaultAmongNumbersAndCommasByTurns) {
  std::mt19937 rng(7);
  const auto blanks = [&rng] { return std::string(rng() % 4, ' '); };
  for (int trial = 0; trial < 12; ++trial) {
    const int fault = 200 + static_cast<int>(rng() % 1500);
    const bool no_comma = trial % 2 == 0;
    std::string text;
    long long column = 0;
    for (int k = 0; k < 2000; ++k) {
      if (k > 0) {
        text += blanks();
        if (k == fault && !no_comma) {
          text += "," + blanks();
          column = static_cast<long long>(text.size()) + 1;
        }
        if (k != fault || !no_comma) text += ",";
        text += blanks();
        if (k == fault && no_comma) {
          text += " ";
          column = static_cast<long long>(text.size()) + 1;
        }
      }
      text += std::to_string(static_cast<int>(rng() % 200001) - 100000);
    }
    text += "\n";
    SCOPED_TRACE(testing::Message() << "fault at number " << fault);
    check_syntax(path(), text, COMMAS,
                 {"", fault, no_comma ? NO_COMMA : EMPTY_FIELD, 1, column}, {},
                 {4093, TABLE_BLOCK});
  }
}

// With a syntax, the line ends of the blocks dropped are those its counts
// saw, not counted again: a failure far into a table of learnt lines,
// lines of other widths and counts, blank and CR-LF lines, lines longer
// than a block, comments (some crossing a block's edge) and commas, stands
// at its own line and column under each syntax and block size.
TEST_P(TableStreamPath, PlacesAFailureFarIntoATableWithItsSyntax) {
  std::mt19937 rng(23);
  for (const Table_syntax syntax : {COMMENTS, COMMAS, BOTH, ROWS}) {
    const std::string separator = syntax.commas ? "," : " ";
    std::string text;
    int values = 0;
    for (int i = 0; i < 2500; ++i) {
      const int kind = static_cast<int>(rng() % 16);
      std::string line;
      if (kind < 9 && !syntax.commas) {
        line = sample_line(8, rng);
        values += 8;
      } else if (kind == 9) {
        line = rng() % 2 ? "\r\n" : " \t\n";
      } else {
        // Numbers of changing widths: many for a line longer than a block.
        const int n = kind == 10 && i % 500 == 7 ? 9000 : 1 + rng() % 40;
        for (int k = 0; k < n; ++k) {
          if (k > 0) line += separator + std::string(rng() % 2, ' ');
          line += std::to_string(static_cast<int>(rng() % 2000001) - 1000000);
        }
        values += n;
        if (syntax.comments && kind == 11)
          line += " # " + std::string(rng() % 300, 'c');
        line += rng() % 8 == 0 ? "\r\n" : "\n";
      }
      if (syntax.comments && kind == 12) line += "# 1 2, 3\n";
      text += line;
    }
    const long long lines = 1 + std::count(text.begin(), text.end(), '\n');
    text += "12" + separator + "x 5\n";
    SCOPED_TRACE(testing::Message() << "comments " << syntax.comments
                                    << ", commas " << syntax.commas);
    check_syntax(path(), text, syntax,
                 {"", values + 1, NOT_A_NUMBER, lines,
                  static_cast<long long>(3 + separator.size())},
                 {}, {61, 4093, TABLE_BLOCK});
  }
}

// Faults just after the 64 bytes of numbers and commas by turns that the
// pass takes whole: at a comment, a line end, or within those 64 bytes,
// the alternation cut at every place of them.
TEST_P(TableStreamPath, FindsAFaultRightAfterNumbersAndCommasByTurns) {
  for (int k = 40; k < 72; k += 3) {
    std::string numbers;
    for (int j = 0; j < k; ++j)
      numbers += (j > 0 ? "," : "") + std::to_string(j * 37 % 1000);
    const auto size = static_cast<long long>(numbers.size());
    struct After {
      const char *text;
      int values;  // beyond the k before
      Table_stream::Status status;
      long long line, column;  // the column from the end of the numbers
    };
    const After afters[] = {
        {",,5\n", 0, EMPTY_FIELD, 1, 2},
        {", # c\n", 0, EMPTY_FIELD, 1, 3},
        {" # c\n1,,2", 1, EMPTY_FIELD, 2, -size + 3},
        {"\n3 4\n", 1, NO_COMMA, 2, -size + 3},
        {", 7,8 # c\n", 2, ENDED, 0, -size},
    };
    for (const After &a : afters) {
      SCOPED_TRACE(testing::Message() << k << " numbers, then " << a.text);
      check_syntax(path(), numbers + a.text, BOTH,
                   {"", k + a.values, a.status, a.line,
                    a.status == ENDED ? 0 : size + a.column},
                   {1, static_cast<int>(k + a.values)}, {61, TABLE_BLOCK});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    , TableStreamPath,
    testing::ValuesIn(gridimage_internal::TABLE_READER_PATHS),
    test_support::path_tag);

}  // namespace
