#include "image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "square_image.h"
#include "test_support.h"

namespace {

TEST(AllocImage, LaysRowsOverOneZeroFilledBlock) {
  struct Case {
    int nx, ny;
  };
  const Case cases[] = {{344, 344}, {3, 2}, {5, 2}, {1, 7}, {7, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
    Image image = Alloc_image(c.nx, c.ny);
    ASSERT_NE(image, nullptr);
    for (int i = 0; i < c.ny; ++i) EXPECT_EQ(image[i], image[0] + i * c.nx);
    for (int k = 0; k < c.nx * c.ny; ++k) {
      ASSERT_EQ(test_support::bits(image[0][k]), 0u) << "element " << k;
    }
    image[c.ny - 1][c.nx - 1] = 1.0f;  // last element is inside the block
    Free_image(image);
  }
}

TEST(AllocComplexImage, UsesEightBytesAnElement) {
  Complex_image image = Alloc_complex_image(5, 3);
  ASSERT_NE(image, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        reinterpret_cast<char *>(image[i]) - reinterpret_cast<char *>(image[0]),
        8 * 5 * i);
  }
  const unsigned char *bytes = reinterpret_cast<unsigned char *>(image[0]);
  for (int k = 0; k < 8 * 15; ++k) ASSERT_EQ(bytes[k], 0) << "byte " << k;
  image[2][4] = Complex{1.0f, -1.0f};
  Free_complex_image(image);
}

TEST(AllocImage, EmptyImagesCanBeReleased) {
  // Also the way a caller may release an image by hand: block, then table.
  const int sides[][2] = {{0, 0}, {0, 4}, {4, 0}};
  for (const auto &side : sides) {
    Image image = Alloc_image(side[0], side[1]);
    ASSERT_NE(image, nullptr);
    Free_image(image);
    Complex_image complex = Alloc_complex_image(side[0], side[1]);
    ASSERT_NE(complex, nullptr);
    std::free(complex[0]);
    std::free(complex);
  }
}

TEST(FreeImage, IgnoresNull) {
  Free_image(nullptr);
  Free_complex_image(nullptr);
}

void alloc_float(int nx, int ny) { Alloc_image(nx, ny); }
void alloc_complex(int nx, int ny) { Alloc_complex_image(nx, ny); }

// Sizes that are refused before anything is allocated, so they run under
// ASan too.
TEST(AllocImageDeathTest, RefusesNegativeAndOversizedRequests) {
  struct Case {
    int nx, ny;
  };
  const Case float_cases[] = {
      {-1, 4},
      {4, -1},
      {INT_MIN, 1},
      {65536, 65536},      // element count wraps to 0 in 32 bits
      {46341, 46341},      // element count just over INT_MAX
      {23171, 23171},      // elements fit, bytes do not
      {INT_MAX, INT_MAX},  // bytes overflow 64 bits
  };
  for (const Case &c : float_cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
    EXPECT_EXIT(alloc_float(c.nx, c.ny), testing::ExitedWithCode(2),
                testing::Eq("Alloc_image : Could not allocate image\n"));
  }
  const Case complex_cases[] = {
      {-3, 3}, {3, -3}, {16384, 16384}, {INT_MAX, INT_MAX}};
  for (const Case &c : complex_cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
    EXPECT_EXIT(
        alloc_complex(c.nx, c.ny), testing::ExitedWithCode(2),
        testing::Eq("Alloc_complex_image : Could not allocate image\n"));
  }
  // No columns and 2^30 rows or more: the block is empty, but a table of
  // that many 4-byte row pointers does not fit in a 32-bit size.
  if (sizeof(void *) == 4) {
    for (const int ny : {0x40000000, 0x40000001, INT_MAX}) {
      SCOPED_TRACE(testing::Message() << "0 x " << ny);
      EXPECT_EXIT(alloc_float(0, ny), testing::ExitedWithCode(2),
                  testing::Eq("Alloc_image : Could not allocate array\n"));
      EXPECT_EXIT(
          alloc_complex(0, ny), testing::ExitedWithCode(2),
          testing::Eq("Alloc_complex_image : Could not allocate array\n"));
    }
  }
}

// Runs in the death test's child: allocation under a low address-space limit.
void alloc_under_limit(bool complex, int nx, int ny) {
  rlimit limit{256 << 20, 256 << 20};
  setrlimit(RLIMIT_AS, &limit);
  if (complex) {
    Alloc_complex_image(nx, ny);
  } else {
    Alloc_image(nx, ny);
  }
}

TEST(AllocImageDeathTest, ExitsTwoWhenMemoryRunsOut) {
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan needs more address space";
  if (test_support::under_emulator())
    GTEST_SKIP() << test_support::NO_ADDRESS_LIMIT;
  // A block of 16384 x 16384 floats (1 GiB) cannot fit under the limit.
  EXPECT_EXIT(alloc_under_limit(false, 16384, 16384),
              testing::ExitedWithCode(2),
              testing::Eq("Alloc_image : Could not allocate image\n"));
  EXPECT_EXIT(alloc_under_limit(true, 8192, 16384), testing::ExitedWithCode(2),
              testing::Eq("Alloc_complex_image : Could not allocate image\n"));
  // One column and many rows: the row table is the part that fails first.
  EXPECT_EXIT(alloc_under_limit(false, 1, 200000000),
              testing::ExitedWithCode(2),
              testing::Eq("Alloc_image : Could not allocate array\n"));
  EXPECT_EXIT(alloc_under_limit(true, 1, 200000000), testing::ExitedWithCode(2),
              testing::Eq("Alloc_complex_image : Could not allocate array\n"));
}

// Quadrant shifts, run alike on float and Complex images.
using test_support::alloc_square;
using test_support::release;

template <typename T>
struct Shifts {
  void (*to_center)(T **, int);
  void (*to_origin)(T **, int);
};
const Shifts<float> float_shifts{Shift_to_center, Shift_to_origin};
const Shifts<Complex> complex_shifts{Shift_complex_to_center,
                                     Shift_complex_to_origin};

// The elements' bytes, row by row through the row table.
template <typename T>
std::vector<unsigned char> bytes_of(T **image, int n) {
  std::vector<unsigned char> bytes(sizeof(T) * n * n);
  for (int r = 0; r < n; ++r)
    std::memcpy(bytes.data() + sizeof(T) * n * r, image[r], sizeof(T) * n);
  return bytes;
}

// Where element (r, c) lands: ((r + h) mod n, (c + h) mod n) to the centre,
// ((r - h) mod n, (c - h) mod n) to the origin, h = n / 2.
std::vector<unsigned char> shifted(const std::vector<unsigned char> &in, int n,
                                   std::size_t size, bool to_center) {
  std::vector<unsigned char> out(in.size());
  const int h = n / 2;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const int r2 = to_center ? (r + h) % n : (r - h + n) % n;
      const int c2 = to_center ? (c + h) % n : (c - h + n) % n;
      std::memcpy(&out[size * (r2 * n + c2)], &in[size * (r * n + c)], size);
    }
  }
  return out;
}

