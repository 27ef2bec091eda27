/* The library called from C: the headers compile as C and the routines link. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "figure.h"
#include "image.h"
#include "misc.h"

/* A failed check prints its line and adds to failures without stopping, so one run shows all that
   went wrong; the exit status is 1 if anything did. */
int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : "c_api_test.raw";
  Image image = Alloc_image(4, 3);
  Image back = Alloc_image(4, 3);
  Complex_image complex = Alloc_complex_image(2, 2);
  Complex_image complex_back = Alloc_complex_image(2, 2);
  int failures = 0;
  int i;
  for (i = 0; i < 12; ++i) image[0][i] = (float)i - 5.5f;
  complex[1][1].re = 3.0f;
  complex[1][1].im = -4.0f;
  /* A failed write skips the read, and a failed read skips the comparison. The values -5.5 to 5.5
     are exact in a float, so the bytes must match. */
  if (!Write_image(name, image[0], 4, 3, 1) ||
      !Read_image(name, back[0], 4, 3, 1) ||
      memcmp(image[0], back[0], 12 * sizeof(float)) != 0) {
    fprintf(stderr, "float image did not survive a round trip\n");
    ++failures;
  }
  /* Only complex[1][1] was given a value, so only it is compared. */
  if (!Write_image(name, complex[0], 2, 2, 2) ||
      !Read_image(name, complex_back[0], 2, 2, 2) ||
      complex_back[1][1].re != 3.0f || complex_back[1][1].im != -4.0f) {
    fprintf(stderr, "complex image did not survive a round trip\n");
    ++failures;
  }
  {
    /* The other utilities from C: an even shift undoes itself, and so on. */
    const float kernel[9] = {0, 0, 0, 0, 2, 0, 0, 0, 0};
    Image square = Alloc_image(4, 4);
    unsigned char word[4] = {1, 2, 3, 4};
    char keyword[8];
    char value[8];
    float low;
    float high;
    for (i = 0; i < 16; ++i) square[0][i] = (float)i;
    Shift_to_center(square, 4);
    /* Half of 4 is 2, so the corner receives the element from row 2, column 2: 2 * 4 + 2 = 10. */
    if (square[0][0] != 10.0f) {
      fprintf(stderr, "Shift_to_center moved the wrong element\n");
      ++failures;
    }
    Shift_to_origin(square, 4);
    /* The kernel's one weight, 2 in the middle, doubles 0..15 to 0..30. Min_max has to run before
       Flux_normalize, which divides by the sum: 30 / 240 = 0.125 in the last corner. */
    Convolve(square, kernel, 4, 4);
    Min_max(square[0], 16, &low, &high);
    Flux_normalize(square[0], 4, 4);
    if (low != 0.0f || high != 30.0f || square[3][3] != 0.125f) {
      fprintf(stderr, "Convolve, Min_max or Flux_normalize went wrong\n");
      ++failures;
    }
    Free_image(square);
    Swap_int(word, 1);
    Get_keyword_value(" size = 4", keyword, value);
    /* A half rounds up, the keyword loses its leading blank, and the value keeps the one after the
       equals sign. */
    if (roundval(2.5f) != 3 || sinc(0.0f) != 1.0f || Swap_test() < 0 ||
        word[0] != 4 || strcmp(keyword, "size") != 0 ||
        strcmp(value, " 4") != 0) {
      fprintf(stderr, "a helper went wrong from C\n");
      ++failures;
    }
  }
  {
    /* The figure module from C: a tilted plane's tilt, and the name of a
     * term. */
    float plane[25];
    Figure_aperture aperture;
    const int tilt[3] = {1, 2, 3};
    double c[3];
    char term[FIGURE_NAME_SIZE];
    /* Each row is -2, -1, 0, 1, 2, so the mean, the piston c[0], is zero. The slope is 1 a pixel,
       so at the aperture's edge the x tilt reaches the radius itself, which is what c[1] must
       equal. */
    for (i = 0; i < 25; ++i) plane[i] = (float)(i % 5) - 2.0f;
    memset(&aperture, 0, sizeof aperture);
    if (Figure_find_aperture(plane, 5, 5, 0, &aperture) != FIGURE_OK ||
        Figure_fit(plane, 5, 5, &aperture, FIGURE_NOLL, FIGURE_PEAK, tilt, 3,
                   c) != FIGURE_OK ||
        fabs(c[1] - aperture.radius) > 1e-12 || fabs(c[0]) > 1e-12 ||
        Zernike_name(3, -1, term, sizeof term) != FIGURE_OK ||
        strcmp(term, "coma y") != 0) {
      fprintf(stderr, "the figure module went wrong from C\n");
      ++failures;
    }
  }
  remove(name);
  Free_image(image);
  Free_image(back);
  Free_complex_image(complex);
  Free_complex_image(complex_back);
  return failures == 0 ? 0 : 1;
}
