// `gridimage info`: a block of shape and statistics a file.

#include <cstdio>
#include <string>

#include "commands.h"
#include "map_file.h"
#include "statistics.h"

namespace gridimage_tool {

int info(char *const *files, int count, const Options &options) {
  int status = 0;
  bool first = true;
  for (int k = 0; k < count; ++k) {
    Map_file map;
    if (!load_map(files[k], options, &map)) {
      status = FILE_ERROR;
      continue;
    }
    const Stats stats = statistics(map.values);
    std::string block;
    char line[256];
    auto add = [&](const char *format, auto... args) {
      std::snprintf(line, sizeof line, format, args...);
      block += line;
    };
    if (!first) block += "\n";
    first = false;
    block += "file: ";
    block += files[k];
    block += "\n";
    add("bytes: %lld\n", map.bytes);
    add("shape: %d x %d %s\n", map.nx, map.ny, kind_name(map.complex));
    if (stats.finite > 0) {
      add("min: %.9g\n", static_cast<double>(stats.min));
      add("max: %.9g\n", static_cast<double>(stats.max));
      add("mean: %.9g\n", stats.mean);
    } else {
      block += "min: none\nmax: none\nmean: none\n";
    }
    add("zeros: %lld\n", stats.zeros);
    add("non-finite: %lld\n", stats.non_finite);
    std::fwrite(block.data(), 1, block.size(), stdout);
  }
  return status;
}

}  // namespace gridimage_tool
