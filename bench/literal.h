// The library's routines in their plain, literal form: the baselines the
// benchmarks measure the library against. Each gives the same bits as the
// library's routine (the tests prove the library against the same plain
// filter, tests/reference.h).
#ifndef GRIDIMAGE_BENCH_LITERAL_H
#define GRIDIMAGE_BENCH_LITERAL_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image.h"
#include "reference.h"

namespace literal {

// The plain filter, one element at a time, from a copy of the unfiltered
// image (n x n, one block) back into it.
inline void convolve(Image image, const float *kernel, int nx, int ny) {
  const std::vector<float> in(image[0],
                              image[0] + static_cast<std::size_t>(nx) * ny);
  reference::convolve(in.data(), image[0], kernel, nx, ny);
}

// The quadrant shift of an even side through one scratch row: the halves of
// every row change places, then row i and row i + n / 2 do.
template <typename T>
void shift(T **image, int n) {
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
  T *scratch = static_cast<T *>(std::malloc(bytes));
  if (scratch == nullptr) std::abort();
  const int h = n / 2;
  const std::size_t half = static_cast<std::size_t>(h) * sizeof(T);
  for (int i = 0; i < n; ++i) {
    std::memcpy(scratch + h, image[i], half);
    std::memcpy(scratch, image[i] + h, half);
    std::memcpy(image[i], scratch, bytes);
  }
  for (int i = 0; i < h; ++i) {
    std::memcpy(scratch, image[i], bytes);
    std::memcpy(image[i], image[h + i], bytes);
    std::memcpy(image[h + i], scratch, bytes);
  }
  std::free(scratch);
}

}  // namespace literal

#endif  // GRIDIMAGE_BENCH_LITERAL_H
