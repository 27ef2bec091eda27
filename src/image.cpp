#include "image.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "fail.h"

namespace {

template <typename T, std::size_t A, std::size_t B>
T **alloc_rows(int nx, int ny, const char (&array_message)[A],
               const char (&image_message)[B]) {
  // Checked before anything is allocated, so a bad request never turns into
  // a smaller block through wrap-around.
  if (nx < 0 || ny < 0 ||
      static_cast<std::int64_t>(nx) * ny *
              static_cast<std::int64_t>(sizeof(T)) >
          INT_MAX) {
    fail(image_message);
  }
  // At least one slot, so that an image of zero rows still has a row 0 that
  // holds the block and Free_image can reach it.
  const std::size_t slots = ny > 0 ? static_cast<std::size_t>(ny) : 1;
  T **rows = static_cast<T **>(std::malloc(slots * sizeof(T *)));
  if (rows == nullptr) fail(array_message);
  const std::size_t count = static_cast<std::size_t>(nx) * ny;
  T *block = static_cast<T *>(std::calloc(count > 0 ? count : 1, sizeof(T)));
  if (block == nullptr) fail(image_message);
  rows[0] = block;
  for (int i = 1; i < ny; ++i)
    rows[i] = block + static_cast<std::size_t>(i) * nx;
  return rows;
}

template <typename T>
void free_rows(T **rows) {
  if (rows == nullptr) return;
  std::free(rows[0]);
  std::free(rows);
}

}  // namespace

extern "C" {

Image Alloc_image(int nx, int ny) {
  return alloc_rows<float>(nx, ny, "Alloc_image : Could not allocate array\n",
                           "Alloc_image : Could not allocate image\n");
}

Complex_image Alloc_complex_image(int nx, int ny) {
  return alloc_rows<Complex>(
      nx, ny, "Alloc_complex_image : Could not allocate array\n",
      "Alloc_complex_image : Could not allocate image\n");
}

void Free_image(Image image) { free_rows(image); }

void Free_complex_image(Complex_image image) { free_rows(image); }

}  // extern "C"
