// Convolve along one vector path: the library's own code for each path, so
// that the tests, fuzz targets and benchmarks can run every path this
// processor has, not only the one Convolve would pick. Internal to the
// library: not installed.
#ifndef GRIDIMAGE_CONVOLVE_PATHS_H
#define GRIDIMAGE_CONVOLVE_PATHS_H

#include "image.h"
#include "vector_paths.h"

namespace gridimage_internal {

// Convolve (misc.h) along path, which this processor must run (runs_here):
// the same bits on every path.
GRIDIMAGE_INTERNAL void convolve_along(Vector_path path, Image image,
                                       const float *kernel, int nx, int ny);

// The widest path Convolve has that this processor runs.
GRIDIMAGE_INTERNAL Vector_path widest_convolve_path();

}  // namespace gridimage_internal

#endif  // GRIDIMAGE_CONVOLVE_PATHS_H
