// Benchmark baseline, the I/O floor: what any converter of the two tables
// must at least do. Reads each table whole in blocks, parses nothing, and
// writes two maps of zeros of the real size.
#include <cstdio>
#include <vector>

#include "map_format.h"

namespace {

bool pass(const char *table_name, const char *map_name) {
  std::vector<char> block(64 * 1024);
  std::FILE *table = std::fopen(table_name, "r");
  if (table == nullptr) return false;
  std::printf("  Creating %s\n", map_name);
  while (std::fread(block.data(), 1, block.size(), table) == block.size()) {
  }
  std::fclose(table);
  const std::vector<char> map_bytes(MAP_BYTES);
  std::FILE *map = std::fopen(map_name, "wb");
  if (map == nullptr) return false;
  const bool written =
      std::fwrite(map_bytes.data(), 1, MAP_BYTES, map) == MAP_BYTES;
  return std::fclose(map) == 0 && written;
}

}  // namespace

int main() {
  const bool ok =
      pass("newpri.tab", "primary.new") && pass("newsec.tab", "second.new");
  return ok ? 0 : 2;
}
