// The .npy reader on arbitrary bytes: it must refuse or give a map whose
// shape its values fill, with the message only on refusal; and where the
// header is one numpy writes for a 2-D little-endian float array in C
// order, the values must be the file's own bits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "npy_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  // A copy of exactly the input's size, so that ASan sees any read beyond.
  std::vector<std::uint8_t> bytes(data, data + size);
  gridimage_tool::Map map;
  std::string error;
  const bool ok = gridimage_tool::read_npy("in.npy", bytes.data(), bytes.size(),
                                           &map, &error);
  expect(ok == error.empty(), "a failure without its message, or the reverse");
  expect(error.empty() ||
             (error.rfind("gridimage: in.npy: ", 0) == 0 &&
              error.back() == '\n' && error.find('\n') + 1 == error.size()),
         "a message that is not one whole line");
  if (!ok) return 0;
  expect(map.nx >= 1 && map.ny >= 1, "an empty shape");
  expect(map.values.size() == static_cast<std::size_t>(map.nx) *
                                  static_cast<std::size_t>(map.ny),
         "the values do not fill the shape");
  // The header as np.save writes it for such an array, right after the
  // version 1.0 prefix: its data are the file's own bytes from offset.
  static const char PLAIN[] = "{'descr': '<f4', 'fortran_order': False";
  const std::size_t length = sizeof PLAIN - 1;
  const bool plain = size >= 10 + length && data[6] == 1 &&
                     std::memcmp(data + 10, PLAIN, length) == 0 &&
                     (data[8] | std::size_t{data[9]} << 8) >= length;
  if (plain) {
    const std::size_t offset = 10 + (data[8] | std::size_t{data[9]} << 8);
    std::uint32_t a, b;
    for (std::size_t i = 0; i < map.values.size(); ++i) {
      const std::uint8_t *p = data + offset + 4 * i;
      a = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
          std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
      std::memcpy(&b, &map.values[i], 4);
      expect(a == b, "a value that is not the file's own bits");
    }
  }
  return 0;
}
