// Writes a complex image with the installed library, reads it back and
// compares; finds the extremes of a float row.
#include <cstdio>
#include <cstring>

#include "image.h"
#include "misc.h"

int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : "cpp_consumer.raw";
  Complex_image image = Alloc_complex_image(3, 4);
  Complex_image back = Alloc_complex_image(3, 4);
  for (int i = 0; i < 12; ++i) image[0][i] = {0.5f * i, -1.0f * i};
  const bool ok = Write_image(name, image[0], 3, 4, 2) == 1 &&
                  Read_image(name, back[0], 3, 4, 2) == 1 &&
                  std::memcmp(image[0], back[0], 12 * sizeof(Complex)) == 0 &&
                  back[3][2].im == -11.0f;
  Image row = Alloc_image(3, 1);
  row[0][0] = 2.0f;
  row[0][1] = -7.5f;
  row[0][2] = 0.25f;
  float min = 0.0f;
  float max = 0.0f;
  Min_max(row[0], 3, &min, &max);
  Free_image(row);
  Free_complex_image(image);
  Free_complex_image(back);
  if (!ok || min != -7.5f || max != 2.0f) {
    std::fputs("cpp_consumer: the image did not come back\n", stderr);
    return 1;
  }
  std::puts("cpp_consumer: ok");
  return 0;
}
