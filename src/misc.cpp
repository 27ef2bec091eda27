#include "misc.h"

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "fail.h"

// Every result is defined in single precision; x87's wider intermediates
// would change the bits (build 32-bit x86 with -msse2 -mfpmath=sse).
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round to float");
static_assert(sizeof(Complex) == 8, "Complex is an 8-byte element");

namespace {

// The byte count of a transfer, or -1 when a side is negative or the count
// does not fit an int.
std::int64_t transfer_bytes(int nx, int ny, int data_kind) {
  if (nx < 0 || ny < 0) return -1;
  const std::int64_t element = data_kind == 1 ? 4 : 8;
  const std::int64_t bytes = static_cast<std::int64_t>(nx) * ny * element;
  return bytes > INT_MAX ? -1 : bytes;
}

}  // namespace

extern "C" {

int Read_image(const char *name, void *buffer, int nx, int ny, int data_kind) {
  const std::int64_t bytes = transfer_bytes(nx, ny, data_kind);
  if (bytes <= 0) return 0;
  std::FILE *file = std::fopen(name, "rb");
  if (file == nullptr) return 0;
  const bool whole =
      std::fread(buffer, static_cast<std::size_t>(bytes), 1, file) == 1;
  std::fclose(file);
  return whole ? 1 : 0;
}

int Write_image(const char *name, const void *data, int nx, int ny,
                int data_kind) {
  const std::int64_t bytes = transfer_bytes(nx, ny, data_kind);
  if (bytes < 0) return 0;
  std::FILE *file = std::fopen(name, "wb");
  if (file == nullptr) return 0;
  // An empty block counts as a failed write, as fwrite of a zero-size item
  // reports it.
  const bool whole =
      bytes > 0 &&
      std::fwrite(data, static_cast<std::size_t>(bytes), 1, file) == 1;
  // fclose flushes the buffered remainder: data lost there is a failed write.
  const bool closed = std::fclose(file) == 0;
  if (!whole || !closed) {
    report("Write_image - Error writing to file.\n");
    return 0;
  }
  return 1;
}

}  // extern "C"
