// The tool's formats end to end, against independent readers and writers
// where they are installed (numpy's np.load / np.save with
// allow_pickle=False, astropy for FITS keywords and blanks): .npy, raw
// element types and byte orders, text with comments, commas and lines as
// rows, unknown extensions and content recognition, FITS no-data and
// units, and each command's own help.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::bits;
using test_support::floats;
using test_support::have_python;
using test_support::hex_bits;
using test_support::Program_result;
using test_support::raw;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

const std::string TOOL = GRIDIMAGE_TOOL_PATH;
constexpr float INF = std::numeric_limits<float>::infinity();

// Runs the tool in the test's own directory, so file names in arguments and messages are bare.
// input is passed on to run_in and is empty by default.
Program_result gridimage(const Temp_dir &dir,
                         const std::vector<std::string> &args,
                         const std::string &input = "") {
  return test_support::run_in(dir.path(), TOOL, args, input);
}

Program_result python(const Temp_dir &dir, const std::string &script) {
  return test_support::python(dir.path(), script);
}

// The bytes of each value as the given width and order.
template <typename T>
std::string stored(const std::vector<T> &values, bool big) {
  std::string out;
  for (const T v : values) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof b);
    // True when the wanted order is not this machine's: big wanted on a little-endian host, or
    // little wanted on a big-endian one (false == false). The float 1.5 comes out as 3F C0 00 00
    // with big set and as 00 00 C0 3F without, on either host.
    const bool swap = big == (std::endian::native == std::endian::little);
    for (std::size_t i = 0; i < sizeof b; ++i)
      out += static_cast<char>(b[swap ? sizeof b - 1 - i : i]);
  }
  return out;
}

// A .npy file of version 1.0 with this header dict and data.
std::string npy(const std::string &dict, const std::string &data) {
  // Spaces pad the header so that the data start at a multiple of 64 bytes: 6 of magic, 2 of
  // version and 2 of length make the 10, and the + 1 is the closing newline. A dict of 57
  // characters is padded to 117, giving 10 + 117 + 1 = 128.
  std::string header = dict;
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string out = "\x93NUMPY";
  // The version bytes are added one by one because a zero byte inside a string literal would end
  // the text appended from it.
  out += '\x01';
  out += '\0';
  // The length is two bytes, low byte first on any host, and includes the padding and the newline:
  // 118 is stored as 76 00. Version 1.0 has no room for a header above 65535 bytes.
  out += static_cast<char>(header.size() & 0xFF);
  out += static_cast<char>(header.size() >> 8);
  return out + header + data;
}

// info's "key: value" lines of one file.
std::string info_line(const std::string &out, const std::string &key) {
  // The newline and colon around the key keep "nodata" from matching "nodata-value". They also
  // mean that a key on the very first line is not found.
  const std::size_t at = out.find("\n" + key + ": ");
  if (at == std::string::npos) return "(none)";
  // The 3 counts the newline, the colon and the space. The value runs up to the next newline.
  const std::size_t start = at + key.size() + 3;
  return out.substr(start, out.find('\n', start) - start);
}

// Compares by bit pattern, so -0 and 0 differ, as do neighbouring denormals. Any NaN is accepted
// for a NaN, because conversions may change its payload. A wrong size ends this helper but not the
// test that called it.
void expect_same_bits(const std::vector<float> &got,
                      const std::vector<float> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else {
      EXPECT_EQ(bits(got[i]), bits(want[i])) << i;
    }
  }
}

// Whether this tool reads and writes FITS (a build without cfitsio says
// it was built without).
bool fits_built_in() {
  // Tries a real conversion of a single zero float, a 1 x 1 map, in a directory of its own. A
  // failure for any other reason still counts as built in, so the FITS tests then run and show it
  // instead of being skipped.
  Temp_dir dir;
  write_file(dir.file("m.raw"), std::string(4, '\0'));
  return gridimage(dir, {"convert", "m.raw", "m.fits"})
             .err.find("without FITS support") == std::string::npos;
}

