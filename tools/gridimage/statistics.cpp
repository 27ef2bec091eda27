#include "statistics.h"

#include <cmath>

#include "misc.h"

namespace gridimage_tool {
namespace {

// Min_max starts from the bounds 1e32 and -1e32, which a finite value beyond
// them never replaces. A bound that stands means every value lies beyond it;
// scaling by a power of two is then exact and brings them within reach.
void finite_extremes(const std::vector<float> &finite, float *min, float *max) {
  const int n = static_cast<int>(finite.size());
  Min_max(finite.data(), n, min, max);
  if (*min < 1e32f && *max > -1e32f) return;
  constexpr float DOWN = 0x1p-64f;
  std::vector<float> scaled(finite);
  for (float &v : scaled) v *= DOWN;
  float scaled_min;
  float scaled_max;
  Min_max(scaled.data(), n, &scaled_min, &scaled_max);
  if (*min >= 1e32f) *min = scaled_min * 0x1p64f;
  if (*max <= -1e32f) *max = scaled_max * 0x1p64f;
}

}  // namespace

bool No_data::matches(float v) const {
  return given && (v == value || (std::isnan(v) && std::isnan(value)));
}

Stats statistics(const std::vector<float> &values, const No_data &no_data) {
  Stats stats;
  std::vector<float> valid;
  valid.reserve(values.size());
  double sum = 0.0;
  double squares = 0.0;
  for (const float v : values) {
    if (no_data.matches(v)) {
      ++stats.no_data;
    } else if (!std::isfinite(v)) {
      ++stats.non_finite;
    } else {
      if (v == 0.0f) ++stats.zeros;
      valid.push_back(v);
      sum += v;
      squares += static_cast<double>(v) * v;
    }
  }
  stats.valid = static_cast<long long>(valid.size());
  if (stats.valid == 0) return stats;
  const double n = static_cast<double>(stats.valid);
  finite_extremes(valid, &stats.min, &stats.max);
  stats.mean = sum / n;
  stats.rms = std::sqrt(squares / n);
  // About the mean in a second pass: the difference of the two sums of
  // squares would lose the spread of values far from zero.
  double spread = 0.0;
  for (const float v : valid) {
    const double d = v - stats.mean;
    spread += d * d;
  }
  stats.std = std::sqrt(spread / n);
  stats.pv = static_cast<double>(stats.max) - stats.min;
  return stats;
}

}  // namespace gridimage_tool
