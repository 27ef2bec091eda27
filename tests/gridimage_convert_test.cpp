// `gridimage convert` end to end: the converter's bytes under --scale, text
// that reads back to the same floats, FITS files checked by a second,
// independent reader (astropy, where installed), and the errors, each of
// which leaves an old output file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::bits;
using test_support::floats;
using test_support::from_bits;
using test_support::hex_bits;
using test_support::names_in;
using test_support::Program_result;
using test_support::raw;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

// Runs the built tool as a child process and judges it from outside: by exit status, by what it
// prints on each stream and by the bytes it leaves on disk. A test makes its own temporary folder,
// writes inputs there, runs the tool through gridimage() and reads the results back. Floats are
// compared by bit pattern, because == would take -0 for 0 and would find no NaN equal to itself.
// The ConvertFits tests are compiled only with FITS support, and those that need astropy skip
// themselves where it is not installed.
const std::string TOOL = GRIDIMAGE_TOOL_PATH;

// The tool's working directory is the test's folder, so arguments can be bare file names. The
// error messages then carry those same bare names, which is why the tests can compare run.err with
// fixed text. The input argument is the path of a file to feed to standard input, not the text
// itself.
Program_result gridimage(const Temp_dir &dir,
                         const std::vector<std::string> &args,
                         const std::string &input = "") {
  return test_support::run_in(dir.path(), TOOL, args, input);
}

// Holds the tool to the output of a separate converter program. In each of two folders that
// converter runs once and leaves primary.new and second.new; the tool then converts the same two
// tables with a scale, and its bytes must be the same. The first folder holds the sample maps, the
// second a table of odd number forms.
TEST(Convert, ScaleGivesTheConvertersBytes) {
  Temp_dir dir;
  ASSERT_EQ(test_support::run_in(dir.path(), MAKE_SAMPLE_MAPS_PATH).status, 0);
  // A third full table of the forms a reader can get wrong: signs, hex,
  // overflow, underflow, ties, long digit strings, NaN, infinity.
  const char *const forms[] = {"-0",
                               "0x1.8p3",
                               "1e-50",
                               "inf",
                               "-nan",
                               "NaN",
                               "1e39",
                               "-3.4028235e38",
                               "1e-45",
                               "7e-46",
                               "+.5",
                               "1.00000005960464477539062500000001",
                               "0.1000000000000000055511151231257827",
                               "16777217",
                               "-Infinity",
                               "1E+2",
                               "0X.8P-1",
                               "2.5e-38"};
  // The seed is fixed and the standard defines this generator's sequence, so each run builds the
  // same table and a failure can be repeated.
  std::mt19937 random(13);
  std::string odd;
  // 344 x 344 is 118336 numbers. Where k is a multiple of 3 the next of the 18 forms is taken: k =
  // 0 gives "-0", k = 3 gives "0x1.8p3", and k = 54 starts again at "-0".
  for (int k = 0; k < 344 * 344; ++k) {
    char number[64];
    if (k % 3 == 0) {
      odd += forms[k / 3 % (sizeof forms / sizeof forms[0])];
    } else {
      // Any 32-bit pattern may come up here, so the table also gets random subnormals, infinities
      // and NaNs.
      const float v = from_bits(static_cast<std::uint32_t>(random()));
      // Nine significant digits are enough to identify any finite float, and %a is exact, so both
      // spellings stand for v itself and a reader that rounds wrongly shows up as a different
      // value.
      std::snprintf(number, sizeof number, k % 3 == 1 ? "%.9g" : "%a",
                    static_cast<double>(v));
      odd += number;
    }
    // Lines break after every 7 numbers although the map is 344 wide, so its shape has to come
    // from the count and not from the line breaks. The newline wins where both tests hold, as at k
    // = 20. The last number, k = 118335, is followed by a tab, so the table does not end in a
    // newline.
    odd += k % 7 == 6 ? "\n" : (k % 5 == 0 ? "\t" : " ");
  }
  const std::string odd_folder = dir.file("odd");
  fs::create_directory(odd_folder);
  write_file(odd_folder + "/newpri.tab", odd);
  // The second table is the plain sample again, so that both folders offer the pair of names the
  // loop below expects.
  fs::copy_file(dir.file("newsec.tab"), odd_folder + "/newsec.tab");
  for (const std::string &folder : {dir.path(), odd_folder}) {
    ASSERT_EQ(test_support::run_in(folder, MAP_CONVERT_PATH).status, 0);
    for (const char *table : {"newpri.tab", "newsec.tab"}) {
      SCOPED_TRACE(folder + "/" + table);
      const Program_result run = test_support::run_in(
          folder, TOOL, {"convert", "--scale", "1.1568556", table, "out.new"});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
      // The character at index 3 tells the tables apart: 'p' in newpri.tab, 's' in newsec.tab.
      const std::string want = read_file(
          folder + (table[3] == 'p' ? "/primary.new" : "/second.new"));
      // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole binary maps.
      EXPECT_TRUE(read_file(folder + "/out.new") == want);
    }
  }
}