constexpr char NO_FITS[] = "skipped: this gridimage was built without cfitsio";

// Whether this machine stores numbers big-endian (s390x).
constexpr bool NATIVE_BIG = std::endian::native == std::endian::big;

// 3 columns, 2 rows, with the classes a converter could lose.
const std::vector<float> MAP = {1.5f, -0.0f, 1e-45f, INF, -3.25e-20f, 7.0f};

// Numpy writes one array in seven ways and each must come back as the bits of MAP. The Python
// literal has to stay in step with MAP, row by row.
TEST(Npy, ReadsWhatNumpyWrites) {
  std::string why;
  if (!have_python("numpy", "python3-numpy", &why)) GTEST_SKIP() << why;
  Temp_dir dir;
  const Program_result made = python(dir, R"(
import numpy as np
m = np.array([[1.5, -0.0, 1e-45], [np.inf, -3.25e-20, 7.0]], dtype='<f4')
np.save('le4.npy', m)
np.save('be4.npy', m.astype('>f4'))
np.save('le8.npy', m.astype('<f8'))
np.save('be8.npy', m.astype('>f8'))
np.save('fortran.npy', np.asfortranarray(m))
with open('v2.npy', 'wb') as f:
    np.lib.format.write_array(f, m, version=(2, 0))
with open('v3.npy', 'wb') as f:
    np.lib.format.write_array(f, m, version=(3, 0))
np.save('complex.npy', np.array([[3 + 4j, 1j]], dtype='<c8'))
)");
  ASSERT_EQ(made.status, 0) << made.err;
  // The Fortran file holds its values column by column, so it matches MAP only if the reader
  // reorders them. The f8 files must round back to the same floats, including 1e-45, the smallest
  // denormal.
  for (const char *file : {"le4.npy", "be4.npy", "le8.npy", "be8.npy",
                           "fortran.npy", "v2.npy", "v3.npy"}) {
    SCOPED_TRACE(file);
    const Program_result run = gridimage(dir, {"convert", file, "out.raw"});
    ASSERT_EQ(run.status, 0) << run.err;
    expect_same_bits(floats(read_file(dir.file("out.raw"))), MAP);
    const Program_result shown = gridimage(dir, {"info", file});
    // The tool prints columns by rows, so numpy's shape (2, 3) shows as 3 x 2.
    EXPECT_EQ(info_line(shown.out, "shape"), "3 x 2 float");
  }
  const Program_result shown = gridimage(dir, {"info", "complex.npy"});
  EXPECT_EQ(info_line(shown.out, "shape"), "2 x 1 complex");
  // Complex values are taken as magnitudes: |3 + 4j| = 5 and |1j| = 1.
  EXPECT_EQ(info_line(shown.out, "max"), "5");
}

