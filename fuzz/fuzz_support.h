// What the fuzz targets share: ending the run on a broken promise, and
// taking the input a piece at a time.
#ifndef GRIDIMAGE_FUZZ_SUPPORT_H
#define GRIDIMAGE_FUZZ_SUPPORT_H

#include <errno.h>  // program_invocation_short_name

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Aborts, saying "TARGET: what" (the program's name is the target's), when
// condition does not hold.
inline void expect(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::abort();
  }
}

// The fuzzer's bytes, taken from the front; past the end every byte is 0.
struct Fuzz_input {
  const std::uint8_t *data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  // The next bytes of out's size, zeros past the end.
  void fill(void *out, std::size_t bytes) {
    const std::size_t n = bytes < size ? bytes : size;
    std::memset(out, 0, bytes);
    if (n > 0) std::memcpy(out, data, n);
    data += n;
    size -= n;
  }
  template <typename T>
  T raw() {
    T v;
    fill(&v, sizeof v);
    return v;
  }
};

}  // namespace

#endif  // GRIDIMAGE_FUZZ_SUPPORT_H
