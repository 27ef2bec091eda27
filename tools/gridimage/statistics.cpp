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

Stats statistics(const std::vector<float> &values) {
  Stats stats;
  std::vector<float> finite;
  finite.reserve(values.size());
  double sum = 0.0;
  for (const float v : values) {
    if (!std::isfinite(v)) {
      ++stats.non_finite;
      continue;
    }
    if (v == 0.0f) ++stats.zeros;
    finite.push_back(v);
    sum += v;
  }
  stats.finite = static_cast<long long>(finite.size());
  if (stats.finite > 0) {
    finite_extremes(finite, &stats.min, &stats.max);
    stats.mean = sum / static_cast<double>(stats.finite);
  }
  return stats;
}

}  // namespace gridimage_tool