// The reverse direction: numpy itself judges the files the tool writes, without allowing pickles,
// so the header must be one that numpy accepts as a plain array.
TEST(Npy, NumpyReadsWhatConvertWrites) {
  std::string why;
  if (!have_python("numpy", "python3-numpy", &why)) GTEST_SKIP() << why;
  Temp_dir dir;
  write_file(dir.file("map.raw"), raw(MAP));
  struct Case {
    std::vector<std::string> options;
    const char *dtype;
  };
  // With no --out-byte-order the file has the host's order, so the expected dtype is worked out
  // here and not fixed to little-endian.
  const char *native =
      std::endian::native == std::endian::little ? "<f4" : ">f4";
  const Case cases[] = {
      {{}, native},
      {{"--out-type", "f8"}, NATIVE_BIG ? ">f8" : "<f8"},
      {{"--out-byte-order", "big"}, ">f4"},
      {{"--out-type", "f8", "--out-byte-order", "big"}, ">f8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dtype);
    std::vector<std::string> args = {"convert", "--nx", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"map.raw", "map.npy"});
    const Program_result run = gridimage(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Prints the type, the shape and whether rows are contiguous, then each value's bits as hex.
    // The cast to '<f4' and view as '<u4' make the hex digits independent of the file's type and
    // order, so one expected string serves all four cases.
    const Program_result seen = python(dir, R"(
import numpy as np
m = np.load('map.npy', allow_pickle=False)
print(m.dtype.str, m.shape, m.flags['C_CONTIGUOUS'])
print(' '.join('%08x' % v for v in m.astype('<f4').view('<u4').ravel()))
)");
    ASSERT_EQ(seen.status, 0) << seen.err;
    EXPECT_EQ(seen.out,
              std::string(c.dtype) + " (2, 3) True\n" + hex_bits(MAP) + "\n");
  }
}

TEST(Npy, RefusesWhatIsNoMapAndNeverUnpickles) {
  Temp_dir dir;
  // Four little-endian floats, 16 bytes, shared by most cases. Where their number fits the shape,
  // it is the header alone that gets the file refused.
  const std::string f4 = stored<float>({1, 2, 3, 4}, false);
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;  // after "gridimage: x.npy: "
  };
  // The sizes decide two of the cases: 3 x 3 floats need 36 bytes and get 16, while 1 x 3 need 12
  // and leave 4 over. In the last case 1e300 is far above the largest float, about 3.4e38, and the
  // message counts values from 0.
  const Case cases[] = {
      // np.save of an object array: its data are a pickle, never loaded.
      {"object array",
       npy("{'descr': '|O', 'fortran_order': False, 'shape': (2, 2), }",
           "\x80\x04\x95\x05\x00\x00\x00\x00\x00\x00\x00]\x94."),
       "a .npy object array, which needs a pickle; gridimage does not load "
       "pickles"},
      {"a pickle under the name", "\x80\x04\x95\x05\x00\x00\x00.",
       "not a .npy file (no \\x93NUMPY magic)"},
      {"1-D",
       npy("{'descr': '<f4', 'fortran_order': False, 'shape': (4,), }", f4),
       "a 1-dimensional .npy array, not a map"},
      {"3-D",
       npy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 2, 2), }",
           f4),
       "a 3-dimensional .npy array, not a map"},
      {"integers",
       npy("{'descr': '<i4', 'fortran_order': False, 'shape': (2, 2), }", f4),
       "a .npy array of '<i4', not one of '<f4', '>f4', '<f8', '>f8', '<c8', "
       "'>c8'"},
      {"structured",
       npy("{'descr': [('a', '<f4')], 'fortran_order': False, 'shape': (2, "
           "2), }",
           f4),
       "a structured .npy array, not a map of floats"},
      {"short",
       npy("{'descr': '<f4', 'fortran_order': False, 'shape': (3, 3), }", f4),
       "the .npy file ends before its 3 x 3 values"},
      {"long",
       npy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 3), }", f4),
       "4 bytes after the .npy array's values"},
      // The same bytes would be floats to a reader of the first 'descr'
      // and doubles to one of the last.
      {"a key twice",
       npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), "
           "'descr': '<f8', }",
           f4 + f4),
       "not a .npy file that numpy wrote: its header gives a key twice"},
      {"a shape twice",
       npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), "
           "'shape': (1, 4), }",
           f4),
       "not a .npy file that numpy wrote: its header gives a key twice"},
      {"a double beyond floats",
       npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 2), }",
           stored<double>({1.0, 1e300}, false)),
       "value 1 (1e+300) is beyond the float range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("x.npy"), c.bytes);
    // info has to read the map as well as the header, so it meets the errors in the values too.
    // Nothing may reach stdout when it refuses.
    const Program_result run = gridimage(dir, {"info", "x.npy"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("gridimage: x.npy: ") + c.message + "\n");
  }
}

