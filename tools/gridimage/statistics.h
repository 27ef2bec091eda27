// The figures info prints and png scales by, over a map's values. The valid
// values are the finite ones that are not the no-data value; every figure
// but the counts is over them alone.

#ifndef GRIDIMAGE_TOOL_STATISTICS_H
#define GRIDIMAGE_TOOL_STATISTICS_H

#include <cstddef>
#include <vector>

#include "map.h"

namespace gridimage_tool {

// Which value marks an element without data, if any.
struct No_data {
  bool given = false;
  float value = 0.0f;    // NaN: the NaNs; -0 and 0 are the same value
  bool nan_too = false;  // the NaNs as well (a float FITS file's blanks)

  bool matches(float v) const {
    return (given && (v == value || (v != v && value != value))) ||
           (nan_too && v != v);
  }
};

// The no-data values of a map under --nodata: the value given, and the
// map's own (a FITS file's blanks) besides.
No_data no_data_of(const Map &map, bool given, float value);

struct Stats {
  long long valid = 0;
  long long zeros = 0;       // valid values equal to 0
  long long non_finite = 0;  // not counting no-data ones
  long long no_data = 0;
  // Of the valid values, when there are any. The rest are accumulated in
  // double, in row order: mean, root mean square, standard deviation about
  // the mean (over the count, not one fewer), and max - min.
  float min = 0.0f;
  float max = 0.0f;
  double mean = 0.0;
  double rms = 0.0;
  double std = 0.0;
  double pv = 0.0;
};

Stats statistics(const std::vector<float> &values, const No_data &no_data);
Stats statistics(const float *values, std::size_t count,
                 const No_data &no_data);

}  // namespace gridimage_tool

#endif
