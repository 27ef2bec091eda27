// In-process figures for the table reader: one 344 x 344 table in the
// sample tables' layout, read from memory by the reader, by the reader with
// its lines kept to each of its vector paths, by an fscanf loop, and by
// fread alone (the floor).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "map_format.h"
#include "reference.h"
#include "table.h"
#include "vector_paths.h"

namespace {

using gridimage_internal::TABLE_READER_PATHS;
using gridimage_internal::Vector_path;
using gridimage_internal::Vector_path_name;
using gridimage_internal::why_not_here;

const std::string &sample_table() {
  static const std::string text = [] {
    std::string t;
    char number[32];
    for (int k = 0; k < MAP_VALUES; ++k) {
      const double x = (k % 344 - 171.5) / 172.0, y = (k / 344 - 171.5) / 172.0;
      const double r2 = x * x + y * y;
      const double v =
          r2 <= 1.0 && r2 >= 0.1 ? 0.3 * (2 * r2 - 1) + 0.1 * x : 0;
      std::snprintf(number, sizeof number, "%14.6e", v);
      t += number;
      if (k % 8 == 7) t += '\n';
    }
    return t;
  }();
  return text;
}

std::FILE *open_table() {
  const std::string &t = sample_table();
  return fmemopen(const_cast<char *>(t.data()), t.size(), "r");
}

// The reader as the converter runs it (lines through the widest path the
// processor has), and with its lines kept to each path of the list.
void BM_ReadTable(benchmark::State &state, Vector_path widest) {
  std::vector<float> values(MAP_VALUES);
  for (auto _ : state) {
    std::FILE *in = open_table();
    benchmark::DoNotOptimize(gridimage_table::read_table(
        in, values.data(), MAP_VALUES, gridimage_table::TABLE_BLOCK, widest));
    std::fclose(in);
  }
  state.SetBytesProcessed(state.iterations() * sample_table().size());
}
BENCHMARK_CAPTURE(BM_ReadTable, widest, gridimage_table::TABLE_WIDEST);

void BM_ReadTablePath(benchmark::State &state, Vector_path path) {
  if (const char *why = why_not_here(path)) return state.SkipWithError(why);
  BM_ReadTable(state, path);
}

const bool paths_registered = [] {
  for (const Vector_path_name &p : TABLE_READER_PATHS) {
    const std::string name = std::string("BM_ReadTablePath/") + p.tag;
    benchmark::RegisterBenchmark(name.c_str(), BM_ReadTablePath, p.path);
  }
  return true;
}();

void BM_FscanfTable(benchmark::State &state) {
  std::vector<float> values(MAP_VALUES);
  for (auto _ : state) {
    std::FILE *in = open_table();
    benchmark::DoNotOptimize(
        reference::fscanf_values(in, values.data(), MAP_VALUES));
    std::fclose(in);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * sample_table().size());
}
BENCHMARK(BM_FscanfTable);

void BM_FreadOnly(benchmark::State &state) {
  std::vector<char> block(gridimage_table::TABLE_BLOCK);
  for (auto _ : state) {
    std::FILE *in = open_table();
    while (std::fread(block.data(), 1, block.size(), in) == block.size()) {
    }
    std::fclose(in);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(state.iterations() * sample_table().size());
}
BENCHMARK(BM_FreadOnly);

}  // namespace
