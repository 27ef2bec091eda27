#include "message.h"

#include <cstdarg>
#include <cstdio>

namespace gridimage_tool {

bool fail(std::string *error, const char *format, ...) {
  if (error == nullptr) return false;
  char line[1024];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) < sizeof line) {
    error->assign(line, static_cast<std::size_t>(n));
    return false;
  }
  // A long file name: format again into a string of the full length.
  std::string whole(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(whole.data(), whole.size(), format, args);
  va_end(args);
  whole.pop_back();
  *error = std::move(whole);
  return false;
}

}  // namespace gridimage_tool
