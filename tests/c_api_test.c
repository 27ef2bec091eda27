/* The library called from C: the headers compile as C and the routines link. */
#include <stdio.h>
#include <string.h>

#include "image.h"
#include "misc.h"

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
  if (!Write_image(name, image[0], 4, 3, 1) ||
      !Read_image(name, back[0], 4, 3, 1) ||
      memcmp(image[0], back[0], 12 * sizeof(float)) != 0) {
    fprintf(stderr, "float image did not survive a round trip\n");
    ++failures;
  }
  if (!Write_image(name, complex[0], 2, 2, 2) ||
      !Read_image(name, complex_back[0], 2, 2, 2) ||
      complex_back[1][1].re != 3.0f || complex_back[1][1].im != -4.0f) {
    fprintf(stderr, "complex image did not survive a round trip\n");
    ++failures;
  }
  remove(name);
  Free_image(image);
  Free_image(back);
  Free_complex_image(complex);
  Free_complex_image(complex_back);
  return failures == 0 ? 0 : 1;
}
