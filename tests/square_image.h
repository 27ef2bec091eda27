// Square images of either element kind, for code that the tests and
// benchmarks run alike on float and Complex images: the element type picks
// the allocator (pass a null pointer of that type).
#ifndef GRIDIMAGE_SQUARE_IMAGE_H
#define GRIDIMAGE_SQUARE_IMAGE_H

#include "image.h"

namespace test_support {

inline Image alloc_square(float *, int n) { return Alloc_image(n, n); }
inline Complex_image alloc_square(Complex *, int n) {
  return Alloc_complex_image(n, n);
}
inline void release(Image image) { Free_image(image); }
inline void release(Complex_image image) { Free_complex_image(image); }

}  // namespace test_support

#endif  // GRIDIMAGE_SQUARE_IMAGE_H
