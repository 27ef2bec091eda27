#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gridimage_tool {

void say(const char *format, ...) {
  char line[1024];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  const std::size_t length =
      static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1;
  std::fwrite(line, 1, length, stderr);
}

int usage_error(const char *what) {
  say("gridimage: %s (see gridimage --help)\n", what);
  return USAGE_ERROR;
}

bool parse_side(const char *text, int *side) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < 1 || v > 2147483647) {
    return false;
  }
  *side = static_cast<int>(v);
  return true;
}

bool parse_float(const char *text, float *value) {
  char *end = nullptr;
  const float v = std::strtof(text, &end);
  if (end == text || *end != '\0' ||
      std::isspace(static_cast<unsigned char>(*text)))
    return false;
  *value = v;
  return true;
}

bool parse_format(const char *text, Format *format) {
  static const struct {
    const char *name;
    Format format;
  } NAMES[] = {
      {"text", Format::text}, {"raw", Format::raw}, {"fits", Format::fits}};
  for (const auto &n : NAMES) {
    if (std::strcmp(text, n.name) == 0) {
      *format = n.format;
      return true;
    }
  }
  return false;
}

bool parse_range(const char *text, Options *options) {
  const char *colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  const std::string low(text, colon);
  char *end = nullptr;
  const float lo = std::strtof(low.c_str(), &end);
  if (low.empty() || *end != '\0') return false;
  const float hi = std::strtof(colon + 1, &end);
  if (colon[1] == '\0' || *end != '\0') return false;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return false;
  options->has_range = true;
  options->range_min = lo;
  options->range_max = hi;
  return true;
}

}  // namespace gridimage_tool
