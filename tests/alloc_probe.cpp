// Calls the library routine named by its argument on a small image and says
// "done" on stdout; run under the allocation fault shim, it shows what each
// failed allocation inside a routine leads to.
#include <cstdio>
#include <cstring>

#include "image.h"

int main(int argc, char **argv) {
  if (argc != 2) return 64;
  const char *routine = argv[1];
  if (std::strcmp(routine, "Alloc_image") == 0) {
    Free_image(Alloc_image(17, 5));
  } else if (std::strcmp(routine, "Alloc_complex_image") == 0) {
    Free_complex_image(Alloc_complex_image(17, 5));
  } else {
    return 64;
  }
  std::puts("done");
  return 0;
}
