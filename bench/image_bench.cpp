// In-process figures for the quadrant shifts, float and complex: the
// library's routine, the plain literal form (row halves through a scratch
// row, then whole rows through it), and one memory copy of the image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "image.h"
#include "literal.h"
#include "square_image.h"

namespace {

using test_support::alloc_square;
using test_support::release;

// The shifts move bytes without looking at them, so any contents serve;
// shifting again and again needs no fresh image.
template <typename T>
void run_shift(benchmark::State &state, void (*shift)(T **, int)) {
  const int n = static_cast<int>(state.range(0));
  T **image = alloc_square(static_cast<T *>(nullptr), n);
  const std::size_t bytes = sizeof(T) * n * n;
  std::memset(image[0], 0x5A, bytes);
  for (auto _ : state) {
    shift(image, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  release(image);
}

template <typename T>
void run_copy(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::size_t count = static_cast<std::size_t>(n) * n;
  std::vector<T> from(count, T{}), to(count, T{});
  std::memset(from.data(), 0x5A, sizeof(T) * count);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), sizeof(T) * count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * sizeof(T) * count);
}

void BM_Shift(benchmark::State &state) { run_shift(state, Shift_to_center); }
void BM_ShiftLiteral(benchmark::State &state) {
  run_shift(state, literal::shift<float>);
}
void BM_CopyImage(benchmark::State &state) { run_copy<float>(state); }
void BM_ShiftComplex(benchmark::State &state) {
  run_shift(state, Shift_complex_to_center);
}
void BM_ShiftComplexLiteral(benchmark::State &state) {
  run_shift(state, literal::shift<Complex>);
}
void BM_CopyComplexImage(benchmark::State &state) { run_copy<Complex>(state); }

#define SIZES Arg(344)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Shift)->SIZES;
BENCHMARK(BM_ShiftLiteral)->SIZES;
BENCHMARK(BM_CopyImage)->SIZES;
BENCHMARK(BM_ShiftComplex)->SIZES;
BENCHMARK(BM_ShiftComplexLiteral)->SIZES;
BENCHMARK(BM_CopyComplexImage)->SIZES;

}  // namespace

BENCHMARK_MAIN();
