/*
 * Turns option text from the command line into typed values and sends the tool's messages to
 * stderr. The parse_ functions judge one piece of text each, print nothing, and store a result
 * only once the whole text has passed. The take_ functions build on them or on a parser from
 * another header: a bad value goes through quoted and usage_error, whose status they return, and a
 * good one yields -1. Since 0 from take_shape_option means the key belongs to someone else, a
 * caller has to tell three outcomes apart.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "figure_command.h"
#include "format.h"

namespace gridimage_tool {

namespace {

std::string quoted(const char *what, const char *text) {
  return std::string(what) + ", not '" + text + "'";
}

}  // namespace

void say(const char *format, ...) {
  char line[1024];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the whole message needed, not what fitted: for 2000 it stored
  // 1023 bytes and a terminator, so 1023 are sent.
  const std::size_t length =
      static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1;
  std::fwrite(line, 1, length, stderr);
}

// Takes text of any length, where say cuts at its buffer.
void say_line(const std::string &line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int usage_error(const char *command, const std::string &what) {
  say_line("gridimage: " + what + " (see gridimage " +
           (command != nullptr ? std::string(command) + " " : "") +
           "--help)\n");
  return USAGE_ERROR;
}

bool parse_side(const char *text, int *side) {
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale value would refuse a good
  // number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < 1 || v > 2147483647) {
    return false;
  }
  *side = static_cast<int>(v);
  return true;
}

// Infinity and NaN pass here, and so does 1e50, which strtof turns into infinity; parse_range
// refuses all three.
bool parse_float(const char *text, float *value) {
  char *end = nullptr;
  const float v = std::strtof(text, &end);
  // strtof skips leading blanks, so they are refused by hand; the cast keeps isspace defined for
  // negative chars.
  if (end == text || *end != '\0' ||
      std::isspace(static_cast<unsigned char>(*text)))
    return false;
  *value = v;
  return true;
}

bool parse_range(const char *text, float *lo_out, float *hi_out) {
  const char *colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  // The copy ends where the colon stood, so both halves get the same test for leftovers: "1:5"
  // gives 1 and 5, while "1:2:3" fails on ":3".
  const std::string low(text, colon);
  char *end = nullptr;
  const float lo = std::strtof(low.c_str(), &end);
  // Without the empty test ":5" would read as 0:5, because strtof gives 0 and stops at the
  // terminator.
  if (low.empty() || *end != '\0') return false;
  const float hi = std::strtof(colon + 1, &end);
  if (colon[1] == '\0' || *end != '\0') return false;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return false;
  *lo_out = lo;
  *hi_out = hi;
  return true;
}

bool parse_type(const char *text, Value_type *type) {
  static const struct {
    const char *name;
    Value_type type;
  } TYPES[] = {
      {"f4", Value_type::f4}, {"f8", Value_type::f8}, {"c8", Value_type::c8}};
  for (const auto &t : TYPES) {
    if (std::strcmp(text, t.name) == 0) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

bool parse_byte_order(const char *text, Byte_order *order) {
  static const struct {
    const char *name;
    Byte_order order;
  } ORDERS[] = {{"native", Byte_order::native},
                {"little", Byte_order::little},
                {"big", Byte_order::big}};
  for (const auto &o : ORDERS) {
    if (std::strcmp(text, o.name) == 0) {
      *order = o.order;
      return true;
    }
  }
  return false;
}

int take_shape_option(const char *command, int key, const char *arg,
                      Shape_request *request) {
  switch (key) {
    case NX:
    case NY:
      if (!parse_side(arg, key == NX ? &request->nx : &request->ny)) {
        return usage_error(command,
                           quoted(key == NX ? "--nx wants a positive whole "
                                              "number"
                                            : "--ny wants a positive whole "
                                              "number",
                                  arg));
      }
      return -1;
    // Same effect as --type c8, without reading arg; whichever of the two comes later wins.
    case COMPLEX:
      request->type = Value_type::c8;
      request->type_given = true;
      return -1;
    case TYPE:
      if (!parse_type(arg, &request->type))
        return usage_error(command, quoted("--type wants f4, f8 or c8", arg));
      request->type_given = true;
      return -1;
    case ORDER:
      if (!parse_byte_order(arg, &request->order)) {
        return usage_error(
            command, quoted("--byte-order wants native, little or big", arg));
      }
      return -1;
    case FROM:
      request->format = format_named(arg);
      // The field is already overwritten at this point, so a refused name leaves format null.
      if (request->format == nullptr) {
        return usage_error(
            command, quoted(("--from wants " + format_names()).c_str(), arg));
      }
      return -1;
    default:
      return 0;
  }
}

// Parses into a scratch Figure_options, so terms changes only on success, which an empty message
// signals.
int take_remove(const char *command, const char *arg, Term_list *terms) {
  Figure_options figure;
  const std::string wrong =
      parse_figure_option(Figure_key::remove, arg, &figure);
  if (!wrong.empty()) return usage_error(command, wrong);
  *terms = figure.remove;
  return -1;
}

int take_nodata(const char *command, const char *arg, bool *has, float *value) {
  if (!parse_float(arg, value))
    return usage_error(command, quoted("--nodata wants a number", arg));
  *has = true;
  return -1;
}

}  // namespace gridimage_tool