TEST(Raw, TypesAndByteOrdersInAndOut) {
  Temp_dir dir;
  // 0.1 and 1e30 have no exact float, so the expected values are the nearest ones, as the cast to
  // float gives them. -0.0 checks that the sign of zero survives.
  const std::vector<double> doubles = {1.5, -0.0, 0.1, 1e30, -2.0, 7.0};
  std::vector<float> nearest;
  for (const double d : doubles) nearest.push_back(static_cast<float>(d));
  struct Case {
    std::vector<std::string> options;
    std::string bytes;
    std::vector<float> want;
  };
  // Each case gives bytes in a known order with the options that describe them. The complex cases
  // hold six pairs, so they fill the same 3 x 2 map as six real values; the last pair is |-8 +
  // 15i| = 17.
  const Case cases[] = {
      {{"--type", "f8"}, stored<double>(doubles, NATIVE_BIG), nearest},
      {{"--type", "f8", "--byte-order", "little"},
       stored<double>(doubles, false),
       nearest},
      {{"--type", "f8", "--byte-order", "big"},
       stored<double>(doubles, true),
       nearest},
      // A map written on a big-endian machine.
      {{"--byte-order", "big"}, stored<float>(MAP, true), MAP},
      {{"--type", "f4", "--byte-order", "native"}, raw(MAP), MAP},
      // Complex values as their magnitudes: |3 + 4i| = 5.
      {{"--type", "c8"},
       stored<float>({3, 4, 0, -1, 6, 8, 0, 0, 5, 12, -8, 15}, NATIVE_BIG),
       {5, 1, 10, 0, 13, 17}},
      {{"--complex", "--byte-order", "big"},
       stored<float>({3, 4, 0, -1, 6, 8, 0, 0, 5, 12, -8, 15}, true),
       {5, 1, 10, 0, 13, 17}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    write_file(dir.file("in.raw"), c.bytes);
    std::vector<std::string> args = {"convert", "--nx", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The file names must be in place before the next insertion, which counts two back from the
    // end to put its option in front of them.
    args.insert(args.end(), {"in.raw", "out.raw"});
    // --out-byte-order native: the input's order is not the output's.
    args.insert(args.end() - 2, {"--out-byte-order", "native"});
    const Program_result run = gridimage(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_same_bits(floats(read_file(dir.file("out.raw"))), c.want);
  }
  // Written as asked: f8 big-endian from a .npy map (not raw, so --type
  // and --byte-order are the output's), then read back.
  write_file(dir.file("in.raw"), raw(MAP));
  ASSERT_EQ(gridimage(dir, {"convert", "--nx", "3", "in.raw", "m.npy"}).status,
            0);
  ASSERT_EQ(gridimage(dir, {"convert", "--type", "f8", "--byte-order", "big",
                            "m.npy", "be8.raw"})
                .status,
            0);
  // Each float is exactly a double, so the widened file can be compared byte for byte with no
  // tolerance.
  std::vector<double> wide;
  for (const float v : MAP) wide.push_back(v);
  EXPECT_TRUE(read_file(dir.file("be8.raw")) == stored<double>(wide, true));
  ASSERT_EQ(gridimage(dir, {"convert", "--nx", "3", "--out-type", "c8",
                            "--out-byte-order", "big", "in.raw", "c8.raw"})
                .status,
            0);
  // A real map written as complex gets a zero imaginary part after each value, so c8.raw holds
  // twelve floats for six values.
  std::vector<float> pairs;
  for (const float v : MAP) pairs.insert(pairs.end(), {v, 0.0f});
  EXPECT_TRUE(read_file(dir.file("c8.raw")) == stored<float>(pairs, true));
  // A double beyond the float range is refused, not made infinite.
  write_file(dir.file("big.raw"),
             stored<double>({1.0, -1e39, 0, 0}, NATIVE_BIG));
  // -1e39 is a finite double but beyond the float limit of about 3.4e38, and a plain conversion
  // would overflow. The 32 bytes make a 2 x 2 map of f8, so the shape is not what gets refused.
  const Program_result run =
      gridimage(dir, {"info", "--type", "f8", "big.raw"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "gridimage: big.raw: value 1 (-1e+39) is beyond the float range\n");
}

TEST(Text, CommentsCommasAndLinesAsRows) {
  Temp_dir dir;
  std::string long_strip;  // 40 lines of 2: no map, but a list of pairs
  for (int i = 0; i < 40; ++i) long_strip += "1 2\n";
  std::string eight_a_line;  // 2 lines of 8: a square count wins, 4 x 4
  for (int i = 0; i < 16; ++i)
    eight_a_line += std::to_string(i) + (i % 8 == 7 ? "\n" : " ");
  // shape has two uses: with ok set it is the shape info should print, otherwise it is the error
  // text after the file name.
  struct Case {
    const char *file;
    std::string text;
    std::vector<std::string> options;
    const char *shape;  // info's, or the message after "gridimage: FILE: "
    bool ok;
  };
  // A shape given by option comes first, then a square count, then lines of equal length taken as
  // rows. 8 numbers in lines of 3, 2 and 3 fit none of these, so the message suggests 4 x 2; 7 is
  // prime, so it suggests no pair. 40 lines of 2 are 20 times longer than wide, past the limit of
  // 16. Commas separate fields in csv but are an error in plain text.
  const Case cases[] = {
      {"a.txt", "# x y\n1 2 3\n4 5 6  # last row\n", {}, "3 x 2 float", true},
      {"a.csv", "# header\n1,2,3\n4, 5 ,6\n", {}, "3 x 2 float", true},
      {"a.txt", "1,2,3\n4,5,6\n", {"--from", "csv"}, "3 x 2 float", true},
      {"a.tab", eight_a_line, {}, "4 x 4 float", true},
      {"a.txt", "1 2 3\n4 5 6\n", {"--nx", "2"}, "2 x 3 float", true},
      {"a.txt",
       "1\n2\n3\n4\n5\n6\n",
       {},
       "6 numbers is not a square table (n x n): 2 x 2 takes 4, 3 x 3 takes "
       "9; as 3 x 2 give --nx 3 --ny 2 (or --nx 2 --ny 3)",
       false},
      {"a.txt",
       "1 2 3\n4 5\n6 7 8\n",
       {},
       "8 numbers is not a square table (n x n): 2 x 2 takes 4, 3 x 3 takes "
       "9; as 4 x 2 give --nx 4 --ny 2 (or --nx 2 --ny 4); its lines are no "
       "rows: line 2 holds 2 numbers, the first 3",
       false},
      {"a.txt",
       "1 2 3\n4 5 6\n7\n",
       {},
       "7 numbers is not a square table (n x n): 2 x 2 takes 4, 3 x 3 takes "
       "9; give --nx and --ny; its lines are no rows: line 3 holds 1 "
       "numbers, the first 3",
       false},
      {"a.txt",
       long_strip,
       {},
       "80 numbers is not a square table (n x n): 8 x 8 takes 64, 9 x 9 "
       "takes 81; as 10 x 8 give --nx 10 --ny 8 (or --nx 8 --ny 10); its 40 "
       "lines of 2 would be a map more than 16 times longer than wide: give "
       "--nx 2 to take them as rows",
       false},
      {"a.txt", "x,y\n1 2\n", {}, "line 1, column 1: not a number", false},
      {"a.txt", "1,2\n3,4\n", {}, "line 1, column 2: not a number", false},
      {"a.csv",
       "1,,2\n",
       {},
       "line 1, column 3: an empty field: no number "
       "before this",
       false},
      {"a.csv",
       "1 2\n",
       {},
       "line 1, column 3: a number with no comma "
       "before it",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Cases share file names, so each write replaces the text of the case before; the extension in
    // the name picks plain text or CSV unless --from says otherwise.
    write_file(dir.file(c.file), c.text);
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.file);
    const Program_result run = gridimage(dir, args);
    if (c.ok) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(info_line(run.out, "shape"), c.shape);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err,
                std::string("gridimage: ") + c.file + ": " + c.shape + "\n");
    }
  }
  // CSV out, and back with the same bits.
  write_file(dir.file("m.raw"), raw(MAP));
  ASSERT_EQ(gridimage(dir, {"convert", "--nx", "3", "m.raw", "m.csv"}).status,
            0);
  // Each value is printed short but with enough digits to read back to the same bits: 1e-45 stands
  // for the smallest denormal. The sign of -0 and the word inf must be kept as well.
  EXPECT_EQ(read_file(dir.file("m.csv")), "1.5,-0,1e-45\ninf,-3.25e-20,7\n");
  ASSERT_EQ(gridimage(dir, {"convert", "m.csv", "back.raw"}).status, 0);
  expect_same_bits(floats(read_file(dir.file("back.raw"))), MAP);
}

// An output name must settle the format, by its extension or by --to, while an input with an
// unknown extension is recognised from its bytes.
TEST(Formats, UnknownExtensionsAreRefusedOutAndRecognisedIn) {
  Temp_dir dir;
  write_file(dir.file("m.raw"), raw({1, 2, 3, 4}));
  for (const char *out : {"out.tif", "out"}) {
    SCOPED_TRACE(out);
    const Program_result run = gridimage(dir, {"convert", "m.raw", out});
    EXPECT_EQ(run.status, 1);
    // The two names fail for different reasons, and the message says which; the advice and the
    // list of extensions after it are the same.
    const std::string why = std::string(out) == "out"
                                ? "no extension to tell its format"
                                : "no format has the extension '.tif'";
    EXPECT_EQ(run.err,
              "gridimage: " + std::string(out) + ": " + why +
                  ": give --to FORMAT, or a name that ends in one of these: "
                  "raw (.raw .bin .new), fits (.fits .fit .fts), npy (.npy), "
                  "text (.txt .tab .asc), csv (.csv)\n");
    // The refusal must come before the output is opened, or an empty file would be left behind.
    EXPECT_FALSE(fs::exists(dir.file(out)));
  }
  ASSERT_EQ(
      gridimage(dir, {"convert", "--to", "raw", "m.raw", "out.tif"}).status, 0);
  // On input the content decides, whatever the name.
  const bool fits = fits_built_in();
  if (fits) {
    // Written as 4 x 1, and the .npy below as 1 x 4, so that the shape shows the header was read:
    // taken as bare floats, four values would make a 2 x 2 square.
    ASSERT_EQ(
        gridimage(dir, {"convert", "--nx", "4", "m.raw", "m.fits"}).status, 0);
    fs::rename(dir.file("m.fits"), dir.file("fits.dat"));
  }
  ASSERT_EQ(gridimage(dir, {"convert", "--nx", "1", "m.raw", "m.npy"}).status,
            0);
  fs::rename(dir.file("m.npy"), dir.file("npy.dat"));
  write_file(dir.file("text.dat"), "# two rows\n1 2\n3 4\n");
  // 16 bytes with no format's mark, so it is taken as raw floats: 16 / 4 = 4 values, 2 x 2.
  fs::copy_file(dir.file("m.raw"), dir.file("raw.dat"));
  // Three control characters: neither text nor a whole number of floats. The length is given to
  // the string explicitly, and the error expected is the one for raw data, the last resort.
  write_file(dir.file("odd.dat"), std::string("\1\2\3", 3));
  struct Case {
    const char *file;
    const char *shape;
  };
  for (const Case &c :
       {Case{"fits.dat", "4 x 1 float"}, Case{"npy.dat", "1 x 4 float"},
        Case{"text.dat", "2 x 2 float"}, Case{"raw.dat", "2 x 2 float"}}) {
    SCOPED_TRACE(c.file);
    // Without FITS support fits.dat was not made, so its case is passed over and the others still
    // run.
    if (!fits && std::string(c.file) == "fits.dat") continue;
    const Program_result run = gridimage(dir, {"info", c.file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(info_line(run.out, "shape"), c.shape);
  }
  const Program_result run = gridimage(dir, {"info", "odd.dat"});
  EXPECT_EQ(run.err,
            "gridimage: odd.dat: 3 bytes is not a square float image (n x n x "
            "4 bytes); give --nx and --ny\n");
}

TEST(Fits, NoDataTravelsAsNaNAndUnitsAsBunit) {
  if (!fits_built_in()) GTEST_SKIP() << NO_FITS;
  Temp_dir dir;
  // An annulus of sorts: zeros outside.
  const std::vector<float> values = {0, 0.5f, 0, -0.25f, 2, 0};
  write_file(dir.file("m.raw"), raw(values));
  ASSERT_EQ(gridimage(dir, {"convert", "--nx", "3", "--nodata", "0", "--units",
                            "nm", "m.raw", "m.fits"})
                .status,
            0);
  // No --nodata here: the NaNs in the file must be enough to mark the blanks.
  const Program_result shown = gridimage(dir, {"info", "m.fits"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(info_line(shown.out, "units"), "nm");
  EXPECT_EQ(info_line(shown.out, "valid"), "3");
  EXPECT_EQ(info_line(shown.out, "nodata"), "3");
  EXPECT_EQ(info_line(shown.out, "nodata-value"), "nan");
  // The blanks are NaN but count as no data, so they must not be reported a second time as
  // non-finite.
  EXPECT_EQ(info_line(shown.out, "non-finite"), "0");
  EXPECT_EQ(info_line(shown.out, "min"), "-0.25");
  std::string why;
  // The tool's own round trip has been checked by now; a machine without astropy skips just the
  // comparison with an independent reader and writer.
  if (!have_python("astropy.io.fits, numpy", "python3-astropy", &why))
    GTEST_SKIP() << why;
  // Astropy reads the tool's file, then writes a second one with the values doubled and another
  // unit. The new maximum of 2 * 2 = 4 and the unit um show that info reads a.fits and not m.fits
  // again.
  const Program_result seen = python(dir, R"(
import numpy as np
from astropy.io import fits
with fits.open('m.fits') as f:
    d = f[0].data
    print(f[0].header['BUNIT'], int(np.isnan(d).sum()), d.shape)
    fits.PrimaryHDU(np.where(np.isnan(d), np.nan, d * 2),
                    header=fits.Header([('BUNIT', 'um')])).writeto('a.fits')
)");
  ASSERT_EQ(seen.status, 0) << seen.err;
  EXPECT_EQ(seen.out, "nm 3 (2, 3)\n");
  const Program_result back = gridimage(dir, {"info", "a.fits"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(info_line(back.out, "units"), "um");
  EXPECT_EQ(info_line(back.out, "nodata"), "3");
  EXPECT_EQ(info_line(back.out, "max"), "4");
}

// Help that was asked for is ordinary output: status 0, text on stdout and nothing on stderr.
TEST(Help, EachCommandPrintsItsOwn) {
  Temp_dir dir;
  struct Case {
    const char *command;
    const char *has;      // one of its options
    const char *has_not;  // one of another command's
  };
  // Each has_not is an option that does not belong in that command's help, --range for info being
  // one that png lists. A help text shared by all commands would therefore fail here.
  for (const Case &c : {Case{"info", "--nodata V", "--range"},
                        Case{"png", "--range MIN:MAX", "--scale"},
                        Case{"convert", "--units U", "--diverging"}}) {
    SCOPED_TRACE(c.command);
    const Program_result run = gridimage(dir, {c.command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Position 0 ties the match to the start, so the usage line must come first and name this
    // command.
    EXPECT_EQ(run.out.rfind(std::string("Usage: gridimage ") + c.command, 0),
              0u);
    EXPECT_NE(run.out.find(c.has), std::string::npos);
    EXPECT_EQ(run.out.find(c.has_not), std::string::npos);
  }
}

}  // namespace