// Goes from raw to text and back to raw. The text is first taken apart token by token, so that a
// fault in the writer is not hidden by a reader that makes the same mistake; only then does the
// tool read its own text. A NaN is written as plain "nan", which drops its sign and payload, so
// for NaNs only being NaN is checked.
TEST(Convert, TextReadsBackToTheSameBits) {
  std::vector<float> values = {
      0.0f,
      -0.0f,
      1.0f,
      0.1f,
      -2.5f,
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(),
      -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::denorm_min(),
      from_bits(0x007FFFFF),  // largest subnormal
      std::numeric_limits<float>::min(),
      std::numeric_limits<float>::max(),
      -std::numeric_limits<float>::max(),
      16777216.0f,
      1e10f,
      from_bits(0x7FA00001),  // a signalling NaN with a payload
      123456789.0f,
      1.17549421e-38f,
  };
  std::mt19937 random(1);
  // Filled up to 21000 values, a whole number of rows of 7, because the tool is given only --nx
  // and must work out the 3000 rows from the count.
  while (values.size() < 7 * 3000)
    values.push_back(from_bits(static_cast<std::uint32_t>(random())));
  Temp_dir dir;
  write_file(dir.file("map.raw"), raw(values));
  ASSERT_EQ(
      gridimage(dir, {"convert", "--nx", "7", "map.raw", "map.txt"}).status, 0);
  const std::string text = read_file(dir.file("map.txt"));
  // One row a line, one space between values, each its own shortest form.
  std::istringstream lines(text);
  std::size_t k = 0;
  int rows = 0;
  for (std::string line; std::getline(lines, line); ++rows) {
    std::size_t start = 0;
    for (int x = 0; x < 7; ++x, ++k) {
      const std::size_t end = line.find(' ', start);
      // A space must follow each of the first six values and none the seventh. A missing, doubled
      // or trailing space therefore stops the test here.
      ASSERT_EQ(end == std::string::npos, x == 6) << line;
      const std::string token = line.substr(start, end - start);
      // After the last token end is npos and this wraps to 0, which does no harm because the row
      // ends there and start is set afresh for the next line.
      start = end + 1;
      ASSERT_LT(k, values.size());
      const float v = values[k];
      SCOPED_TRACE(testing::Message() << "value " << k << ": " << token);
      if (std::isnan(v)) {
        EXPECT_EQ(token, "nan");
        continue;
      }
      char *stop = nullptr;
      EXPECT_EQ(bits(std::strtof(token.c_str(), &stop)), bits(v));
      // The whole token must be used up: strtof would otherwise accept a good number with stray
      // characters behind it.
      EXPECT_EQ(*stop, '\0');
      float scanned = 0.0f;
      EXPECT_EQ(std::sscanf(token.c_str(), "%f", &scanned), 1);
      EXPECT_EQ(bits(scanned), bits(v));
      // Shortest: no longer than the fewest %g digits that read back.
      char shortest[32];
      // Nine digits always read back to the same float, so the loop ends with a form that does.
      // 0.1f is done at one digit, while 16777216 needs eight. The check is "no longer than",
      // since a form such as 1e10 would be shorter than the 1e+10 that %g prints.
      for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(shortest, sizeof shortest, "%.*g", digits,
                      static_cast<double>(v));
        if (bits(std::strtof(shortest, nullptr)) == bits(v)) break;
      }
      EXPECT_LE(token.size(), std::strlen(shortest)) << shortest;
    }
  }
  EXPECT_EQ(rows, 3000);
  // Pins the exact spelling of the first seven values, signed zero and infinities included, which
  // the checks by value above would let vary.
  const std::string first_row = "0 -0 1 0.1 -2.5 inf -inf\n";
  EXPECT_EQ(text.substr(0, first_row.size()), first_row);

  ASSERT_EQ(
      gridimage(dir, {"convert", "--nx", "7", "map.txt", "back.raw"}).status,
      0);
  const std::vector<float> back = floats(read_file(dir.file("back.raw")));
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) {
      EXPECT_TRUE(std::isnan(back[i])) << i;
    } else {
      EXPECT_EQ(bits(back[i]), bits(values[i])) << i;
    }
  }
}

