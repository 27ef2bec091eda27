// `gridimage info`: a block of shape and statistics a file, one "key: value"
// a line.

#include <charconv>
#include <cstdio>
#include <string>

#include "commands.h"
#include "map_file.h"
#include "statistics.h"

namespace gridimage_tool {
namespace {

// The shortest decimal that reads back (strtof, scanf "%f") as the float
// nearest x.
std::string figure(double x) {
  char text[64];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, static_cast<float>(x));
  return std::string(text, r.ptr);
}

}  // namespace

int info(char *const *files, int count, const Options &options) {
  int status = 0;
  bool first = true;
  for (int k = 0; k < count; ++k) {
    Map_file map;
    if (!load_map(files[k], options, &map)) {
      status = FILE_ERROR;
      continue;
    }
    const Stats stats =
        statistics(map.values, No_data{options.has_nodata, options.nodata});
    std::string block = first ? "" : "\n";
    first = false;
    auto add = [&block](const char *key, const std::string &value) {
      block += key;
      block += ": ";
      block += value;
      block += '\n';
    };
    add("file", files[k]);
    add("bytes", std::to_string(map.bytes));
    add("shape", std::to_string(map.nx) + " x " + std::to_string(map.ny) + " " +
                     kind_name(map.complex));
    add("valid", std::to_string(stats.valid));
    const bool any = stats.valid > 0;
    add("min", any ? figure(stats.min) : "none");
    add("max", any ? figure(stats.max) : "none");
    add("mean", any ? figure(stats.mean) : "none");
    add("rms", any ? figure(stats.rms) : "none");
    add("std", any ? figure(stats.std) : "none");
    add("pv", any ? figure(stats.pv) : "none");
    add("zeros", std::to_string(stats.zeros));
    add("non-finite", std::to_string(stats.non_finite));
    if (options.has_nodata) add("nodata", std::to_string(stats.no_data));
    std::fwrite(block.data(), 1, block.size(), stdout);
  }
  return status;
}

}  // namespace gridimage_tool
