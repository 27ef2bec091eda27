// The names of Zernike terms that --remove (and the Python module's terms)
// take, each the (n, m) of its terms: both of a pair, the primary of the
// round ones.

#ifndef GRIDIMAGE_TOOL_TERM_NAMES_H
#define GRIDIMAGE_TOOL_TERM_NAMES_H

#include <utility>

namespace gridimage_tool {

struct Term_name {
  const char *name;
  std::pair<int, int> terms[2];
  int count;
};

inline constexpr Term_name TERM_NAMES[] = {
    {"piston", {{0, 0}}, 1},        {"tilt", {{1, 1}, {1, -1}}, 2},
    {"power", {{2, 0}}, 1},         {"astigmatism", {{2, 2}, {2, -2}}, 2},
    {"coma", {{3, 1}, {3, -1}}, 2}, {"trefoil", {{3, 3}, {3, -3}}, 2},
    {"spherical", {{4, 0}}, 1},
};

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_TERM_NAMES_H
