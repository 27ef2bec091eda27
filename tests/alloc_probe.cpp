// Calls the library routine named by its argument on a small image and says
// "done" on stdout; run under the allocation fault shim, it shows what each
// failed allocation inside a routine leads to.
#include <cstdio>
#include <cstring>

#include "figure.h"
#include "image.h"
#include "misc.h"

namespace {

void shift(void (*routine)(Image, int)) {
  Image image = Alloc_image(7, 7);
  routine(image, 7);
  Free_image(image);
}

void shift_complex(void (*routine)(Complex_image, int)) {
  Complex_image image = Alloc_complex_image(6, 6);
  routine(image, 6);
  Free_complex_image(image);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 64;
  const char *routine = argv[1];
  if (std::strcmp(routine, "Alloc_image") == 0) {
    Free_image(Alloc_image(17, 5));
  } else if (std::strcmp(routine, "Alloc_complex_image") == 0) {
    Free_complex_image(Alloc_complex_image(17, 5));
  } else if (std::strcmp(routine, "Shift_to_center") == 0) {
    shift(Shift_to_center);
  } else if (std::strcmp(routine, "Shift_to_origin") == 0) {
    shift(Shift_to_origin);
  } else if (std::strcmp(routine, "Shift_complex_to_center") == 0) {
    shift_complex(Shift_complex_to_center);
  } else if (std::strcmp(routine, "Shift_complex_to_origin") == 0) {
    shift_complex(Shift_complex_to_origin);
  } else if (std::strcmp(routine, "Convolve") == 0) {
    const float kernel[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Image image = Alloc_image(5, 4);
    Convolve(image, kernel, 5, 4);
    Free_image(image);
  } else if (std::strcmp(routine, "Figure") == 0) {
    // Every allocating figure routine in turn: each must return the code.
    float map[12 * 12];
    for (int i = 0; i < 144; ++i) map[i] = static_cast<float>(i % 7) - 3.0f;
    Figure_aperture ap{};
    int terms[36];
    for (int k = 0; k < 36; ++k) terms[k] = k + 1;
    double c[36], pvr;
    int status = Figure_find_aperture(map, 12, 12, 0, &ap);
    if (status == FIGURE_OK)
      status =
          Figure_fit(map, 12, 12, &ap, FIGURE_NOLL, FIGURE_RMS, terms, 36, c);
    if (status == FIGURE_OK)
      status = Figure_remove(map, 12, 12, &ap, FIGURE_NOLL, FIGURE_RMS, terms,
                             36, c);
    if (status == FIGURE_OK) status = Figure_pvr(map, 12, 12, &ap, &pvr);
    if (status != FIGURE_OK) {
      std::puts(Figure_message(status));
      return 0;
    }
  } else {
    return 64;
  }
  std::puts("done");
  return 0;
}
