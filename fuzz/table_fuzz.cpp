// Fuzz target: the table reader against fscanf("%f") on the same bytes, read
// whole and in small blocks, and from a pipe in pieces the input chooses;
// any difference in stored bits, untouched elements or count aborts.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

#include "reference.h"
#include "table.h"
#include "vector_paths.h"

namespace {

using gridimage_internal::runs_here;
using gridimage_internal::TABLE_READER_PATHS;
using gridimage_internal::Vector_path;
using gridimage_internal::Vector_path_name;
using gridimage_internal::why_not_here;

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
  const int stored = reference::fscanf_values(
      std::string(reinterpret_cast<const char *>(data), size), values,
      ATTEMPTS);
  return outcome(stored, values);
}

Outcome with_reader(const std::uint8_t *data, std::size_t size,
                    std::size_t block, Vector_path path) {
  float values[ATTEMPTS];
  fill_untouched(values);
  std::FILE *in = open_bytes(data, size);
  int stored = 0;
  if (in != nullptr) {
    stored = gridimage_table::read_table(in, values, ATTEMPTS, block, path);
    std::fclose(in);
  }
  return outcome(stored, values);
}

// The bytes through a pipe, each piece (1 to 32 bytes, its length from the
// input's bytes taken from the end) written once the pipe is empty, so that
// no read returns bytes of two pieces.
Outcome through_pipe(const std::uint8_t *data, std::size_t size,
                     Vector_path widest) {
  float values[ATTEMPTS];
  fill_untouched(values);
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::size_t at = 0, i = 0; at < size && !done; ++i) {
      int waiting = 0;
      while (::ioctl(ends[1], FIONREAD, &waiting) == 0 && waiting > 0 && !done)
        std::this_thread::yield();
      std::size_t piece = 1 + data[size - 1 - i % size] % 32u;
      if (piece > size - at) piece = size - at;
      if (::write(ends[1], data + at, piece) != static_cast<ssize_t>(piece))
        std::abort();
      at += piece;
    }
    ::close(ends[1]);
  });
  const int stored = gridimage_table::read_table_fd(
      ends[0], values, ATTEMPTS, gridimage_table::TABLE_BLOCK, widest);
  done = true;
  writer.join();
  ::close(ends[0]);
  return outcome(stored, values);
}

bool same(const Outcome &got, const Outcome &want) {
  return got.stored == want.stored &&
         std::memcmp(got.bits, want.bits, sizeof want.bits) == 0;
}

// Says once which paths cannot be compared here, and why.
void say_what_is_skipped() {
  static const bool said = [] {
    for (const Vector_path_name &p : TABLE_READER_PATHS)
      if (const char *why = why_not_here(p.path))
        std::printf("table_fuzz: lines through %s skipped: %s\n", p.name, why);
    return true;
  }();
  (void)said;
}

void report(const char *how, const Outcome &got, const Outcome &want) {
  std::fprintf(stderr, "table reader differs from fscanf (%s):\n", how);
  std::fprintf(stderr, "  stored %d, fscanf %d\n", got.stored, want.stored);
  for (int k = 0; k < ATTEMPTS; ++k)
    if (got.bits[k] != want.bits[k])
      std::fprintf(stderr, "  [%d] %08x, fscanf %08x\n", k,
                   static_cast<unsigned>(got.bits[k]),
                   static_cast<unsigned>(want.bits[k]));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) return 0;  // fmemopen needs at least one byte
  const Outcome want = with_fscanf(data, size);
  // Small blocks put every token across block boundaries; blocks of a few
  // hundred bytes end inside lines that are read whole. Lines go through
  // each path this processor has.
  const std::size_t blocks[] = {gridimage_table::TABLE_BLOCK, 1 + data[0] % 8u,
                                384 + data[size - 1] % 128u};
  say_what_is_skipped();
  for (const std::size_t block : blocks)
    for (const Vector_path_name &path : TABLE_READER_PATHS) {
      if (!runs_here(path.path)) continue;
      const Outcome got = with_reader(data, size, block, path.path);
      if (!same(got, want)) {
        char how[64];
        std::snprintf(how, sizeof how, "block %zu, lines through %s", block,
                      path.name);
        report(how, got, want);
      }
    }
  // The widest path where the processor has it, else the base path.
  const Outcome piped = through_pipe(
      data, size, data[0] % 2 == 0 ? Vector_path::avx2 : Vector_path::base);
  if (!same(piped, want)) report("from a pipe in pieces", piped, want);
  return 0;
}
