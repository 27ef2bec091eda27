#include "image.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "fail.h"

namespace {

template <typename T, std::size_t A, std::size_t B>
T **alloc_rows(int nx, int ny, const char (&array_message)[A],
               const char (&image_message)[B]) {
  // Checked before anything is allocated, so a bad request never turns into
  // a smaller block through wrap-around (nx * ny fits in 64 bits, but times
  // the element size it may not).
  if (nx < 0 || ny < 0 ||
      static_cast<std::int64_t>(nx) * ny >
          INT_MAX / static_cast<std::int64_t>(sizeof(T))) {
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

// Rotates a square image of side n in place by k columns to the right and k
// rows down, wrapping round: element (r, c) moves to ((r + k) mod n,
// (c + k) mod n). Rows keep their storage; only their contents move.
template <typename T, std::size_t N>
void rotate(T **image, int n, int k, const char (&message)[N]) {
  if (n <= 0) return;
  // In 64 bits, so a side whose row would not fit in a size_t never turns
  // into a smaller scratch row on a 32-bit host.
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(n) * sizeof(T);
  if (row_bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) fail(message);
  T *scratch =
      static_cast<T *>(std::malloc(static_cast<std::size_t>(row_bytes)));
  if (scratch == nullptr) fail(message);
  const std::size_t side = static_cast<std::size_t>(n);
  const std::size_t shift = static_cast<std::size_t>(k % n);
  const std::size_t bytes = static_cast<std::size_t>(row_bytes);

  for (std::size_t i = 0; i < side; ++i) {
    std::memcpy(scratch + shift, image[i], (side - shift) * sizeof(T));
    std::memcpy(scratch, image[i] + (side - shift), shift * sizeof(T));
    std::memcpy(image[i], scratch, bytes);
  }

  // Row r's contents go to row (r + shift) mod n. The rows fall into
  // gcd(n, shift) cycles, each carried round through the scratch row; for an
  // even side every cycle is the exchange of row i with row i + n / 2.
  const std::size_t cycles = std::gcd(side, shift);
  for (std::size_t start = 0; start < cycles; ++start) {
    std::memcpy(scratch, image[start], bytes);
    std::size_t to = start;
    for (;;) {
      const std::size_t from = (to + side - shift) % side;
      if (from == start) break;
      std::memcpy(image[to], image[from], bytes);
      to = from;
    }
    std::memcpy(image[to], scratch, bytes);
  }
  std::free(scratch);
}

constexpr char shift_message[] =
    "Shift_to_center : Could not allocate memory\n";
constexpr char complex_shift_message[] =
    "Shift_complex_to_center : Could not allocate memory\n";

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

// The origin direction rotates by n - n / 2, which is n / 2 again for an even
// side; its messages name the centre routine, which it is for those sides.
void Shift_to_center(Image image, int n) {
  rotate(image, n, n / 2, shift_message);
}

void Shift_to_origin(Image image, int n) {
  rotate(image, n, n - n / 2, shift_message);
}

void Shift_complex_to_center(Complex_image image, int n) {
  rotate(image, n, n / 2, complex_shift_message);
}

void Shift_complex_to_origin(Complex_image image, int n) {
  rotate(image, n, n - n / 2, complex_shift_message);
}

}  // extern "C"
