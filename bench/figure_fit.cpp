// Fits the first N Noll terms (RMS-normalised) over a raw float map, the
// aperture found as `gridimage figure --nodata 0` finds it, a number of
// times, and prints the count of values in the aperture, the best time of
// one fit in seconds and the peak resident memory in KiB:
//
//     figure_fit MAP NX NY [TERMS] [REPEATS]   ->  "values 80944 seconds
//                                                   0.0061 peak_kib 3012"
//
// bench/figure.py runs it beside numpy on the same maps, and prints the
// coefficients with --coefficients, for the comparison of the two.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "figure.h"
#include "misc.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fputs(
        "usage: figure_fit MAP NX NY [TERMS] [REPEATS] [--coefficients]\n",
        stderr);
    return 2;
  }
  const int nx = std::atoi(argv[2]), ny = std::atoi(argv[3]);
  const int terms = argc > 4 ? std::atoi(argv[4]) : 36;
  const int repeats = argc > 5 ? std::atoi(argv[5]) : 10;
  const bool print = argc > 6 && std::strcmp(argv[6], "--coefficients") == 0;
  std::vector<float> map(static_cast<std::size_t>(nx) * ny);
  if (!Read_image(argv[1], map.data(), nx, ny, 1)) {
    std::fprintf(stderr, "figure_fit: cannot read %s\n", argv[1]);
    return 1;
  }
  Figure_aperture ap{};
  ap.has_nodata = 1;
  ap.nodata = 0.0f;
  if (Figure_find_aperture(map.data(), nx, ny, 0, &ap) != FIGURE_OK) return 1;
  std::vector<int> indices(terms);
  for (int k = 0; k < terms; ++k) indices[k] = k + 1;
  std::vector<double> c(terms);
  double best = 1e300;
  for (int k = 0; k < repeats; ++k) {
    const auto start = std::chrono::steady_clock::now();
    const int status = Figure_fit(map.data(), nx, ny, &ap, FIGURE_NOLL,
                                  FIGURE_RMS, indices.data(), terms, c.data());
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    if (status != FIGURE_OK) {
      std::fprintf(stderr, "figure_fit: %s\n", Figure_message(status));
      return 1;
    }
    if (took.count() < best) best = took.count();
  }
  // The process's own peak (VmHWM): getrusage's would carry over the peak
  // of the program that started this one.
  long peak = -1;
  if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
    std::fclose(status);
  }
  std::printf("values %lld seconds %.6g peak_kib %ld\n", ap.valid, best, peak);
  if (print)
    for (double x : c) std::printf("%.17g\n", x);
  return 0;
}
