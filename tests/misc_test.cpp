/*
 * Exercises the raw image I/O, 3 x 3 convolution, rounding, sinc, normalising, extremes, byte
 * swapping and text field routines of misc.h, mostly through tables of cases that each carry their
 * expected result. Floats are compared by bits where signed zeros and last-place rounding matter,
 * and same_float relaxes that to let one NaN stand for another. The convolution tests draw
 * awkward_float inputs, load them into a Fenced_image, filter it in place, and let
 * filtered_plainly compare the rows with a reference filter run on the untouched input. File tests
 * work in a temporary folder, and stderr is captured wherever a message, or silence, is part of
 * the contract.
 */
#include "misc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convolve_paths.h"
#include "path_test.h"
#include "reference.h"
#include "test_support.h"

namespace {

using gridimage_internal::convolve_along;
using gridimage_internal::VECTOR_PATHS;
using test_support::bits;
using test_support::exists;
using test_support::from_bits;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

// Distinct bytes, so a shifted or partial transfer shows.
std::vector<unsigned char> pattern(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  // 7 is odd, so the sequence 3, 10, 17, ... passes through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

TEST(WriteImage, WritesTheBlockAndNothingElse) {
  struct Case {
    int nx, ny, kind;
    std::size_t size;
  };
  // Kind 1 means 4 bytes per element and every other kind tried here, 0, -1 and 7 included, means
  // 8: 2 x 3 gives 24 bytes for kind 1 and 48 for the rest.
  const Case cases[] = {
      {344, 344, 1, 473344}, {2, 3, 1, 24}, {2, 3, 2, 48}, {2, 3, 0, 48},
      {2, 3, -1, 48},        {1, 1, 1, 4},  {1, 1, 7, 8},
  };
  Temp_dir dir;
  const std::string name = dir.file("out.raw");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nx << " x " << c.ny << " kind " << c.kind);
    const std::vector<unsigned char> data = pattern(c.size);
    // The cases share one file name, so the 24-byte case also follows a 473344-byte file and must
    // leave none of it behind.
    ASSERT_EQ(Write_image(name.c_str(), data.data(), c.nx, c.ny, c.kind), 1);
    EXPECT_EQ(read_file(name), std::string(data.begin(), data.end()));
  }
}

TEST(WriteImage, ReplacesAnExistingFile) {
  Temp_dir dir;
  const std::string name = dir.file("out.raw");
  write_file(name, std::string(1000, 'x'));
  const float data[2] = {1.0f, 2.0f};
  // Two floats take 8 bytes. A write that opened the old file without truncating it would leave
  // its size at 1000.
  ASSERT_EQ(Write_image(name.c_str(), data, 2, 1, 1), 1);
  EXPECT_EQ(read_file(name).size(), 8u);
}

TEST(ReadImage, RestoresWhatWasWritten) {
  Temp_dir dir;
  const std::string name = dir.file("map.raw");
  // 160 bytes serve both kinds; kind 1 uses only the first 80.
  const std::vector<unsigned char> data = pattern(5 * 4 * 8);
  for (int kind : {1, 2}) {
    const std::size_t size = kind == 1 ? 5 * 4 * 4 : 5 * 4 * 8;
    ASSERT_EQ(Write_image(name.c_str(), data.data(), 5, 4, kind), 1);
    // The filler 0xEE does not occur in the first 160 bytes of the pattern, so any byte that
    // Read_image leaves unset is bound to differ.
    std::vector<unsigned char> back(size, 0xEE);
    ASSERT_EQ(Read_image(name.c_str(), back.data(), 5, 4, kind), 1);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), size))
        << "kind " << kind;
  }
}