// The output name's extension picks the format unless --to overrides it: the third case writes
// text into a file called out.raw. The input is the same 2 x 2 map in either format, so one set of
// expected values serves all the cases.
TEST(Convert, FormatsFollowTheNamesUnlessGiven) {
  Temp_dir dir;
  const std::vector<float> values = {1.5f, -2.0f, 0.25f, 8.0f};
  write_file(dir.file("in.raw"), raw(values));
  write_file(dir.file("in.tab"), "1.5 -2\n0.25 8\n");
  struct Case {
    std::vector<std::string> args;
    const char *output;
    const char *starts;  // what the output begins with; "" for the raw map
  };
  const Case cases[] = {
      {{"in.raw", "out.txt"}, "out.txt", "1.5 -2\n0.25 8\n"},
      {{"in.tab", "out.raw"}, "out.raw", ""},
      {{"--to", "text", "in.raw", "out.raw"}, "out.raw", "1.5 -2\n"},
      {{"--from", "raw", "--to", "raw", "in.raw", "out.tab"}, "out.tab", ""},
#ifdef GRIDIMAGE_WITH_FITS
      {{"in.tab", "out.fits"}, "out.fits", "SIMPLE  ="},
      {{"in.tab", "out.FIT"}, "out.FIT", "SIMPLE  ="},
      {{"in.raw", "out.fts"}, "out.fts", "SIMPLE  ="},
#endif
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.output);
    const Program_result run = gridimage(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string got = read_file(dir.file(c.output));
    // A raw map has no signature to look for, so the empty marker asks for a comparison of the
    // whole file; the other formats are checked only by how they begin.
    if (*c.starts == '\0') {
      EXPECT_TRUE(got == raw(values));
    } else {
      EXPECT_EQ(got.substr(0, std::strlen(c.starts)), c.starts);
    }
    // Two cases write out.raw. Removing it in between keeps the later one from passing on the
    // earlier one's file.
    fs::remove(dir.file(c.output));
  }
}

TEST(Convert, ReadsStandardInputAndWritesStandardOutput) {
  Temp_dir dir;
  write_file(dir.file("in.tab"), "1 2\n3 4\n");
  // This is a path, so the later runs that pass it read whatever in.tab holds by then.
  const std::string in = dir.file("in.tab");
  Program_result run =
      gridimage(dir, {"convert", "--from", "text", "-", "-"}, in);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == raw({1.0f, 2.0f, 3.0f, 4.0f}));
  write_file(dir.file("in.raw"), raw({1.0f, 2.0f, 3.0f, 4.0f}));
  run =
      gridimage(dir, {"convert", "--to", "text", "-", "-"}, dir.file("in.raw"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 2\n3 4\n");
  // Untold, standard input's content decides: text is read as text, and
  // 7 bytes that are not are no float map.
  write_file(dir.file("in.tab"), "1 2 3 4");
  run = gridimage(dir, {"convert", "-", "out.raw"}, in);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read_file(dir.file("out.raw")) == raw({1.0f, 2.0f, 3.0f, 4.0f}));
  // The length is given because the data begins with a zero byte, at which a string built from the
  // literal alone would end.
  write_file(dir.file("in.tab"), std::string("\0\1\2\3\4\5\6", 7));
  run = gridimage(dir, {"convert", "-", "out2.raw"}, in);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "gridimage: standard input: 7 bytes is not a square float image "
            "(n x n x 4 bytes); give --nx and --ny\n");
  EXPECT_FALSE(fs::exists(dir.file("out2.raw")));
}

