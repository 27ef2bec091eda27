// Raw image files of arbitrary contents and sizes: Read_image must read
// exactly the block it is asked for when the file holds it, refuse bad sizes
// without touching the buffer, and never read or write outside it; what
// Write_image writes must be the block byte for byte.
//
// Input: one mode byte, then either (small sizes) nx, ny and the data kind
// as one byte each, or (any sizes, mode bit 7) three native ints; the rest is
// the file.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "misc.h"

namespace {

std::string scratch(const char *what) {
  return (std::filesystem::temp_directory_path() /
          ("read_image_fuzz." + std::to_string(::getpid()) + what))
      .string();
}

void put(const std::string &path, const std::uint8_t *data, std::size_t size) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  expect(file != nullptr, "cannot make the scratch file");
  expect(size == 0 || std::fwrite(data, size, 1, file) == 1,
         "cannot fill the scratch file");
  expect(std::fclose(file) == 0, "cannot close the scratch file");
}

std::vector<std::uint8_t> get(const std::string &path) {
  std::vector<std::uint8_t> bytes;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  for (int c; (c = std::fgetc(file)) != EOF;)
    bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size < 4) return 0;
  int nx, ny, kind;
  std::size_t header;
  if (data[0] & 0x80) {
    if (size < 1 + 3 * sizeof(int)) return 0;
    std::memcpy(&nx, data + 1, sizeof nx);
    std::memcpy(&ny, data + 1 + sizeof nx, sizeof ny);
    std::memcpy(&kind, data + 1 + 2 * sizeof nx, sizeof kind);
    header = 1 + 3 * sizeof(int);
  } else {
    nx = data[1] % 24;
    ny = data[2] % 24;
    kind = data[3] % 4 - 1;  // -1, 0, 1, 2
    header = 4;
  }
  const std::uint8_t *contents = data + header;
  const std::size_t length = size - header;

  const std::int64_t element = kind == 1 ? 4 : 8;
  const std::int64_t count =
      nx >= 0 && ny >= 0 ? static_cast<std::int64_t>(nx) * ny : -1;
  const bool valid = count > 0 && count <= INT_MAX / element;
  const std::int64_t bytes = valid ? count * element : 0;
  // Valid but huge blocks would only measure the allocator.
  if (valid && bytes > (1 << 24)) return 0;

  const std::string name = scratch(".raw");
  put(name, contents, length);
  if (!valid) {
    std::uint8_t guard[16];
    std::memset(guard, 0xA5, sizeof guard);
    expect(Read_image(name.c_str(), guard, nx, ny, kind) == 0,
           "a bad size was read");
    for (const std::uint8_t g : guard) expect(g == 0xA5, "a bad size wrote");
  } else {
    // Exactly the block's size, so ASan sees any overrun.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes));
    const int whole = Read_image(name.c_str(), buffer.data(), nx, ny, kind);
    expect(whole == (length >= buffer.size() ? 1 : 0), "wrong result");
    if (whole == 1) {
      expect(std::memcmp(buffer.data(), contents, buffer.size()) == 0,
             "the block read is not the file's start");
    }
  }

  // Writing back what fits: the file is the block and nothing else.
  const std::string copy = scratch(".copy");
  std::remove(copy.c_str());
  // (An empty block is a failed write with a message; skipped as noise.)
  if (count != 0 && (!valid || static_cast<std::size_t>(bytes) <= length)) {
    const int written = Write_image(copy.c_str(), contents, nx, ny, kind);
    if (valid) {
      expect(written == 1, "a block was not written");
      const std::vector<std::uint8_t> back = get(copy);
      expect(back.size() == static_cast<std::size_t>(bytes) &&
                 std::memcmp(back.data(), contents, back.size()) == 0,
             "the file written is not the block");
    } else {
      expect(written == 0, "a bad size was written");
      expect(!std::filesystem::exists(copy), "a bad size made a file");
    }
  }
  std::remove(copy.c_str());
  std::remove(name.c_str());
  return 0;
}
