// Benchmark baseline: the converter written the obvious way, one fscanf("%f")
// a value. Same tables, same maps, no messages beyond the progress lines.
#include <cstdio>
#include <vector>

#include "map_format.h"
#include "reference.h"

namespace {

bool convert(const char *table_name, const char *map_name) {
  std::vector<float> values(MAP_VALUES, 0.0f);
  std::FILE *table = std::fopen(table_name, "r");
  if (table == nullptr) return false;
  std::printf("  Creating %s\n", map_name);
  reference::fscanf_values(table, values.data(), MAP_VALUES);
  std::fclose(table);
  for (float &v : values) v *= MAP_SCALE;
  std::FILE *map = std::fopen(map_name, "wb");
  if (map == nullptr) return false;
  const bool written = std::fwrite(values.data(), sizeof(float), values.size(),
                                   map) == values.size();
  return std::fclose(map) == 0 && written;
}

}  // namespace

int main() {
  const bool ok = convert("newpri.tab", "primary.new") &&
                  convert("newsec.tab", "second.new");
  return ok ? 0 : 2;
}
