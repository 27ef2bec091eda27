// Fuzz target: the table reader against fscanf("%f") on the same bytes, read
// whole and in small blocks; any difference in stored bits, untouched
// elements or count aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "table.h"

namespace {

constexpr int ATTEMPTS = 64;
constexpr std::uint32_t UNTOUCHED = 0x7FA5A5A5;  // a NaN no conversion makes

struct Outcome {
  int stored = 0;
  std::uint32_t bits[ATTEMPTS];
};

std::FILE *open_bytes(const std::uint8_t *data, std::size_t size) {
  return fmemopen(const_cast<std::uint8_t *>(data), size, "r");
}

void fill_untouched(float *values) {
  for (int k = 0; k < ATTEMPTS; ++k)
    std::memcpy(&values[k], &UNTOUCHED, sizeof UNTOUCHED);
}

Outcome outcome(int stored, const float *values) {
  Outcome o;
  o.stored = stored;
  std::memcpy(o.bits, values, sizeof o.bits);
  return o;
}

Outcome with_fscanf(const std::uint8_t *data, std::size_t size) {
  float values[ATTEMPTS];
  fill_untouched(values);
  std::FILE *in = open_bytes(data, size);
  int stored = 0;
  for (int k = 0; in != nullptr && k < ATTEMPTS; ++k)
    if (std::fscanf(in, "%f", &values[k]) == 1) ++stored;
  if (in != nullptr) std::fclose(in);
  return outcome(stored, values);
}

Outcome with_reader(const std::uint8_t *data, std::size_t size,
                    std::size_t block, bool wider) {
  float values[ATTEMPTS];
  fill_untouched(values);
  std::FILE *in = open_bytes(data, size);
  int stored = 0;
  if (in != nullptr) {
    stored = gridimage_table::read_table(in, values, ATTEMPTS, block, wider);
    std::fclose(in);
  }
  return outcome(stored, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) return 0;  // fmemopen needs at least one byte
  const Outcome want = with_fscanf(data, size);
  // Small blocks put every token across block boundaries; blocks of a few
  // hundred bytes end inside lines that are read whole. Lines go through
  // the widest vectors the processor has, and through SSE2 alone.
  const std::size_t blocks[] = {gridimage_table::TABLE_BLOCK, 1 + data[0] % 8u,
                                384 + data[size - 1] % 128u};
  for (const std::size_t block : blocks)
    for (const bool wider : {true, false}) {
      const Outcome got = with_reader(data, size, block, wider);
      if (got.stored != want.stored ||
          std::memcmp(got.bits, want.bits, sizeof want.bits) != 0) {
        std::fprintf(stderr,
                     "table reader differs from fscanf (block %zu%s):\n", block,
                     wider ? "" : ", SSE2 only");
        std::fprintf(stderr, "  stored %d, fscanf %d\n", got.stored,
                     want.stored);
        for (int k = 0; k < ATTEMPTS; ++k)
          if (got.bits[k] != want.bits[k])
            std::fprintf(stderr, "  [%d] %08x, fscanf %08x\n", k,
                         static_cast<unsigned>(got.bits[k]),
                         static_cast<unsigned>(want.bits[k]));
        std::abort();
      }
    }
  return 0;
}
