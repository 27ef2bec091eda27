// The figures info prints and png scales by, over a map's values.

#ifndef GRIDIMAGE_TOOL_STATISTICS_H
#define GRIDIMAGE_TOOL_STATISTICS_H

#include <vector>

namespace gridimage_tool {

struct Stats {
  long long finite = 0;
  long long zeros = 0;
  long long non_finite = 0;
  float min = 0.0f;  // of the finite values, when there are any
  float max = 0.0f;
  double mean = 0.0;
};

Stats statistics(const std::vector<float> &values);

}  // namespace gridimage_tool

#endif