// Each bad table must give exit status 1, exactly one message and nothing on standard output. The
// folder must still hold just its two files, with the old output unchanged, so a leftover
// temporary file fails the test too.
TEST(Convert, RefusesABadTableAndLeavesTheOldOutput) {
  struct Case {
    const char *table;
    std::vector<std::string> options;
    const char *message;  // after "gridimage: in.tab: "
  };
  // Lines and columns count from 1, blank lines count, and a tab is one column. In "1 2\n\n  3 -
  // 4" the third line has its 3 in column 3 and the sign in column 5, so the refusal points at
  // column 6, just after the sign. In "9\t\tfoo" the f is in column 4.
  const Case cases[] = {
      {"1 2\n3 x\n", {}, "line 2, column 3: not a number"},
      {"1 2 3 4 ,", {}, "line 1, column 9: not a number"},
      // A lone sign is taken, and what follows it refused.
      {"1 2\n\n  3 - 4", {}, "line 3, column 6: not a number"},
      {"1 2 3 -", {}, "line 1, column 8: not a number"},
      {"1 2 3 4\n5 6 7 8\n9\t\tfoo", {}, "line 3, column 4: not a number"},
      {"1 2 3\n",
       {},
       "3 numbers is not a square table (n x n): 1 x 1 takes 1, 2 x 2 "
       "takes 4; give --nx and --ny"},
      {"1 2 3 4 5", {"--nx", "2", "--ny", "2"}, "5 numbers, but 2 x 2 takes 4"},
      {"1 2 3", {"--nx", "2", "--ny", "2"}, "3 numbers, but 2 x 2 takes 4"},
      {"1 2 3", {"--nx", "2"}, "3 numbers is not a whole number of rows of 2"},
      {"1 2 3",
       {"--ny", "2"},
       "3 numbers is not a whole number of columns of 2"},
      {"", {}, "no numbers"},
      {" \n\t\n", {}, "no numbers"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    Temp_dir dir;
    write_file(dir.file("in.tab"), c.table);
    write_file(dir.file("out.raw"), "old");
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The options go in before the two file names.
    args.insert(args.end(), {"in.tab", "out.raw"});
    const Program_result run = gridimage(dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("gridimage: in.tab: ") + c.message + "\n");
    EXPECT_EQ(read_file(dir.file("out.raw")), "old");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"in.tab", "out.raw"}));
  }
}

// Six numbers on one line make no square, so an option has to supply the shape. With one side
// given the other is the count divided by it: --nx 3 gives 2 rows, --ny 3 gives 2 columns. The
// expected texts all differ, so a stale out.txt from the case before cannot pass.
TEST(Convert, ShapesFollowTheOptionsOrTheCount) {
  Temp_dir dir;
  write_file(dir.file("in.tab"), "1 2 3 4 5 6");
  struct Case {
    std::vector<std::string> options;
    const char *text;
  };
  const Case cases[] = {
      {{"--nx", "3"}, "1 2 3\n4 5 6\n"},
      {{"--ny", "3"}, "1 2\n3 4\n5 6\n"},
      {{"--nx", "6", "--ny", "1"}, "1 2 3 4 5 6\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"in.tab", "out.txt"});
    const Program_result run = gridimage(dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir.file("out.txt")), c.text);
  }
}

#ifdef GRIDIMAGE_WITH_FITS

Program_result python(const Temp_dir &dir, const std::string &script) {
  return test_support::python(dir.path(), script);
}

