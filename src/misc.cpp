#include "misc.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convolve_paths.h"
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
  // nx * ny fits in 64 bits, but times the element size it may not.
  const std::int64_t count = static_cast<std::int64_t>(nx) * ny;
  return count > INT_MAX / element ? -1 : count * element;
}

// The POSIX locale's classes, fixed here so that a caller's setlocale cannot
// change what a token is.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_graph(char c) { return c > ' ' && c < 0x7F; }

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

void Convolve(Image image, const float *kernel, int nx, int ny) {
  // Asked of the processor on each call: cheap, and no state to keep.
  gridimage_internal::convolve_along(gridimage_internal::widest_convolve_path(),
                                     image, kernel, nx, ny);
}

int roundval(float x) {
  // Add in double: in float, 0.49999997f + 0.5f rounds up to 1.
  const double sum = static_cast<double>(x) + 0.5;
  // Checked before converting, since an out-of-range conversion is undefined;
  // NaN fails both tests.
  if (!(sum > -2147483649.0 && sum < 2147483648.0)) return INT_MIN;
  return static_cast<int>(sum);
}

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const double d = x;
  return static_cast<float>(std::sin(d) / d);
}

void Flux_normalize(float *values, int nx, int ny) {
  // The true product: two negative sides make a positive count.
  const std::int64_t n = static_cast<std::int64_t>(nx) * ny;
  if (n <= 0) return;
  float sum = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) sum += values[i];
  if (sum == 0.0f || std::isnan(sum)) return;
  const float f = 1.0f / sum;
  for (std::int64_t i = 0; i < n; ++i) values[i] *= f;
}

void Min_max(const float *values, int n, float *min, float *max) {
  float low = 1e32f;
  float high = -1e32f;
  for (int i = 0; i < n; ++i) {
    const float v = values[i];
    if (v < low) low = v;  // false for NaN, so NaN never becomes a bound
    if (v > high) high = v;
  }
  *min = low;
  *max = high;
}

int Swap_test(void) {
  const std::uint32_t word = 1025;  // 0x00000401
  unsigned char b[4];
  std::memcpy(b, &word, sizeof b);
  if (b[2] == 4) return 0;
  if (b[1] == 4) return 1;
  return -1;
}

void Swap_int(void *data, int n) {
  unsigned char *word = static_cast<unsigned char *>(data);
  for (int i = 0; i < n; ++i, word += 4) {
    const unsigned char b0 = word[0];
    const unsigned char b1 = word[1];
    word[0] = word[3];
    word[1] = word[2];
    word[2] = b1;
    word[3] = b0;
  }
}

void xstrncpy(char *dst, const char *src, int n) {
  int i = 0;
  for (; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = ' ';
}

void strcompress(char *s) {
  const char *start = s;
  while (is_space(*start)) ++start;
  std::size_t length = 0;
  while (is_graph(start[length])) ++length;
  std::memmove(s, start, length);
  s[length] = '\0';
}

void Str_trim(char *s) {
  char *blank = std::strchr(s, ' ');
  if (blank != nullptr) *blank = '\0';
}

void Get_keyword_value(const char *line, char *keyword, char *value) {
  const char *equals = std::strchr(line, '=');
  const std::size_t k = equals != nullptr
                            ? static_cast<std::size_t>(equals - line)
                            : std::strlen(line);
  std::memcpy(keyword, line, k);
  keyword[k] = '\0';
  strcompress(keyword);
  if (equals != nullptr) {
    std::strcpy(value, equals + 1);
  } else {
    value[0] = '\0';
  }
}

}  // extern "C"
