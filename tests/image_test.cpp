#include "image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>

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
      {-1, 4},        {4, -1},
      {INT_MIN, 1},   {65536, 65536},  // element count wraps to 0 in 32 bits
      {46341, 46341},                  // element count just over INT_MAX
      {23171, 23171},                  // elements fit, bytes do not
  };
  for (const Case &c : float_cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
    EXPECT_EXIT(alloc_float(c.nx, c.ny), testing::ExitedWithCode(2),
                testing::Eq("Alloc_image : Could not allocate image\n"));
  }
  const Case complex_cases[] = {{-3, 3}, {3, -3}, {16384, 16384}};
  for (const Case &c : complex_cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
    EXPECT_EXIT(
        alloc_complex(c.nx, c.ny), testing::ExitedWithCode(2),
        testing::Eq("Alloc_complex_image : Could not allocate image\n"));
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

}  // namespace
