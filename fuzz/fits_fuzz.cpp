// The FITS reading of the gridimage tool on arbitrary bytes, through
// cfitsio from memory: read_fits must refuse or give a map whose shape
// accounts for every value, never read outside the bytes it is given, and
// leave cfitsio ready for the next file.
//
// Input: the bytes of the file. A seed is a valid FITS file whose header
// and data the fuzzer then bends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fits_format.h"

namespace {

void expect(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "fits_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

// cfitsio sizes some of its allocations from header values and checks what
// the allocator gives: a huge request must fail, as it does outside ASan,
// not end the run.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  // A copy of exactly the input's size, so that ASan sees any read beyond.
  std::vector<std::uint8_t> bytes(data, data + size);
  std::FILE *saved = stderr;
  std::FILE *quiet = std::fopen("/dev/null", "w");
  if (quiet != nullptr) stderr = quiet;
  gridimage_tool::Map_file map;
  // At most 2^22 values: a compressed image can claim many from few bytes,
  // and the fuzzer's memory is bounded.
  const bool ok = gridimage_tool::read_fits("in.fits", bytes.data(),
                                            bytes.size(), &map, 1u << 22);
  stderr = saved;
  if (quiet != nullptr) std::fclose(quiet);
  if (!gridimage_tool::fits_built_in()) return 0;
  if (!ok) return 0;
  expect(map.nx >= 1 && map.ny >= 1, "an empty shape");
  expect(map.values.size() == static_cast<std::size_t>(map.nx) *
                                  static_cast<std::size_t>(map.ny),
         "the values do not fill the shape");
  expect(!map.complex, "a FITS map read as complex");
  expect(map.values.size() <= (1u << 22), "more values than allowed");
  return 0;
}
