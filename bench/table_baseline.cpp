// Benchmark baselines for a table of any size: the I/O floor (read the
// table in 64 KiB blocks, parse nothing, write count zero floats) and a
// loop of fscanf("%f") (write the values it stores, zeros elsewhere).
//
//     table_baseline floor|fscanf TABLE MAP COUNT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reference.h"

int main(int argc, char **argv) {
  if (argc != 5 || (std::strcmp(argv[1], "floor") != 0 &&
                    std::strcmp(argv[1], "fscanf") != 0)) {
    std::fputs("usage: table_baseline floor|fscanf TABLE MAP COUNT\n", stderr);
    return 2;
  }
  const long count = std::strtol(argv[4], nullptr, 10);
  if (count <= 0 || count > (1L << 28)) {
    std::fputs("table_baseline: COUNT out of range\n", stderr);
    return 2;
  }
  std::vector<float> values(static_cast<std::size_t>(count), 0.0f);
  std::FILE *table = std::fopen(argv[2], "r");
  if (table == nullptr) {
    std::perror(argv[2]);
    return 2;
  }
  if (argv[1][0] == 'f' && argv[1][1] == 'l') {
    std::vector<char> block(64 * 1024);
    while (std::fread(block.data(), 1, block.size(), table) == block.size()) {
    }
  } else {
    reference::fscanf_values(table, values.data(), static_cast<int>(count));
  }
  std::fclose(table);
  std::FILE *map = std::fopen(argv[3], "wb");
  if (map == nullptr) {
    std::perror(argv[3]);
    return 2;
  }
  const bool written = std::fwrite(values.data(), sizeof(float), values.size(),
                                   map) == values.size();
  return std::fclose(map) == 0 && written ? 0 : 2;
}