TEST(Shift, MovesElementsAsNumbered) {
  struct Case {
    int n;
    bool to_center;
    std::vector<float> want;  // the element numbers, row-major
  };
  const Case cases[] = {
      {4, true, {10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5}},
      {4, false, {10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5}},
      {2, true, {3, 2, 1, 0}},
      {2, false, {3, 2, 1, 0}},
      // Odd sides rotate: (0, 0) goes to (1, 1) and comes back from there.
      {3, true, {8, 6, 7, 2, 0, 1, 5, 3, 4}},
      {3, false, {4, 5, 3, 7, 8, 6, 1, 2, 0}},
      {1, true, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "n " << c.n << (c.to_center ? " to centre" : " to origin"));
    Image image = Alloc_image(c.n, c.n);
    Complex_image complex = Alloc_complex_image(c.n, c.n);
    for (int k = 0; k < c.n * c.n; ++k) {
      image[0][k] = static_cast<float>(k);
      complex[0][k] = Complex{static_cast<float>(k), -static_cast<float>(k)};
    }
    (c.to_center ? Shift_to_center : Shift_to_origin)(image, c.n);
    (c.to_center ? Shift_complex_to_center : Shift_complex_to_origin)(complex,
                                                                      c.n);
    for (int k = 0; k < c.n * c.n; ++k) {
      EXPECT_EQ(image[0][k], c.want[k]) << "element " << k;
      EXPECT_EQ(complex[0][k].re, c.want[k]) << "element " << k;
      EXPECT_EQ(complex[0][k].im, -c.want[k]) << "element " << k;
    }
    Free_image(image);
    Free_complex_image(complex);
  }
}

