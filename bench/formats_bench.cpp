// The tool's formats against the plain floor of the same work: reading and
// writing a 2048 x 2048 map as raw and as .npy against one read(2) or
// write(2) of the same bytes, and reading a table as numpy.savetxt writes
// one (18 significant digits, a "# " header line, commas for CSV) against
// the plain table stream on the same numbers without header or commas.
// Files are in a fresh folder under $TMPDIR (or /tmp), so reads come from
// the page cache: the speed of the disk at its best.
//
//   build/dev/bench/formats_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "table.h"

namespace {

using gridimage_tool::Map;
using gridimage_tool::Shape_request;

constexpr int SIDE = 2048;      // the binary maps
constexpr int TEXT_SIDE = 512;  // the tables

// A mirror's surface error as users hold it: smooth, noisy, zero outside an
// annulus.
std::vector<float> surface(int side) {
  std::vector<float> values(static_cast<std::size_t>(side) * side);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 1e-3f);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double u = (x - side / 2.0 + 0.5) / (side / 2.0);
      const double v = (y - side / 2.0 + 0.5) / (side / 2.0);
      const double r2 = u * u + v * v;
      values[static_cast<std::size_t>(y) * side + x] =
          r2 <= 1.0 && r2 >= 0.04
              ? static_cast<float>(0.02 * (2 * r2 - 1) + 0.01 * u * v) +
                    noise(random)
              : 0.0f;
    }
  }
  return values;
}

struct Files {
  std::string folder;
  std::string raw, npy, text, csv, plain_out;
  std::vector<float> values;

  Files() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/formats_bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    raw = folder + "/map.raw";
    npy = folder + "/map.npy";
    text = folder + "/map.txt";
    csv = folder + "/map.csv";
    plain_out = folder + "/plain.out";
    values = surface(SIDE);
    Map map;
    map.nx = map.ny = SIDE;
    map.values = values;
    std::string error;
    Shape_request request;
    if (!gridimage_tool::write_map(raw.c_str(), map, request, &error) ||
        !gridimage_tool::write_map(npy.c_str(), map, request, &error))
      std::abort();
    // As numpy.savetxt(f, m, fmt='%.18e') writes, and with delimiter=','
    // and a header.
    const std::vector<float> small = surface(TEXT_SIDE);
    std::string spaced, commas = "# x, y: 512 x 512 surface error, nm\n";
    char number[40];
    for (int y = 0; y < TEXT_SIDE; ++y) {
      for (int x = 0; x < TEXT_SIDE; ++x) {
        std::snprintf(number, sizeof number, "%.18e",
                      small[static_cast<std::size_t>(y) * TEXT_SIDE + x]);
        spaced += number;
        commas += number;
        spaced += x + 1 < TEXT_SIDE ? ' ' : '\n';
        commas += x + 1 < TEXT_SIDE ? ',' : '\n';
      }
    }
    put(text, spaced);
    put(csv, commas);
  }
  ~Files() {
    for (const std::string *f : {&raw, &npy, &text, &csv, &plain_out})
      std::remove(f->c_str());
    ::rmdir(folder.c_str());
  }
  static void put(const std::string &name, const std::string &bytes) {
    std::FILE *f = std::fopen(name.c_str(), "wb");
    if (f == nullptr ||
        std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0)
      std::abort();
  }
};

const Files &files() {
  static const Files f;
  return f;
}

std::size_t map_bytes() { return static_cast<std::size_t>(SIDE) * SIDE * 4; }

void BM_ReadPlain(benchmark::State &state) {
  const Files &f = files();
  for (auto _ : state) {
    std::vector<float> values(map_bytes() / 4);
    const int fd = ::open(f.raw.c_str(), O_RDONLY);
    if (::read(fd, values.data(), map_bytes()) !=
        static_cast<ssize_t>(map_bytes()))
      state.SkipWithError("short read");
    ::close(fd);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * map_bytes());
}
BENCHMARK(BM_ReadPlain)->Unit(benchmark::kMillisecond);

// Reads the map in the file name through the format table, once an
// iteration.
void read_through_formats(benchmark::State &state, const std::string &name) {
  for (auto _ : state) {
    Map map;
    std::string error;
    if (!gridimage_tool::read_map(name.c_str(), Shape_request{}, &map, &error))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(map.values.data());
  }
}

void read_as(benchmark::State &state, const std::string &name) {
  read_through_formats(state, name);
  state.SetBytesProcessed(state.iterations() * map_bytes());
}

void BM_ReadRaw(benchmark::State &state) { read_as(state, files().raw); }
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);

void BM_ReadNpy(benchmark::State &state) { read_as(state, files().npy); }
BENCHMARK(BM_ReadNpy)->Unit(benchmark::kMillisecond);

void BM_WritePlain(benchmark::State &state) {
  const Files &f = files();
  for (auto _ : state) {
    const int fd =
        ::open(f.plain_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, f.values.data(), map_bytes()) !=
        static_cast<ssize_t>(map_bytes()))
      state.SkipWithError("short write");
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * map_bytes());
}
BENCHMARK(BM_WritePlain)->Unit(benchmark::kMillisecond);

void write_as(benchmark::State &state, const char *extension) {
  const Files &f = files();
  Map map;
  map.nx = map.ny = SIDE;
  map.values = f.values;
  const std::string name = f.plain_out + extension;
  for (auto _ : state) {
    std::string error;
    if (!gridimage_tool::write_map(name.c_str(), map, Shape_request{}, &error))
      state.SkipWithError(error.c_str());
  }
  std::remove(name.c_str());
  state.SetBytesProcessed(state.iterations() * map_bytes());
}

void BM_WriteRaw(benchmark::State &state) { write_as(state, ".raw"); }
BENCHMARK(BM_WriteRaw)->Unit(benchmark::kMillisecond);

void BM_WriteNpy(benchmark::State &state) { write_as(state, ".npy"); }
BENCHMARK(BM_WriteNpy)->Unit(benchmark::kMillisecond);

constexpr std::size_t TEXT_VALUES =
    static_cast<std::size_t>(TEXT_SIDE) * TEXT_SIDE;

// The plain table stream on the spaced table: the reader with no syntax.
void BM_TextPlainStream(benchmark::State &state) {
  std::vector<float> values(TEXT_VALUES);
  for (auto _ : state) {
    const int fd = ::open(files().text.c_str(), O_RDONLY);
    gridimage_table::Table_stream stream(fd);
    const int got = stream.read(values.data(), static_cast<int>(TEXT_VALUES));
    if (got != static_cast<int>(TEXT_VALUES)) state.SkipWithError("short");
    ::close(fd);
    benchmark::DoNotOptimize(values.data());
  }
  state.counters["values"] =
      benchmark::Counter(static_cast<double>(state.iterations() * TEXT_VALUES),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextPlainStream)->Unit(benchmark::kMillisecond);

void text_as(benchmark::State &state, const std::string &name) {
  read_through_formats(state, name);
  state.counters["values"] =
      benchmark::Counter(static_cast<double>(state.iterations() * TEXT_VALUES),
                         benchmark::Counter::kIsRate);
}

// The tool's text map: comments and the count of numbers a line.
void BM_TextMap(benchmark::State &state) { text_as(state, files().text); }
BENCHMARK(BM_TextMap)->Unit(benchmark::kMillisecond);

// CSV with a header comment: commas as well.
void BM_CsvMap(benchmark::State &state) { text_as(state, files().csv); }
BENCHMARK(BM_CsvMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
