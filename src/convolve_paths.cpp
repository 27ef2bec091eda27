// The 3 x 3 filter behind Convolve, one path per vector width.
//
// Every path computes each interior element with the same products and sums
// in the same order as the plain loop, only for several columns at once: a
// lane of a vector product or sum is the float product or sum of its lanes,
// rounded alike, so the bits cannot differ. Nothing here may fuse a product
// into a sum (the build passes -ffp-contract=off, and no fused intrinsic is
// used).
#include "convolve_paths.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "fail.h"

namespace {

using gridimage_internal::Vector_path;

// Filters image rows 1 .. ny - 2 and scales the border, given a window of
// three scratch rows of nx floats each (nx, ny >= 3).
using Filter = void (*)(Image image, const float *kernel, int nx, int ny,
                        float *window);

// Four lanes: SSE2 on any x86-64 and on 32-bit x86 built with -msse2, the
// native vectors elsewhere.
typedef float Floats4 __attribute__((vector_size(16)));
#if GRIDIMAGE_AVX2
typedef float Floats8 __attribute__((vector_size(32)));
#endif
#if GRIDIMAGE_AVX512
typedef float Floats16 __attribute__((vector_size(64)));
#endif

template <typename V>
constexpr std::size_t lanes = sizeof(V) / sizeof(float);

// The helpers pass vectors by reference: by value, eight lanes would change
// the calling convention outside AVX code. A float is a vector of one lane.
template <typename V>
[[gnu::always_inline]] inline void load(V &v, const float *p) {
  std::memcpy(&v, p, sizeof v);  // unaligned
}

template <typename V>
[[gnu::always_inline]] inline void store(float *p, const V &v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename V>
[[gnu::always_inline]] inline void splat(V &v, float x) {
  if constexpr (std::is_same_v<V, float>) {
    v = x;
  } else {
    for (std::size_t i = 0; i < lanes<V>; ++i) v[i] = x;
  }
}

// Columns j .. j + lanes - 1 of the output row between rows[0] and rows[2],
// each lane as the plain loop computes it: s = 0, then
// s = ((p0 + p1) + s) + p2 for each kernel row. The zero start stays: it
// turns a sum of -0 into +0.
template <typename V>
[[gnu::always_inline]] inline void add_row(V &s, const float *r, const V &w0,
                                           const V &w1, const V &w2) {
  V left, middle, right;
  load(left, r - 1);
  load(middle, r);
  load(right, r + 1);
  const V p0 = left * w0;
  const V p1 = middle * w1;
  const V p2 = right * w2;
  s = ((p0 + p1) + s) + p2;
}

template <typename V>
[[gnu::always_inline]] inline void store_sum(float *out,
                                             const float *const *rows,
                                             const V *w, std::size_t j) {
  V s;
  splat(s, 0.0f);
  add_row(s, rows[0] + j, w[0], w[1], w[2]);
  add_row(s, rows[1] + j, w[3], w[4], w[5]);
  add_row(s, rows[2] + j, w[6], w[7], w[8]);
  store(out + j, s);
}

// Columns j .. j + 2 * lanes - 1, as two vectors whose sums go side by side:
// each sum is a chain of six dependent additions, and one chain alone keeps
// the wider vector units waiting.
template <typename V>
[[gnu::always_inline]] inline void store_two_sums(float *out,
                                                  const float *const *rows,
                                                  const V *w, std::size_t j) {
  const std::size_t k = j + lanes<V>;
  V s, t;
  splat(s, 0.0f);
  splat(t, 0.0f);
  add_row(s, rows[0] + j, w[0], w[1], w[2]);
  add_row(t, rows[0] + k, w[0], w[1], w[2]);
  add_row(s, rows[1] + j, w[3], w[4], w[5]);
  add_row(t, rows[1] + k, w[3], w[4], w[5]);
  add_row(s, rows[2] + j, w[6], w[7], w[8]);
  add_row(t, rows[2] + k, w[6], w[7], w[8]);
  store(out + j, s);
  store(out + k, t);
}

template <typename V>
[[gnu::always_inline]] inline void scale_row(const float *in, float centre,
                                             float *out, std::size_t n) {
  V c;
  splat(c, centre);
  std::size_t j = 0;
  for (; j + lanes<V> <= n; j += lanes<V>) {
    V v;
    load(v, in + j);
    v *= c;
    store(out + j, v);
  }
  for (; j < n; ++j) out[j] = in[j] * centre;
}

// One output row from the window: interior columns from all three rows,
// the two border columns from the middle row times the centre weight. Reads
// only the window, so the stores cannot disturb a later sum.
template <typename V>
[[gnu::always_inline]] inline void filter_row(const float *const *rows,
                                              const V *w, const float *k,
                                              float *out, std::size_t nx,
                                              const float *ahead) {
  constexpr std::size_t n = lanes<V>;
  const std::size_t last = nx - 2;  // the last interior column
  if (last >= n) {
    std::size_t j = 1;
    for (; j + 2 * n - 1 <= last; j += 2 * n) {
      // At least one prefetch for every 64-byte cache line.
      __builtin_prefetch(ahead + j);
      if constexpr (2 * n * sizeof(float) > 64)
        __builtin_prefetch(ahead + j + n);
      store_two_sums(out, rows, w, j);
    }
    if (j + n - 1 <= last) {
      store_sum(out, rows, w, j);
      j += n;
    }
    // The last few columns again from an earlier start: they come out the
    // same, since every sum reads the window only.
    if (j <= last) store_sum(out, rows, w, last + 1 - n);
  } else {
    for (std::size_t j = 1; j <= last; ++j) store_sum(out, rows, k, j);
  }
  out[0] = rows[1][0] * k[4];
  out[nx - 1] = rows[1][nx - 1] * k[4];
}

// The whole filter with vectors V. rows[a] holds the unfiltered image row
// o - 1 + a while row o is written; the window moves by exchanging the
// scratch rows and copying in the one new row.
template <typename V>
[[gnu::always_inline]] inline void convolve_with(Image image,
                                                 const float *kernel, int nx,
                                                 int ny, float *window) {
  const std::size_t width = static_cast<std::size_t>(nx);
  const std::size_t row_bytes = width * sizeof(float);
  float k[9];
  V w[9];
  for (int i = 0; i < 9; ++i) {
    k[i] = kernel[i];
    splat(w[i], k[i]);
  }
  float *rows[3] = {window, window + width, window + 2 * width};
  for (int a = 0; a < 3; ++a) std::memcpy(rows[a], image[a], row_bytes);
  // Row 0 is in the window now and never read from the image again.
  scale_row<V>(rows[0], k[4], image[0], width);
  for (int o = 1; o <= ny - 2; ++o) {
    filter_row<V>(rows, w, k, image[o], width, image[o + 3 < ny ? o + 3 : o]);
    if (o == ny - 2) break;
    // Rows up to o are already written, so row o + 2 is still unfiltered.
    float *oldest = rows[0];
    rows[0] = rows[1];
    rows[1] = rows[2];
    rows[2] = oldest;
    std::memcpy(rows[2], image[o + 2], row_bytes);
  }
  scale_row<V>(rows[2], k[4], image[ny - 1], width);
}

void convolve_by_4(Image image, const float *kernel, int nx, int ny,
                   float *window) {
  convolve_with<Floats4>(image, kernel, nx, ny, window);
}

// Plain AVX2 and AVX-512F: neither target adds fused multiply-add.
#if GRIDIMAGE_AVX2
[[gnu::target("avx2")]] void convolve_by_8(Image image, const float *kernel,
                                           int nx, int ny, float *window) {
  convolve_with<Floats8>(image, kernel, nx, ny, window);
}
#endif

#if GRIDIMAGE_AVX512
[[gnu::target("avx512f")]] void convolve_by_16(Image image, const float *kernel,
                                               int nx, int ny, float *window) {
  convolve_with<Floats16>(image, kernel, nx, ny, window);
}
#endif

// Every element is border: multiplied once by the centre weight.
void scale_all(Image image, float centre, int nx, int ny) {
  for (int i = 0; i < ny; ++i)
    for (int j = 0; j < nx; ++j) image[i][j] *= centre;
}

Filter filter_for(Vector_path path) {
  switch (path) {
    case Vector_path::base:
      break;
    case Vector_path::avx2:
#if GRIDIMAGE_AVX2
      return convolve_by_8;
#else
      break;
#endif
    case Vector_path::avx512:
#if GRIDIMAGE_AVX512
      return convolve_by_16;
#else
      break;
#endif
  }
  return convolve_by_4;
}

}  // namespace

namespace gridimage_internal {

void convolve_along(Vector_path path, Image image, const float *kernel, int nx,
                    int ny) {
  if (nx <= 0 || ny <= 0) return;
  std::fflush(stdout);
  if (nx < 3 || ny < 3) {
    scale_all(image, kernel[4], nx, ny);
    return;
  }
  // In 64 bits, so that on a 32-bit host a wide image never gets a smaller
  // window than it needs.
  const std::uint64_t bytes =
      3 * static_cast<std::uint64_t>(nx) * sizeof(float);
  if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX))
    fail("Convolve : Could not allocate memory\n");
  float *window =
      static_cast<float *>(std::malloc(static_cast<std::size_t>(bytes)));
  if (window == nullptr) fail("Convolve : Could not allocate memory\n");
  filter_for(path)(image, kernel, nx, ny, window);
  std::free(window);
}

Vector_path widest_convolve_path() {
  Vector_path widest = Vector_path::base;
  for (const Vector_path_name &p : VECTOR_PATHS)
    if (runs_here(p.path)) widest = p.path;
  return widest;
}

}  // namespace gridimage_internal