// Returns false and puts the reason in why. The skip itself stays in each test, because GTEST_SKIP
// returns only from the function it stands in.
bool have_astropy(std::string *why) {
  return test_support::have_python("astropy.io.fits, numpy", "python3-astropy",
                                   why);
}

TEST(ConvertFits, AstropyReadsWhatConvertWrites) {
  std::string why;
  if (!have_astropy(&why)) GTEST_SKIP() << why;
  Temp_dir dir;
  // 3 columns, 2 rows, distinct values, and the classes a writer could lose.
  const std::vector<float> values = {1.5f,
                                     -0.0f,
                                     std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::infinity(),
                                     3.25e-20f,
                                     std::numeric_limits<float>::max()};
  write_file(dir.file("map.raw"), raw(values));
  const Program_result run =
      gridimage(dir, {"convert", "--nx", "3", "map.raw", "map.fits"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The script prints the number of HDUs, the header's shape and each value's bits in hex, so -0
  // and the least subnormal are checked exactly. NAXIS1 is the fastest axis, the 3 columns, while
  // numpy puts rows first; hence "3 2" is followed by (2, 3).
  const Program_result seen = python(dir, R"(
import numpy
from astropy.io import fits
with fits.open('map.fits') as f:
    h = f[0].header
    d = f[0].data
    print(len(f), h['BITPIX'], h['NAXIS'], h['NAXIS1'], h['NAXIS2'], d.shape)
    print(' '.join('%08x' % v for v in d.astype('>f4').view('>u4').ravel()))
)");
  ASSERT_EQ(seen.status, 0) << seen.err;
  EXPECT_EQ(seen.out, "1 -32 2 3 2 (2, 3)\n" + hex_bits(values) + "\n");
}

TEST(ConvertFits, ReadsWhatAstropyWrites) {
  std::string why;
  if (!have_astropy(&why)) GTEST_SKIP() << why;
  Temp_dir dir;
  // Each file holds the 3 x 2 map below (rows as numpy rows): stored as
  // scaled 16-bit integers, as 32-bit integers in an image extension behind
  // an empty primary, as bytes and as doubles.
  const Program_result made = python(dir, R"(
import numpy
from astropy.io import fits
physical = numpy.array([[10.0, 10.5, 11.0], [-6.0, 9.5, 1000.0]])
h = fits.PrimaryHDU(physical.copy())
h.scale('int16', bscale=0.5, bzero=10.0)
h.writeto('scaled.fits')
integers = numpy.array([[1, 2, 3], [-4, 5, 2000000000]], dtype='int32')
fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(integers)]).writeto('ext.fits')
fits.PrimaryHDU(numpy.array([[0, 1, 2], [253, 254, 255]], dtype='uint8')).writeto('bytes.fits')
fits.PrimaryHDU(numpy.array([[0.1, -2.0, 1e-300], [3.0, 4.0, 5.0]])).writeto('doubles.fits')
fits.PrimaryHDU(numpy.zeros((2, 3, 4), dtype='float32')).writeto('cube.fits')
fits.CompImageHDU(numpy.ones((2, 3), dtype='float32')).writeto('compressed.fits')
table = fits.BinTableHDU.from_columns([fits.Column(name='a', format='E', array=numpy.array([1.0, 2.0]))])
fits.HDUList([fits.PrimaryHDU(), table]).writeto('table.fits')
h = fits.PrimaryHDU(physical.copy())
h.scale('int16', bscale=0.5, bzero=10.0)
print(h.header['BITPIX'], h.header['BSCALE'], h.header['BZERO'])
)");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(made.out, "16 0.5 10.0\n");  // the file really is scaled
  struct Case {
    const char *file;
    std::vector<float> want;
  };
  // 2000000000 is exactly a float, so the integer case loses nothing. The double 1e-300 is below
  // the float range and becomes 0, without an error; a double beyond the range at the other end is
  // refused, as a later test shows.
  const Case cases[] = {
      {"scaled.fits", {10.0f, 10.5f, 11.0f, -6.0f, 9.5f, 1000.0f}},
      {"ext.fits", {1.0f, 2.0f, 3.0f, -4.0f, 5.0f, 2e9f}},
      {"bytes.fits", {0.0f, 1.0f, 2.0f, 253.0f, 254.0f, 255.0f}},
      {"doubles.fits", {0.1f, -2.0f, 0.0f, 3.0f, 4.0f, 5.0f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const Program_result run = gridimage(dir, {"convert", c.file, "map.raw"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> got = floats(read_file(dir.file("map.raw")));
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(bits(got[k]), bits(c.want[k])) << k;
    const Program_result info = gridimage(dir, {"info", c.file});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("shape: 3 x 2 float\n"), std::string::npos)
        << info.out;
  }
  const std::pair<const char *, const char *> refused[] = {
      {"cube.fits", "gridimage: cube.fits: a FITS cube (3 axes), not a map\n"},
      {"table.fits", "gridimage: table.fits: a FITS table, not an image\n"},
      // cfitsio unpacks a compressed image's header as it moves to it, and
      // divides by zero on a hostile one.
      {"compressed.fits",
       "gridimage: compressed.fits: a tile-compressed FITS image, which "
       "gridimage does not read\n"},
  };
  for (const auto &[file, message] : refused) {
    SCOPED_TRACE(file);
    write_file(dir.file("old.raw"), "old");
    for (const char *command : {"convert", "info"}) {
      std::vector<std::string> args = {command, file};
      // Only convert takes an output name; info is given the input alone and must refuse it with
      // the same message.
      if (command[0] == 'c') args.push_back("old.raw");
      const Program_result run = gridimage(dir, args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, message);
    }
    EXPECT_EQ(read_file(dir.file("old.raw")), "old");
  }
}

TEST(ConvertFits, ReadsAFileShortOfItsPaddingButNotOfItsData) {
  Temp_dir dir;
  const std::vector<float> values = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  write_file(dir.file("map.raw"), raw(values));
  ASSERT_EQ(
      gridimage(dir, {"convert", "--nx", "3", "map.raw", "map.fits"}).status,
      0);
  const std::string fits = read_file(dir.file("map.fits"));
  // One 2880-byte header block, then 24 bytes of data (6 floats) filled up to a second block. The
  // two cuts below depend on this layout: 2880 + 24 keeps all the data and drops just the filling,
  // 2880 + 23 also loses the last byte of the last value.
  ASSERT_EQ(fits.size(), 2u * 2880);
  write_file(dir.file("unpadded.fits"), fits.substr(0, 2880 + 24));
  write_file(dir.file("cut.fits"), fits.substr(0, 2880 + 23));
  Program_result run = gridimage(dir, {"convert", "unpadded.fits", "a.raw"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read_file(dir.file("a.raw")) == raw(values));
  run = gridimage(dir, {"convert", "cut.fits", "b.raw"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "gridimage: cut.fits: FITS: the file ends before its 3 x 2 "
            "values\n");
  EXPECT_FALSE(fs::exists(dir.file("b.raw")));
}

TEST(ConvertFits, RefusesWhatIsNotFits) {
  Temp_dir dir;
  write_file(dir.file("text.fits"), std::string(2880, ' '));
  write_file(dir.file("empty.fits"), "");
  for (const char *file : {"text.fits", "empty.fits"}) {
    SCOPED_TRACE(file);
    const Program_result run = gridimage(dir, {"convert", file, "out.raw"});
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the file's name and leaves its wording open.
    EXPECT_EQ(run.err.rfind(std::string("gridimage: ") + file + ": ", 0), 0u)
        << run.err;
    EXPECT_FALSE(fs::exists(dir.file("out.raw")));
  }
}

// The hostile and odd files of the FITS fuzz target's seeds.
std::string seed(const char *name) {
  return read_file(std::string(FITS_SEEDS) + "/" + name);
}

// Unlike text, FITS must carry a NaN's payload through. The file k.fits is written by the tool and
// read back, which tests both directions; specials.fits is a stored seed with the same six values,
// so it tests the reader apart from the writer.
TEST(ConvertFits, KeepsEveryFloatsBits) {
  Temp_dir dir;
  // inf, -0, the least subnormal, 1, a NaN with a payload, -inf: a reader
  // that checks for undefined values or underflow loses all but 1.
  const std::vector<std::uint32_t> stored = {
      0x7f800000, 0x80000000, 0x00000001, 0x3f800000, 0x7fc00123, 0xff800000};
  std::vector<float> values;
  for (const std::uint32_t b : stored) values.push_back(from_bits(b));
  write_file(dir.file("k.raw"), raw(values));
  ASSERT_EQ(gridimage(dir, {"convert", "--nx", "3", "k.raw", "k.fits"}).status,
            0);
  write_file(dir.file("specials.fits"), seed("specials.fits"));
  for (const char *file : {"k.fits", "specials.fits"}) {
    SCOPED_TRACE(file);
    Program_result run = gridimage(dir, {"convert", file, "back.raw"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> got = floats(read_file(dir.file("back.raw")));
    ASSERT_EQ(got.size(), stored.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(bits(got[k]), stored[k]) << k;
    run = gridimage(dir, {"convert", "--to", "text", file, "-"});
    EXPECT_EQ(run.out, "inf -0 1e-45\n1 nan -inf\n");
  }
}

// An axis of length 1 adds nothing to the shape, so this file with three axes is read as a 4 x 4
// map holding 0 to 15 in order, where a true cube is refused.
TEST(ConvertFits, TakesAxesOfLengthOneAsNoAxes) {
  Temp_dir dir;
  write_file(dir.file("d.fits"), seed("degenerate_axis.fits"));  // 1 x 4 x 4
  const Program_result run = gridimage(dir, {"convert", "d.fits", "d.raw"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<float> want(16);
  for (int k = 0; k < 16; ++k) want[k] = static_cast<float>(k);
  EXPECT_TRUE(read_file(dir.file("d.raw")) == raw(want));
  EXPECT_NE(gridimage(dir, {"info", "d.fits"}).out.find("shape: 4 x 4 float"),
            std::string::npos);
}

// Each file is tried twice. As the input of convert it must fail with its own message and leave
// the old output alone. Between two good files given to info it must cost only its own report.
TEST(ConvertFits, RefusesHostileFilesAndGoesOnToTheNext) {
  Temp_dir dir;
  const std::string compressed = seed("compressed_spaced.fits");
  const std::size_t zimage = compressed.find("ZIMAGE= T");
  ASSERT_NE(zimage, std::string::npos);
  // Swaps one 80-byte header card for another. The new text is padded with blanks and cut to
  // exactly 80 bytes, so the file keeps its length and everything behind the card stays where it
  // was.
  const auto with_card = [&](const std::string &card) {
    std::string bytes = compressed;
    bytes.replace(zimage, 80, (card + std::string(80, ' ')).substr(0, 80));
    return bytes;
  };
  // Kept in a named string because the cases below hold only its c_str(), which must stay valid
  // until the loop is done.
  const std::string tile =
      "gridimage: F: a tile-compressed FITS image, which gridimage does not "
      "read\n";
  struct Case {
    std::string bytes;
    const char *message;  // F for the file's name
  };
  const Case cases[] = {
      // A zero tile divides by zero in a reader that moves to the HDU first:
      // each spacing of the '=' is the same card.
      {compressed, tile.c_str()},
      {with_card("ZIMAGE = T"), tile.c_str()},
      {with_card("ZIMAGE  =                    T / compressed"), tile.c_str()},
      {with_card("zimage=T"), tile.c_str()},
      // A heap size that wraps the next header's offset back to this one.
      {seed("wrapping_heap.fits"),
       "gridimage: F: FITS: HDU 2: a data unit larger than any file\n"},
      {seed("bscale_overflow.fits"),
       "gridimage: F: FITS: the value at x 0, y 0 (from 0) is beyond the "
       "float range\n"},
      {seed("double_overflow.fits"),
       "gridimage: F: FITS: the value at x 1, y 0 (from 0) is beyond the "
       "float range\n"},
      {seed("specials.fits").substr(0, 2880 + 23),
       "gridimage: F: FITS: the file ends before its 3 x 2 values\n"},
      {"SIMPLE  =                    T" + std::string(50, ' '),
       "gridimage: F: FITS: the file ends inside the header of HDU 1\n"},
  };
  write_file(dir.file("good.fits"), seed("degenerate_axis.fits"));
  // The report for one good file, taken once as the measure for the runs below; if it were empty,
  // the comparison there would show nothing.
  const std::string good = gridimage(dir, {"info", "good.fits"}).out;
  ASSERT_NE(good, "");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // The name F has no extension to tell the format, hence --from fits in both commands.
    write_file(dir.file("F"), c.bytes);
    write_file(dir.file("old.raw"), "old");
    Program_result run =
        gridimage(dir, {"convert", "--from", "fits", "F", "old.raw"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(read_file(dir.file("old.raw")), "old");
    // The files around it are still measured.
    run = gridimage(dir,
                    {"info", "good.fits", "--from", "fits", "F", "good.fits"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    // Two full reports with an empty line between them and no trace of F on standard output,
    // although the exit status is 1.
    EXPECT_EQ(run.out, good + "\n" + good);
  }
}

// A BITPIX -64 image of 16384 x 16384, as large as a map may be held from
// doubles: a 2 GiB data unit, read a chunk at a time (sparse, so it takes no
// disk). Opt-in with GRIDIMAGE_BIG_TABLES=1: it reads 2 GiB of zeros.
TEST(ConvertFits, ReadsTheLargestMapOfDoubles) {
  const char *big = std::getenv("GRIDIMAGE_BIG_TABLES");
  if (big == nullptr || std::string(big) != "1")
    GTEST_SKIP()
        << "skipped: a 2 GiB FITS file; GRIDIMAGE_BIG_TABLES=1 runs it";
  Temp_dir dir;
  std::string header;
  for (const char *card :
       {"SIMPLE  =                    T", "BITPIX  =                  -64",
        "NAXIS   =                    2", "NAXIS1  =                16384",
        "NAXIS2  =                16384", "END"})
    header += (card + std::string(80, ' ')).substr(0, 80);
  // Six cards make 480 bytes; blanks fill the header up to its full 2880-byte block.
  header.resize(2880, ' ');
  write_file(dir.file("big.fits"), header);
  // 16384 << 17 is 2^31 bytes, that is 16384 x 16384 values of 8 bytes. The shift is done in
  // uintmax_t because 2^31 does not fit a 32-bit int. The file ends with the data, without filling
  // up the last block. The added bytes read as zeros, so all 268435456 values count as valid.
  fs::resize_file(dir.file("big.fits"), 2880 + (std::uintmax_t{16384} << 17));
  const Program_result run = gridimage(dir, {"info", "big.fits"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("shape: 16384 x 16384 float\nvalid: 268435456\n"),
            std::string::npos)
      << run.out;
}

#endif  // GRIDIMAGE_WITH_FITS

// 23170 x 23170 is 536848900 values, or 2147395600 bytes as floats. A tool that reserved the
// claimed size before counting would run into the 512 MiB limit and could not report the mismatch
// expected here.
TEST(Convert, ASmallTableClaimingAHugeMapGetsItsCountMismatch) {
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan needs more address space";
  if (test_support::under_emulator())
    GTEST_SKIP() << test_support::NO_ADDRESS_LIMIT;
  Temp_dir dir;
  write_file(dir.file("in.tab"), "1 2 3 4\n5 6 7 8\n9 10 11 12\n13 14 15 16\n");
  // 23170 x 23170 floats are 2 GiB, past the limit: only the numbers there
  // are may be held.
  test_support::Launch launch{
      {"convert", "--nx", "23170", "--ny", "23170", "in.tab", "out.raw"}, {}};
  // The shift is done in rlim_t: 512 << 20 is 536870912 bytes, about a quarter of what the claimed
  // map would need.
  launch.address_space_limit = rlim_t{512} << 20;
  const Program_result run = test_support::run(dir.path(), TOOL, launch);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "gridimage: in.tab: 16 numbers, but 23170 x 23170 takes "
            "536848900\n");
}

}  // namespace