template <typename T>
void check_against_reference(const Shifts<T> &shifts) {
  std::mt19937 rng(20261218);
  // Halves on both sides of the 64-byte blocks the exchange moves at once,
  // and odd sides, whose rows go round one long cycle.
  for (int n : {1,  2,  3,  4,  5,  6,  7,  8,   9,   16,  17,  18,
                31, 32, 33, 34, 35, 64, 66, 100, 101, 130, 344, 345}) {
    SCOPED_TRACE(testing::Message() << "n " << n);
    T **image = alloc_square(static_cast<T *>(nullptr), n);
    T *const block = image[0];
    // Random bits: NaN payloads and signalling NaNs must move untouched too.
    unsigned char *bytes = reinterpret_cast<unsigned char *>(block);
    for (std::size_t k = 0; k < sizeof(T) * n * n; ++k)
      bytes[k] = static_cast<unsigned char>(rng());
    const std::vector<unsigned char> start = bytes_of(image, n);

    shifts.to_center(image, n);
    ASSERT_EQ(bytes_of(image, n), shifted(start, n, sizeof(T), true));
    shifts.to_origin(image, n);
    ASSERT_EQ(bytes_of(image, n), start) << "centre then origin";
    shifts.to_origin(image, n);
    ASSERT_EQ(bytes_of(image, n), shifted(start, n, sizeof(T), false));
    shifts.to_center(image, n);
    ASSERT_EQ(bytes_of(image, n), start) << "origin then centre";

    // Contents moved, rows did not: image[0] is still the whole image.
    for (int r = 0; r < n; ++r) ASSERT_EQ(image[r], block + r * n);
    release(image);
  }
}

TEST(Shift, MatchesTheMappingAndRoundTripsBitForBit) {
  check_against_reference(float_shifts);
}

TEST(ShiftComplex, MatchesTheMappingAndRoundTripsBitForBit) {
  check_against_reference(complex_shifts);
}

TEST(Shift, NonPositiveSideChangesNothing) {
  Image image = Alloc_image(3, 3);
  Complex_image complex = Alloc_complex_image(3, 3);
  for (int k = 0; k < 9; ++k) {
    image[0][k] = static_cast<float>(k);
    complex[0][k] = Complex{static_cast<float>(k), 0.0f};
  }
  testing::internal::CaptureStderr();
  for (int n : {0, -1, -4, INT_MIN}) {
    Shift_to_center(image, n);
    Shift_to_origin(image, n);
    Shift_complex_to_center(complex, n);
    Shift_complex_to_origin(complex, n);
  }
  // Not even the row table is looked at.
  Shift_to_center(nullptr, 0);
  Shift_complex_to_origin(nullptr, -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(image[0][k], static_cast<float>(k));
    EXPECT_EQ(complex[0][k].re, static_cast<float>(k));
  }
  Free_image(image);
  Free_complex_image(complex);
}

// Runs in the death test's child: a scratch row of INT_MAX elements (8 or
// 16 GiB, more than a 32-bit size_t holds) cannot be had under the limit.
template <typename T>
void shift_under_limit(void (*shift)(T **, int)) {
  rlimit limit{256 << 20, 256 << 20};
  setrlimit(RLIMIT_AS, &limit);
  T **image = alloc_square(static_cast<T *>(nullptr), 1);
  shift(image, INT_MAX);
}

TEST(ShiftDeathTest, ExitsTwoWhenTheScratchRowCannotBeHad) {
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan needs more address space";
  if (test_support::under_emulator())
    GTEST_SKIP() << test_support::NO_ADDRESS_LIMIT;
  // The origin routines report under the centre routine's name.
  for (auto shift : {Shift_to_center, Shift_to_origin}) {
    EXPECT_EXIT(shift_under_limit(shift), testing::ExitedWithCode(2),
                testing::Eq("Shift_to_center : Could not allocate memory\n"));
  }
  for (auto shift : {Shift_complex_to_center, Shift_complex_to_origin}) {
    EXPECT_EXIT(
        shift_under_limit(shift), testing::ExitedWithCode(2),
        testing::Eq("Shift_complex_to_center : Could not allocate memory\n"));
  }
}

}  // namespace
