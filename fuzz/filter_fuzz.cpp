// Convolve and the quadrant shifts on small images of arbitrary floats,
// against their plain forms (the shifts' written here): the same bits (any NaN
// for a NaN, whose payload the hardware picks), and no access outside the
// image.
//
// Input: side bytes, then the kernel and the elements as raw floats, zeros
// where the input runs out.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "convolve_paths.h"
#include "fuzz_support.h"
#include "image.h"
#include "misc.h"
#include "reference.h"

namespace {

using gridimage_internal::convolve_along;
using gridimage_internal::runs_here;
using gridimage_internal::Vector_path_name;
using gridimage_internal::VECTOR_PATHS;
using gridimage_internal::why_not_here;

using Input = Fuzz_input;

bool same(float got, float want) {
  if (std::isnan(want)) return std::isnan(got);
  std::uint32_t a, b;
  std::memcpy(&a, &got, 4);
  std::memcpy(&b, &want, 4);
  return a == b;
}

// Says once which paths cannot be compared here, and why.
void say_what_is_skipped() {
  static const bool said = [] {
    for (const Vector_path_name &p : VECTOR_PATHS)
      if (const char *why = why_not_here(p.path))
        std::printf("filter_fuzz: Convolve's %s path skipped: %s\n", p.name,
                    why);
    return true;
  }();
  (void)said;
}

void check_convolve(Input &in) {
  // Wide enough for every vector width, its tail and its borders.
  const int nx = in.byte() % 43 - 1;  // -1 .. 41
  const int ny = in.byte() % 11 - 1;  // -1 .. 9
  std::vector<float> kernel(9);
  in.fill(kernel.data(), 9 * sizeof(float));
  const int cols = nx > 0 ? nx : 1;
  const int rows = ny > 0 ? ny : 1;
  std::vector<float> was(static_cast<std::size_t>(cols) * rows);
  in.fill(was.data(), sizeof(float) * was.size());
  std::vector<float> want = was;
  reference::convolve(was.data(), want.data(), kernel.data(), nx, ny);
  say_what_is_skipped();
  // Convolve itself (path -1), then each vector path this processor runs.
  for (int path = -1; path < static_cast<int>(std::size(VECTOR_PATHS));
       ++path) {
    if (path >= 0 && !runs_here(VECTOR_PATHS[path].path)) continue;
    Image image = Alloc_image(cols, rows);
    std::memcpy(image[0], was.data(), sizeof(float) * was.size());
    if (path < 0) {
      Convolve(image, kernel.data(), nx, ny);
    } else {
      convolve_along(VECTOR_PATHS[path].path, image, kernel.data(), nx, ny);
    }
    for (std::size_t k = 0; k < was.size(); ++k)
      expect(same(image[0][k], want[k]),
             "Convolve differs from the plain form");
    Free_image(image);
  }
}

template <typename T>
void check_shift(Input &in, void (*shift)(T **, int), T **(*alloc)(int, int),
                 void (*release)(T **), bool to_center) {
  const int n = in.byte() % 14 - 2;  // -2 .. 11
  const int side = n > 0 ? n : 1;
  T **image = alloc(side, side);
  in.fill(image[0], sizeof(T) * side * side);
  std::vector<T> was(image[0], image[0] + side * side);
  shift(image, n);
  const int h = side / 2;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      int tr = r, tc = c;
      if (n > 0) {
        tr = to_center ? (r + h) % n : (r - h + n) % n;
        tc = to_center ? (c + h) % n : (c - h + n) % n;
      }
      expect(std::memcmp(&image[tr][tc], &was[r * side + c], sizeof(T)) == 0,
             "a shift differs from the plain mapping");
    }
  }
  for (int r = 1; r < side; ++r)
    expect(image[r] == image[0] + r * side, "a shift moved a row pointer");
  release(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  Input in{data, size};
  switch (in.byte() % 5) {
    case 0:
      check_convolve(in);
      break;
    case 1:
      check_shift<float>(in, Shift_to_center, Alloc_image, Free_image, true);
      break;
    case 2:
      check_shift<float>(in, Shift_to_origin, Alloc_image, Free_image, false);
      break;
    case 3:
      check_shift<Complex>(in, Shift_complex_to_center, Alloc_complex_image,
                           Free_complex_image, true);
      break;
    case 4:
      check_shift<Complex>(in, Shift_complex_to_origin, Alloc_complex_image,
                           Free_complex_image, false);
      break;
  }
  return 0;
}
