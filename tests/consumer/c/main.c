/* Writes an image with the installed library, reads it back and compares;
 * sinc needs the maths library, which the link must get from the installed
 * CMake package or gridimage.pc alone. A fit of the figure module, C++ over
 * Eigen inside, links into this C program with nothing more. The headers as
 * users name them. */
#include <gridimage/figure.h>
#include <gridimage/misc.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : "c_consumer.raw";
  Image image = Alloc_image(5, 3);
  Image back = Alloc_image(5, 3);
  int i;
  int ok;
  for (i = 0; i < 15; ++i) image[0][i] = (float)i * 0.25f - 1.0f;
  image[2][4] = -0.0f;
  ok = Write_image(name, image[0], 5, 3, 1) &&
       Read_image(name, back[0], 5, 3, 1) &&
       memcmp(image[0], back[0], 15 * sizeof(float)) == 0 &&
       sinc(0.0f) == 1.0f && sinc(3.14159265f) < 1e-6f;
  {
    Figure_aperture aperture = {0};
    const int piston = 1;
    double c = 0;
    ok = ok && Figure_find_aperture(image[0], 5, 3, 0, &aperture) == FIGURE_OK &&
         Figure_fit(image[0], 5, 3, &aperture, FIGURE_NOLL, FIGURE_RMS,
                    &piston, 1, &c) == FIGURE_OK &&
         c > 0.58 && c < 0.59; /* the mean, piston alone */
  }
  Free_image(image);
  Free_image(back);
  if (!ok) {
    fprintf(stderr, "c_consumer: the image did not come back\n");
    return 1;
  }
  puts("c_consumer: ok");
  return 0;
}