TEST(ReadImage, NeedsTheWholeBlockAndIgnoresTheRest) {
  Temp_dir dir;
  const std::string name = dir.file("map.raw");
  const std::vector<unsigned char> data = pattern(25);
  float buffer[6];
  // 3 x 2 floats need 24 bytes. A 23-byte file fails and a 25-byte file succeeds, and neither may
  // print anything: a short read is reported by the return value alone.
  testing::internal::CaptureStderr();
  write_file(name, std::string(data.begin(), data.begin() + 23));  // one short
  EXPECT_EQ(Read_image(name.c_str(), buffer, 3, 2, 1), 0);
  write_file(name, std::string(data.begin(), data.end()));  // one over
  EXPECT_EQ(Read_image(name.c_str(), buffer, 3, 2, 1), 1);
  EXPECT_EQ(0, std::memcmp(buffer, data.data(), sizeof buffer));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RawImage, EmptyTransferFails) {
  Temp_dir dir;
  const std::string name = dir.file("empty.raw");
  float buffer[1] = {0.0f};
  testing::internal::CaptureStderr();
  // A zero side is not refused up front as a negative one is: the file is created, nothing is
  // written, and the empty transfer counts as a write error with its message. The read of the same
  // empty file also returns 0.
  EXPECT_EQ(Write_image(name.c_str(), buffer, 0, 5, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Write_image - Error writing to file.\n");
  EXPECT_TRUE(exists(name));
  EXPECT_EQ(read_file(name), "");
  EXPECT_EQ(Read_image(name.c_str(), buffer, 0, 5, 1), 0);
}

TEST(RawImage, MissingFolderFailsSilently) {
  Temp_dir dir;
  const std::string name = dir.file("no/such/folder/map.raw");
  float buffer[4] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(Write_image(name.c_str(), buffer, 2, 2, 1), 0);
  EXPECT_EQ(Read_image(name.c_str(), buffer, 2, 2, 1), 0);
  // The folder exists but cannot be opened as a file for writing, so this fails at the open, as
  // silently as the missing folder does.
  EXPECT_EQ(Write_image(dir.path().c_str(), buffer, 2, 2, 1), 0);  // a folder
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RawImage, RefusesBadSizesWithoutTouchingAnything) {
  struct Case {
    int nx, ny, kind;
  };
  // Each side has to be checked by itself, since -2 x -2 has a harmless-looking product of 4. The
  // byte limit is INT_MAX: 23171 x 23171 x 4 is 2147580964, just above 2147483647, and 16384 x
  // 16384 x 8 is 2^31, one above it. The product must be formed so that it cannot wrap before it
  // is compared.
  const Case cases[] = {
      {-1, 2, 1},
      {2, -1, 1},
      {-2, -2, 1},
      {INT_MIN, 1, 2},
      {65536, 65536, 1},  // bytes wrap to 0 in 32 bits
      {23171, 23171, 1},  // just over INT_MAX bytes
      {16384, 16384, 2},
      {INT_MAX, INT_MAX, 1},
      {INT_MAX, INT_MAX, 2},  // bytes overflow 64 bits
  };
  Temp_dir dir;
  const std::string name = dir.file("map.raw");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nx << " x " << c.ny << " kind " << c.kind);
    float guard[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    testing::internal::CaptureStderr();
    // The write is tried while the file is absent, so that even creating it would show. Only then
    // is a file put there for the read, which must leave both buffer and file as they were.
    EXPECT_EQ(Write_image(name.c_str(), guard, c.nx, c.ny, c.kind), 0);
    EXPECT_FALSE(exists(name));
    write_file(name, std::string(64, 'z'));
    EXPECT_EQ(Read_image(name.c_str(), guard, c.nx, c.ny, c.kind), 0);
    EXPECT_EQ(guard[0], 1.0f);
    EXPECT_EQ(read_file(name), std::string(64, 'z'));
    // The next case again expects that a refused write creates no file, so this one has to go
    // first.
    std::filesystem::remove(name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(WriteImage, ReportsAFullDisk) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // 24 bytes sit in the stream's buffer until fclose; 1 MiB goes straight out.
  std::vector<float> data(1 << 18, 1.0f);
  for (int nx : {6, 1 << 18}) {
    SCOPED_TRACE(nx);
    testing::internal::CaptureStderr();
    // The small write fails only when the stream is flushed at close, the large one while writing.
    // Both must return 0 with the same message, so the result of the close counts as much as that
    // of the write.
    EXPECT_EQ(Write_image("/dev/full", data.data(), nx, 1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Write_image - Error writing to file.\n");
  }
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Equal bits, or both NaN: a NaN's sign and payload are not pinned.
testing::AssertionResult same_float(float got, float want) {
  // Comparing bits tells -0 from +0, which == would call equal.
  if (bits(got) == bits(want) || (std::isnan(got) && std::isnan(want)))
    return testing::AssertionSuccess();
  std::ostringstream text;  // one stream: the result would drop manipulators
  text << std::hexfloat << got << " (0x" << std::hex << bits(got) << "), want "
       << want;
  return testing::AssertionFailure() << text.str();
}

// An image whose rows lie apart, each fenced by guard NaNs, so that reading
// outside a row spoils a result and writing outside it spoils a guard. The
// rows are not one block either: the image is reached through its row table.
class Fenced_image {
 public:
  static constexpr int pad = 2;
  // A quiet NaN with a recognisable payload. It turns any sum it enters into NaN, and
  // guards_intact compares its exact bits, so even another NaN written over it is noticed.
  static constexpr std::uint32_t guard = 0x7FC0DEADu;

  // The store has ny + 1 rows of nx + 2 * pad floats, the last being all guard. With nx = 4 the
  // stride is 8: row 0 fills elements 2 to 5, row 1 fills 10 to 13, and four guards lie between
  // them. The values must number at least nx * ny.
  Fenced_image(int nx, int ny, const std::vector<float> &values)
      : nx_(nx),
        store_(static_cast<std::size_t>(ny + 1) * (nx + 2 * pad),
               from_bits(guard)) {
    for (int i = 0; i < ny; ++i) {
      // These pointers stay valid because store_ is never resized after construction. A copy of
      // the object would still point into the original's store, so pass it by reference.
      rows_.push_back(store_.data() + pad + i * (nx + 2 * pad));
      std::memcpy(rows_.back(), &values[static_cast<std::size_t>(i) * nx],
                  sizeof(float) * nx);
    }
  }
  Image image() { return rows_.data(); }
  // Gathers the rows into one contiguous block, the layout in which the inputs and the reference
  // results are held.
  std::vector<float> values() const {
    std::vector<float> out;
    for (const float *row : rows_) out.insert(out.end(), row, row + nx_);
    return out;
  }
  bool guards_intact() const {
    std::size_t inside = 0;
    for (std::size_t k = 0; k < store_.size(); ++k) {
      // Splits the index into column and row by the stride. With nx = 4, element 13 is row 1,
      // column 5 and so image data, while element 14 is column 6 and must still hold the guard.
      const std::size_t column = k % (nx_ + 2 * pad);
      const bool in_row = column >= pad && column < pad + nx_ &&
                          k / (nx_ + 2 * pad) < rows_.size();
      if (in_row) {
        ++inside;
      } else if (bits(store_[k]) != guard) {
        return false;
      }
    }
    // Checks the classification itself: had it taken a guard for image data, that guard would have
    // gone unexamined, and the count would not come to rows times nx.
    return inside == rows_.size() * nx_;
  }

 private:
  std::size_t nx_;
  std::vector<float> store_;
  std::vector<float *> rows_;
};

// The filtered image against the plain filter of its unfiltered values in,
// every bit of every number (a NaN need only be a NaN, since the compiler
// may swap the operands of a product or sum, and with them which NaN's
// payload comes through), and its guards untouched.
testing::AssertionResult filtered_plainly(const Fenced_image &image,
                                          const std::vector<float> &in,
                                          const float *kernel, int nx, int ny) {
  const std::vector<float> got = image.values();
  std::vector<float> want(in.size());
  // The reference needs the unfiltered input, since the image has been overwritten by now. It
  // writes to a separate array and so cannot pick up its own results.
  reference::convolve(in.data(), want.data(), kernel, nx, ny);
  for (std::size_t k = 0; k < got.size(); ++k) {
    testing::AssertionResult same = same_float(got[k], want[k]);
    if (!same) return same << " at element " << k;
  }
  if (!image.guards_intact())
    return testing::AssertionFailure() << "a guard was overwritten";
  return testing::AssertionSuccess();
}

// Mostly finite floats of mixed sign and magnitude, whose sums round
// differently in different orders; now and then a special value.
float awkward_float(std::mt19937 &rng, int special_one_in) {
  // Both zeros, both infinities, the smallest subnormals, a larger subnormal and the largest
  // finite float: values where sign, underflow or overflow shows in the result.
  static const float specials[] = {
      0.0f,      -0.0f,      inf,         -inf,
      0x1p-149f, -0x1p-149f, 0x1.8p-130f, 0x1.fffffep+127f,
      1.0f,      -1.0f};
  // One value in special_one_in is special on average, and a quarter of those are NaNs.
  if (rng() % special_one_in == 0) {
    if (rng() % 4 == 0) {  // a NaN with its own payload and sign
      // The mask keeps a random sign and the low 22 payload bits; the OR sets the whole exponent
      // and the quiet bit, so the result can be neither an infinity nor a signalling NaN.
      return from_bits((rng() & 0x803FFFFFu) | 0x7FC00000u);
    }
    return specials[rng() % std::size(specials)];
  }
  // This is the biased exponent, 110 to 139; taking off 127 gives -17 to 12. The mask below keeps
  // the random sign and all 23 fraction bits, so the value is always a normal number.
  const std::uint32_t exponent = 110 + rng() % 30;  // 2^-17 .. 2^12
  return from_bits((rng() & 0x807FFFFFu) | exponent << 23);
}

TEST(Convolve, MatchesThePlainFilterBitForBit) {
  struct Size {
    int nx, ny;
  };
  // Sizes with a side below 3 have no interior and test the border rule alone; the others mix
  // both.
  const Size sizes[] = {{1, 1},  {1, 4},  {4, 1},  {2, 2},   {2, 5},
                        {5, 2},  {3, 3},  {4, 3},  {3, 4},   {5, 7},
                        {17, 9}, {64, 3}, {3, 64}, {33, 33}, {100, 6}};
  // A fixed seed makes each run draw the same values, so a failing size and trial can be
  // reproduced.
  std::mt19937 rng(344);
  for (const Size &size : sizes) {
    for (int trial = 0; trial < 24; ++trial) {
      SCOPED_TRACE(testing::Message()
                   << size.nx << " x " << size.ny << " trial " << trial);
      std::vector<float> in(static_cast<std::size_t>(size.nx) * size.ny);
      // The first 12 trials are nearly all finite, so rounding order decides the result. The later
      // ones carry many specials, which would otherwise hide rounding differences behind NaN and
      // infinity.
      for (float &v : in) v = awkward_float(rng, trial < 12 ? 1000 : 12);
      float kernel[9];
      for (float &w : kernel) w = awkward_float(rng, trial % 3 == 0 ? 4 : 40);
      // Convolve must leave its weights alone. The copy is compared by memcmp because a NaN weight
      // would not equal itself.
      const float kept[9] = {kernel[0], kernel[1], kernel[2],
                             kernel[3], kernel[4], kernel[5],
                             kernel[6], kernel[7], kernel[8]};
      Fenced_image image(size.nx, size.ny, in);
      Convolve(image.image(), kernel, size.nx, size.ny);
      ASSERT_TRUE(filtered_plainly(image, in, kernel, size.nx, size.ny));
      ASSERT_EQ(0, std::memcmp(kernel, kept, sizeof kernel));
    }
  }
}

// Each vector path on its own, whichever this processor would pick: widths
// on both sides of one and two vectors of every width (columns go two
// vectors at a time, then one, and the last few are summed again from an
// earlier start), tiny and non-square images, and a few wide ones.
class ConvolvePath : public test_support::On_vector_path {};

TEST_P(ConvolvePath, MatchesThePlainFilterBitForBit) {
  struct Size {
    int nx, ny;
  };
  std::vector<Size> sizes;
  // Every width from 3 to 72 is tried, so each possible count of leftover columns comes up; the
  // heights cycle through 3 to 7.
  for (int nx = 3; nx <= 72; ++nx) sizes.push_back({nx, 3 + nx % 5});
  for (const Size &s : {Size{344, 5}, Size{1001, 4}, Size{4099, 3},
                        Size{7, 200}, Size{1, 9}, Size{9, 2}})
    sizes.push_back(s);
  std::mt19937 rng(4096);
  for (const Size &size : sizes) {
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(testing::Message()
                   << size.nx << " x " << size.ny << " trial " << trial);
      std::vector<float> in(static_cast<std::size_t>(size.nx) * size.ny);
      for (float &v : in) v = awkward_float(rng, trial < 3 ? 1000 : 10);
      float kernel[9];
      for (float &w : kernel) w = awkward_float(rng, trial % 2 ? 5 : 50);
      Fenced_image image(size.nx, size.ny, in);
      // Names the path outright instead of leaving the choice to Convolve. The fixture's SetUp has
      // already skipped paths that cannot run here.
      convolve_along(path(), image.image(), kernel, size.nx, size.ny);
      ASSERT_TRUE(filtered_plainly(image, in, kernel, size.nx, size.ny));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, ConvolvePath, testing::ValuesIn(VECTOR_PATHS),
                         test_support::path_tag);

TEST(Convolve, WorkedExamples) {
  using Kernel = std::array<float, 9>;
  const Kernel identity = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  const Kernel ones = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Kernel, in and want are all stored row by row, with the centre weight at index 4. A border
  // element becomes itself times the centre weight; an inner one is the sum over its 3 x 3
  // neighbourhood. In the 3 x 5 case the third row's middle is 4 + 2 = 6; reading the row above
  // after its update to 3 would give 7.
  struct Case {
    const char *what;
    int nx, ny;
    Kernel kernel;
    // The order of additions is part of the expected result. In the 2^24 case, adding 1 twice in
    // turn leaves 2^24 unchanged, as each tie rounds to even, whereas forming 1 + 1 first gives
    // 2^24 + 2.
    std::vector<float> in, want;
  };
  // Images row by row; nan stands for any NaN.
  // clang-format off
  const Case cases[] = {
      {"the sum starts from +0, so -0 comes back +0 inside only", 4, 3,
       identity,  // negative neighbours make every product -0
       {-1, -2,    -3,    -4,
        -0.0f, -0.0f, -0.0f, -8,
        -9, -10,   -11,   -0.0f},
       {-1, -2,    -3,    -4,
        -0.0f, 0.0f, 0.0f, -8,
        -9, -10,   -11,   -0.0f}},
      {"zero weights still multiply: 0 x inf is NaN around an inf", 4, 4,
       identity,
       {1,  2,   3,   4,
        5,  inf, 7,   8,
        9,  10,  11,  12,
        13, 14,  15,  16},
       {1,  2,   3,   4,
        5,  inf, nan, 8,
        9,  nan, nan, 12,
        13, 14,  15,  16}},
      {"a centre weight of 2 doubles everything, corners too", 3, 3,
       {0, 0, 0,
        0, 2, 0,
        0, 0, 0},
       {1, 2, 3,
        4, 5, 6,
        7, 8, 9},
       {2,  4,  6,
        8,  10, 12,
        14, 16, 18}},
      {"nine ones on ones: 9 inside, the border times the centre", 3, 3,
       ones,
       {1, 1, 1,
        1, 1, 1,
        1, 1, 1},
       {1, 1, 1,
        1, 9, 1,
        1, 1, 1}},
      {"the kernel is not flipped: K[0][1] takes the row above", 4, 4,
       {0, 1, 0,
        0, 0, 0,
        0, 0, 0},
       {1,  2,  3,  4,
        5,  6,  7,  8,
        9,  10, 11, 12,
        13, 14, 15, 16},
       {0, 0, 0, 0,
        0, 2, 3, 0,
        0, 6, 7, 0,
        0, 0, 0, 0}},
      {"K[1][2] takes the element to the right", 4, 3,
       {0, 0, 0,
        0, 0, 1,
        0, 0, 0},
       {1, 2,  3,  4,
        5, 6,  7,  8,
        9, 10, 11, 12},
       {0, 0, 0, 0,
        0, 7, 8, 0,
        0, 0, 0, 0}},
      {"the interior comes from the unfiltered image, not from new values",
       3, 5,
       {0, 1, 0,
        0, 1, 0,
        0, 0, 0},
       {0, 1,  0,
        0, 2,  0,
        0, 4,  0,
        0, 8,  0,
        0, 16, 0},
       {0, 1,  0,
        0, 3,  0,
        0, 6,  0,
        0, 12, 0,
        0, 16, 0}},
      {"p0 + p1 first, then the running sum: 2^24 + (1 + 1)", 3, 3,
       ones,
       {0, 0x1p24f, 0,
        1, 1,       0,
        0, 0,       0},
       {0, 0x1p24f,     0,
        1, 0x1p24f + 2, 0,
        0, 0,           0}},
      {"the border keeps NaN and inf under a non-zero centre weight", 3, 3,
       {0, 0,  0,
        0, -3, 0,
        0, 0,  0},
       {nan, inf, -inf,
        1,   1,   1,
        1,   1,   1},
       {nan, -inf, inf,
        -3,  nan,  -3,
        -3,  -3,   -3}},
      {"fewer than 3 columns: all border, nothing summed", 2, 3,
       {1, 1, 1,
        1, 2, 1,
        1, 1, 1},
       {1, 2,
        3, 4,
        5, 6},
       {2,  4,
        6,  8,
        10, 12}},
      {"one row", 4, 1,
       {1, 1,    1,
        1, 0.5f, 1,
        1, 1,    1},
       {2, 4, 6, 8},
       {1, 2, 3, 4}},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fenced_image image(c.nx, c.ny, c.in);
    Convolve(image.image(), c.kernel.data(), c.nx, c.ny);
    const std::vector<float> got = image.values();
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_TRUE(same_float(got[k], c.want[k])) << "element " << k;
    EXPECT_TRUE(image.guards_intact());
  }
}

TEST(Convolve, EmptySidesDoNothing) {
  const float kernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int sides[][2] = {{0, 0},  {0, 5},  {5, 0},
                          {-1, 3}, {3, -1}, {INT_MIN, INT_MIN}};
  testing::internal::CaptureStderr();
  // The null image shows that the sides are checked before the row table is touched, for either
  // side being zero or negative.
  for (const auto &side : sides) Convolve(nullptr, kernel, side[0], side[1]);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Runs in the death test's child: three rows of nx floats cannot be had
// under the limit, and the image is never reached.
void convolve_under_limit(int nx) {
  // The address space is capped at 256 MiB, while three rows of 100000000 floats need 1.2 GB. The
  // limit holds for the whole process, so this must run only in a child.
  rlimit limit{256 << 20, 256 << 20};
  setrlimit(RLIMIT_AS, &limit);
  float row[3] = {};
  // All three rows share one three-float buffer, far shorter than nx claims. That is enough only
  // because the allocation fails before any row is read.
  float *rows[3] = {row, row, row};
  const float kernel[9] = {};
  Convolve(rows, kernel, nx, 3);
}

TEST(ConvolveDeathTest, ExitsTwoWhenTheWindowCannotBeHad) {
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan needs more address space";
  if (test_support::under_emulator())
    GTEST_SKIP() << test_support::NO_ADDRESS_LIMIT;
  for (int nx : {100000000, INT_MAX}) {  // INT_MAX: 3 rows exceed 4 GiB
    SCOPED_TRACE(nx);
    // EXPECT_EXIT runs the call in a child process, which keeps the lowered limit away from the
    // other tests. Eq demands that the message be the child's entire stderr output.
    EXPECT_EXIT(convolve_under_limit(nx), testing::ExitedWithCode(2),
                testing::Eq("Convolve : Could not allocate memory\n"));
  }
}

TEST(Roundval, AddsHalfInDoublePrecision) {
  struct Case {
    float x;
    int want;
  };
  // The rule is to add 0.5 in double and drop the fraction towards zero. That is not rounding to
  // nearest for negative numbers: -2.6 becomes -2.1 and then -2, and -1.5 becomes -1. Whatever
  // does not fit an int, NaN included, gives INT_MIN.
  const Case cases[] = {
      {0.49f, 0},
      {0.5f, 1},
      {1.5f, 2},
      {2.5f, 3},
      {-0.5f, 0},
      {-1.5f, -1},
      {-2.4f, -1},
      {-2.5f, -2},
      {-2.6f, -2},
      {-0.7f, 0},
      {-0.0f, 0},
      {0.49999997f, 0},              // float addition would round this up to 1
      {8388609.0f, 8388609},         // ... and this up to 8388610
      {0x1.fffffep30f, 2147483520},  // the largest float below 2^31
      {-0x1p31f, -2147483647},       // -2^31 + 0.5 truncates upward
      {0x1p31f, INT_MIN},            // out of range, no undefined conversion
      {-0x1.000002p31f, INT_MIN},
      {0x1p100f, INT_MIN},
      {inf, INT_MIN},
      {-inf, INT_MIN},
      {nan, INT_MIN},
      {-nan, INT_MIN},
      {0x1p-149f, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.x);
    EXPECT_EQ(roundval(c.x), c.want);
  }
}

TEST(Sinc, IsSinXOverXInDoublePrecision) {
  struct Case {
    float x, want;
  };
  // The wanted values are double quotients rounded once to float. Zero needs a case of its own,
  // since 0 / 0 would be NaN, and an infinite x gives NaN because its sine is undefined.
  const Case cases[] = {
      {0.0f, 1.0f},
      {-0.0f, 1.0f},
      {0x1p-149f, 1.0f},
      {1.0f, 0x1.aed548p-1f},
      {-1.0f, 0x1.aed548p-1f},
      {3.0f, 0x1.815a0ap-5f},    // a float division would give ...a08p-5
      {10.0f, -0x1.bda97ep-5f},  // ... and -0x1.bda98p-5
      {0x1.921fb6p+1f, -0x1.de12cap-26f},  // pi in float: no factor of pi
      {nan, nan},
      {inf, nan},
      {-inf, nan},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.x);
    EXPECT_TRUE(same_float(sinc(c.x), c.want));
  }
}

TEST(FluxNormalize, ScalesByTheFloatReciprocalOfTheSum) {
  struct Case {
    const char *what;
    int nx, ny;
    std::vector<float> in, want;  // want: all of in, touched or not
  };
  // The element count is the product of the sides, so -2 x -2 covers four elements and the
  // trailing 7 stays. A product of zero or less, a zero sum or a NaN sum leaves everything
  // unchanged. A negative sum is still used: -1, -1, -2 add up to -4, and the factor -0.25 makes
  // every value positive.
  const Case cases[] = {
      {"unit sum", 2, 2, {1, 1, 1, 1, 7}, {0.25f, 0.25f, 0.25f, 0.25f, 7}},
      {"-2 x -2", -2, -2, {1, 1, 1, 1, 7}, {0.25f, 0.25f, 0.25f, 0.25f, 7}},
      {"no elements", 0, 5, {1, 2}, {1, 2}},
      {"negative product", 3, -2, {1, 2}, {1, 2}},
      {"zero sum", 2, 1, {1, -1}, {1, -1}},
      {"NaN sum", 2, 1, {1, nan}, {1, nan}},
      {"inf - inf", 3, 1, {inf, 1, -inf}, {inf, 1, -inf}},
      {"signs kept", 3, 1, {-1, -1, -2}, {0.25f, 0.25f, 0.5f}},
      // Multiplies by 1/7 in float: one step above 3/7.
      {"3 x (1/7)", 2, 1, {3, 4}, {0x1.b6db7p-2f, 0x1.24924ap-1f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> values = c.in;
    Flux_normalize(values.data(), c.nx, c.ny);
    for (std::size_t k = 0; k < values.size(); ++k)
      EXPECT_TRUE(same_float(values[k], c.want[k])) << "element " << k;
  }
}

TEST(FluxNormalize, MatchesThePlainLoopBitForBit) {
  std::mt19937 rng(118336);
  for (int n : {1, 2, 3, 7, 100, 1000, 4097}) {
    for (int trial = 0; trial < 8; ++trial) {
      SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
      std::vector<float> values(n);
      for (float &v : values) v = awkward_float(rng, trial == 0 ? 50 : 100000);
      std::vector<float> want = values;
      float sum = 0.0f;  // in index order, rounded after every addition
      for (float v : want) sum += v;
      // An infinite sum is let through: its reciprocal is 0, which turns finite values into zeros.
      // A NaN among the inputs makes the sum NaN, so those values stay as they were.
      if (sum != 0.0f && !std::isnan(sum)) {
        const float f = 1.0f / sum;
        for (float &v : want) v *= f;
      }
      Flux_normalize(values.data(), n, 1);
      for (int k = 0; k < n; ++k)
        ASSERT_EQ(bits(values[k]), bits(want[k])) << "element " << k;
    }
  }
}

TEST(MinMax, FindsTheExtremesFromFixedBounds) {
  const float big = from_bits(0x749DC5AEu);  // 1e32f
  const float small = from_bits(0xF49DC5AEu);
  struct Case {
    std::vector<float> values;
    int n;
    float min, max;
  };
  // The search starts with min at 1e32 and max at -1e32, and these come back when n is zero or
  // negative or every value is NaN. For 2e32 and 3e32 nothing lies below the starting min, so it
  // stays 1e32. A lone 5 must set both bounds, so the two tests cannot exclude each other.
  const Case cases[] = {
      {{}, 0, big, small},
      {{4}, -1, big, small},
      {{5}, 1, 5, 5},
      {{3, 5}, 2, 3, 5},
      {{5, 3}, 2, 3, 5},
      {{9, 1, 4}, 3, 1, 9},
      {{9, 1, 4}, 2, 1, 9},  // only n values are looked at
      {{9, 1, 4, -8}, 3, 1, 9},
      {{2e32f, 3e32f}, 2, big, 3e32f},  // every value tested against both
      {{-2e32f, -3e32f}, 2, -3e32f, small},
      {{nan, 2, nan, 1}, 4, 1, 2},  // NaN never becomes a bound
      {{nan}, 1, big, small},
      {{-inf, inf}, 2, -inf, inf},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n);
    // Zero is not the expected answer in any case, so both outputs must really be written, even
    // when n is 0.
    float min = 0.0f;
    float max = 0.0f;
    Min_max(c.values.data(), c.n, &min, &max);
    EXPECT_EQ(bits(min), bits(c.min));
    EXPECT_EQ(bits(max), bits(c.max));
  }
}

TEST(SwapTest, NamesTheHostByteOrder) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The compiler's own byte order macros decide what is expected: 1 for little endian, 0 for big
  // endian and -1 for anything else.
  EXPECT_EQ(Swap_test(), 1);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  EXPECT_EQ(Swap_test(), 0);
#else
  EXPECT_EQ(Swap_test(), -1);
#endif
}

TEST(SwapInt, ReversesEachWordAndOnlyNWords) {
  struct Case {
    int n;
    std::vector<unsigned char> want;
  };
  const std::vector<unsigned char> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // n counts four-byte words, not bytes. The 12 bytes hold three words, so n = 2 reverses the
  // first two and leaves 9 to 12 in place; zero and negative counts change nothing.
  const Case cases[] = {
      {2, {4, 3, 2, 1, 8, 7, 6, 5, 9, 10, 11, 12}},
      {3, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9}},
      {1, {4, 3, 2, 1, 5, 6, 7, 8, 9, 10, 11, 12}},
      {0, in},
      {-1, in},
      {INT_MIN, in},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n);
    std::vector<unsigned char> data = in;
    Swap_int(data.data(), c.n);
    EXPECT_EQ(data, c.want);
    Swap_int(data.data(), c.n);
    EXPECT_EQ(data, in) << "twice restores";
  }
  const unsigned char one[4] = {0x00, 0x00, 0x80, 0x3F};  // 1.0f, x86 order
  unsigned char word[4];
  std::memcpy(word, one, 4);
  Swap_int(word, 1);
  EXPECT_EQ(std::vector<unsigned char>(word, word + 4),
            (std::vector<unsigned char>{0x3F, 0x80, 0x00, 0x00}));
}

TEST(Xstrncpy, FillsTheFieldWithBlanksAndNoNul) {
  struct Case {
    std::string src;  // copied into an exact-size buffer, NUL only if asked
    bool terminated;
    int n;
    std::string want;  // the first n bytes of the field
  };
  // A long source is cut at n, a short one is padded with blanks, and an n of zero or less writes
  // nothing. The unterminated ABCD requires the copy to stop at n before it looks for a NUL.
  const Case cases[] = {
      {"AB", true, 5, "AB   "},   {"ABCDEFG", true, 4, "ABCD"},
      {"ABCD", false, 4, "ABCD"},  // src of n characters needs no NUL
      {"", true, 3, "   "},       {"A\tB", true, 4, "A\tB "},
      {"xyz", true, 0, ""},       {"xyz", true, -3, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.src << "\" n " << c.n);
    std::vector<char> src(c.src.begin(), c.src.end());
    if (c.terminated) src.push_back('\0');
    // The eight marks show how far the copy went: AB with n = 5 must give AB, three blanks and
    // three untouched marks. No n in the table may exceed 8.
    std::string field(8, '#');
    xstrncpy(field.data(), src.data(), c.n);
    EXPECT_EQ(field, c.want + std::string(8 - c.want.size(), '#'));
  }
}

TEST(Strcompress, KeepsTheFirstToken) {
  struct Case {
    std::string s, want;
  };
  // Leading white space is skipped, then the token runs to the first character that is not graphic
  // ASCII. Some literals are split because a hex escape swallows every hex digit after it: \x01
  // followed directly by cd would be read as one number.
  const Case cases[] = {
      {"  alpha beta", "alpha"},
      {" \t \n", ""},
      {"", ""},
      {"\tx=1 \n", "x=1"},
      {"alpha", "alpha"},
      {"\v\f\rz", "z"},
      {"ab\x01"
       "cd",
       "ab"},  // a control character ends the token
      {"\x01"
       "ab",
       ""},  // ... and cannot start one
      {"ab\x7f"
       "cd",
       "ab"},                    // DEL is not graphic
      {"caf\xc3\xa9 x", "caf"},  // nor are bytes from 0x80 up
      {"\xa0"
       "ab",
       ""},
      {"!~", "!~"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.s << '"');
    std::vector<char> s(c.s.begin(), c.s.end());
    s.push_back('\0');
    strcompress(s.data());
    EXPECT_EQ(std::string(s.data()), c.want);
  }
}

TEST(StrTrim, CutsAtTheFirstBlank) {
  struct Case {
    std::string s, want;
  };
  // Only the space character cuts here; a tab stays. Leading spaces are not skipped, so " alpha"
  // becomes empty, where strcompress would keep the word.
  const Case cases[] = {
      {"alpha beta", "alpha"}, {" alpha", ""}, {"alpha\tbeta", "alpha\tbeta"},
      {"alpha", "alpha"},      {"a b c", "a"}, {"", ""},
  };
  for (const Case &c : cases) {
    std::vector<char> s(c.s.begin(), c.s.end());
    s.push_back('\0');
    Str_trim(s.data());
    EXPECT_EQ(std::string(s.data()), c.want) << '"' << c.s << '"';
  }
}

TEST(GetKeywordValue, SplitsAtTheFirstEqualsSign) {
  struct Case {
    std::string line, keyword, value;
  };
  // The keyword is reduced to the first token before the equals sign, while the value is
  // everything after it, unchanged, with its blanks, newline and further equals signs.
  const Case cases[] = {
      {"  size = 4\n", "size", " 4\n"},
      {"a=b=c", "a", "b=c"},
      {"=x", "", "x"},
      {"two words = v", "two", " v"},
      {"key=", "key", ""},
      {"\tk\t=\t v \t\n", "k", "\t v \t\n"},
      // No equals sign: the first token, and nothing read past the line.
      {"alpha beta", "alpha", ""},
      {"  lone\n", "lone", ""},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.line << '"');
    // Exact sizes, so a read or write beyond them shows under ASan.
    std::vector<char> line(c.line.begin(), c.line.end());
    line.push_back('\0');
    const std::size_t equals = c.line.find('=');
    // The keyword buffer fits all the text before the equals sign plus a NUL, and the value buffer
    // the text after it plus a NUL: for a=b=c that is 2 and 4 bytes. With no equals sign k is the
    // line length, and the min keeps the unsigned subtraction from wrapping, which leaves one byte
    // for an empty value.
    const std::size_t k = equals == std::string::npos ? c.line.size() : equals;
    std::vector<char> keyword(k + 1, '#');
    std::vector<char> value(c.line.size() - std::min(c.line.size(), k + 1) + 1,
                            '#');
    Get_keyword_value(line.data(), keyword.data(), value.data());
    EXPECT_EQ(std::string(keyword.data()), c.keyword);
    EXPECT_EQ(std::string(value.data()), c.value);
  }
}

}  // namespace
