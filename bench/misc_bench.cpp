// In-process figures for Convolve: the library's routine (the widest path
// this processor runs), each of its paths alone (the base path is what
// every processor runs: SSE2 on x86), the plain literal loop, and one
// memory copy of the image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convolve_paths.h"
#include "literal.h"
#include "misc.h"

#ifdef GRIDIMAGE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using gridimage_internal::convolve_along;
using gridimage_internal::Vector_path;
using gridimage_internal::Vector_path_name;
using gridimage_internal::VECTOR_PATHS;
using gridimage_internal::why_not_here;

// Values in [1, 2) and a kernel of ordinary weights: no subnormal input or
// result, which would slow every form alike and measure the processor.
const float kernel[9] = {0.0625f, 0.125f,  0.0625f, 0.125f, 0.25f,
                         0.125f,  0.0625f, 0.125f,  0.0625f};

struct Test_image {
  explicit Test_image(int n) : n(n), image(Alloc_image(n, n)) {
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> value(1.0f, 2.0f);
    pristine.resize(static_cast<std::size_t>(n) * n);
    for (float &v : pristine) v = value(rng);
    restore();
  }
  ~Test_image() { Free_image(image); }
  void restore() {
    std::memcpy(image[0], pristine.data(), pristine.size() * sizeof(float));
  }
  std::size_t bytes() const { return pristine.size() * sizeof(float); }

  int n;
  Image image;
  std::vector<float> pristine;
};

// Each run filters the same unfiltered image: repeated filtering would
// shrink the border towards the subnormals.
template <typename Filter>
void run_filter(benchmark::State &state, Filter filter) {
  Test_image t(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    t.restore();
    state.ResumeTiming();
    filter(t.image, t.n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * t.bytes());
}

void BM_Convolve(benchmark::State &state) {
  run_filter(state, [](Image image, int n) { Convolve(image, kernel, n, n); });
}

// Each of Convolve's paths alone, named as the list of paths names them; a
// path this processor lacks is reported, not timed.
void BM_ConvolvePath(benchmark::State &state, Vector_path path) {
  if (const char *why = why_not_here(path)) return state.SkipWithError(why);
  run_filter(state, [path](Image image, int n) {
    convolve_along(path, image, kernel, n, n);
  });
}

void BM_ConvolveLiteral(benchmark::State &state) {
  run_filter(state, [](Image image, int n) {
    literal::convolve(image, kernel, n, n);
  });
}

#ifdef GRIDIMAGE_BENCH_OPENCV
void BM_ConvolveFilter2D(benchmark::State &state) {
  cv::setNumThreads(1);
  run_filter(state, [](Image image, int n) {
    cv::Mat m(n, n, CV_32F, image[0]);
    cv::filter2D(m, m, -1, cv::Mat(3, 3, CV_32F, const_cast<float *>(kernel)));
  });
}
#endif

void BM_CopyImage(benchmark::State &state) {
  Test_image t(static_cast<int>(state.range(0)));
  std::vector<float> to(t.pristine.size(), 1.0f);
  for (auto _ : state) {
    std::memcpy(to.data(), t.image[0], t.bytes());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * t.bytes());
}

#define SIZES Arg(344)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Convolve)->SIZES;
const bool paths_registered = [] {
  for (const Vector_path_name &p : VECTOR_PATHS) {
    const std::string name = std::string("BM_ConvolvePath/") + p.tag;
    benchmark::RegisterBenchmark(name.c_str(), BM_ConvolvePath, p.path)->SIZES;
  }
  return true;
}();
BENCHMARK(BM_ConvolveLiteral)->SIZES;
#ifdef GRIDIMAGE_BENCH_OPENCV
BENCHMARK(BM_ConvolveFilter2D)->SIZES;
#endif
BENCHMARK(BM_CopyImage)->SIZES;

}  // namespace

BENCHMARK_MAIN();
