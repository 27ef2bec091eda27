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
  // holds the block and Free_image can reach it. With no columns the block
  // is empty whatever the rows, but the row table is not: on a 32-bit host
  // its size could wrap.
  const std::size_t slots = ny > 0 ? static_cast<std::size_t>(ny) : 1;
  if (slots > SIZE_MAX / sizeof(T *)) fail(array_message);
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

typedef unsigned char Bytes16 __attribute__((vector_size(16)));
constexpr std::size_t chunk = 4 * sizeof(Bytes16);

[[gnu::always_inline]] inline void swap_chunk(unsigned char *a,
                                              unsigned char *b) {
  Bytes16 x[4], y[4];
  std::memcpy(x, a, chunk);
  std::memcpy(y, b, chunk);
  std::memcpy(a, y, chunk);
  std::memcpy(b, x, chunk);
}

// Exchanges the contents of two disjoint runs of bytes, a multiple of 4
// long, through registers. Both runs are fetched ahead: the exchange reads
// two streams and writes them back, and waits on memory otherwise.
void swap_bytes(unsigned char *a, unsigned char *b, std::size_t n) {
  constexpr std::size_t ahead = 8 * chunk;
  std::size_t i = 0;
  for (; i + ahead + chunk <= n; i += chunk) {
    __builtin_prefetch(a + i + ahead, 1);
    __builtin_prefetch(b + i + ahead, 1);
    swap_chunk(a + i, b + i);
  }
  for (; i + chunk <= n; i += chunk) swap_chunk(a + i, b + i);
  for (; i + sizeof(Bytes16) <= n; i += sizeof(Bytes16)) {
    Bytes16 x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    std::memcpy(a + i, &y, sizeof y);
    std::memcpy(b + i, &x, sizeof x);
  }
  for (; i < n; i += 4) {
    std::uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    std::memcpy(a + i, &y, 4);
    std::memcpy(b + i, &x, 4);
  }
}

// Rotates a square image of side n in place by k columns to the right and k
// rows down, wrapping round: element (r, c) moves to ((r + k) mod n,
// (c + k) mod n). Rows keep their storage; only their contents move, each
// element once, straight to its place.
template <typename T, std::size_t N>
void rotate(T **image, int n, int k, const char (&message)[N]) {
  if (n <= 0) return;
  // In 64 bits, so a side whose row would not fit in a size_t never turns
  // into a smaller scratch row on a 32-bit host.
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(n) * sizeof(T);
  if (row_bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) fail(message);
  // Taken for every side, though an even one needs none, so that every side
  // fails alike when memory runs short.
  T *scratch =
      static_cast<T *>(std::malloc(static_cast<std::size_t>(row_bytes)));
  if (scratch == nullptr) fail(message);
  const std::size_t side = static_cast<std::size_t>(n);
  const std::size_t shift = static_cast<std::size_t>(k % n);

  if (side % 2 == 0) {
    // Row i's quadrants and row i + n / 2's change places crosswise: the
    // left half of each goes to the right half of the other.
    const std::size_t h = side / 2;
    const std::size_t half = h * sizeof(T);
    for (std::size_t i = 0; i < h; ++i) {
      unsigned char *top = reinterpret_cast<unsigned char *>(image[i]);
      unsigned char *bottom = reinterpret_cast<unsigned char *>(image[i + h]);
      swap_bytes(top, bottom + half, half);
      swap_bytes(top + half, bottom, half);
    }
  } else if (shift != 0) {
    // Row r's contents go, rotated, to row (r + shift) mod n. The rows fall
    // into gcd(n, shift) cycles; each is carried round from the row it
    // starts at, which waits in the scratch row.
    const auto rotate_into = [side, shift](T *to, const T *from) {
      std::memcpy(to + shift, from, (side - shift) * sizeof(T));
      std::memcpy(to, from + (side - shift), shift * sizeof(T));
    };
    const std::size_t cycles = std::gcd(side, shift);
    for (std::size_t start = 0; start < cycles; ++start) {
      std::memcpy(scratch, image[start], static_cast<std::size_t>(row_bytes));
      std::size_t to = start;
      for (;;) {
        const std::size_t from = (to + side - shift) % side;
        if (from == start) break;
        rotate_into(image[to], image[from]);
        to = from;
      }
      rotate_into(image[to], scratch);
    }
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
