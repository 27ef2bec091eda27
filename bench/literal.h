// The library's routines in their plain, literal form: the baselines the
// benchmarks measure the library against. Each gives the same bits as the
// library's routine (the tests prove the library against the same forms).
#ifndef GRIDIMAGE_BENCH_LITERAL_H
#define GRIDIMAGE_BENCH_LITERAL_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "image.h"

namespace literal {

// Three scratch rows, one new row copied in per output row, one element at
// a time.
inline void convolve(Image image, const float *kernel, int nx, int ny) {
  const std::size_t row_bytes = static_cast<std::size_t>(nx) * sizeof(float);
  float *window = static_cast<float *>(std::malloc(3 * row_bytes));
  if (window == nullptr) std::abort();
  float *rows[3] = {window, window + nx, window + 2 * nx};
  for (int a = 0; a < 3; ++a) std::memcpy(rows[a], image[a], row_bytes);
  for (int o = 1; o <= ny - 2; ++o) {
    float *out = image[o];
    for (int j = 1; j <= nx - 2; ++j) {
      float s = 0.0f;
      for (int a = 0; a < 3; ++a) {
        const float *k = kernel + 3 * a;
        const float p0 = rows[a][j - 1] * k[0];
        const float p1 = rows[a][j] * k[1];
        const float p2 = rows[a][j + 1] * k[2];
        s = ((p0 + p1) + s) + p2;
      }
      out[j] = s;
    }
    if (o == ny - 2) break;
    float *oldest = rows[0];
    rows[0] = rows[1];
    rows[1] = rows[2];
    rows[2] = oldest;
    std::memcpy(rows[2], image[o + 2], row_bytes);
  }
  const float centre = kernel[4];
  for (int j = 0; j < nx; ++j) {
    image[0][j] *= centre;
    image[ny - 1][j] *= centre;
  }
  for (int i = 1; i < ny - 1; ++i) {
    image[i][0] *= centre;
    image[i][nx - 1] *= centre;
  }
  std::free(window);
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
