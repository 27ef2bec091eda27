#include "statistics.h"

#include <cmath>

#include "misc.h"

namespace gridimage_tool {
namespace {

// Min_max starts from the bounds 1e32 and -1e32, which a finite value beyond
// them never replaces. A bound that stands means every value lies beyond it;
// scaling by a power of two is then exact and brings them within reach.
void finite_extremes(float *finite, int n, float *min, float *max) {
  Min_max(finite, n, min, max);
  if (*min < 1e32f && *max > -1e32f) return;
  constexpr float DOWN = 0x1p-64f;
  for (int k = 0; k < n; ++k) finite[k] *= DOWN;
  float scaled_min;
  float scaled_max;
  Min_max(finite, n, &scaled_min, &scaled_max);
  if (*min >= 1e32f) *min = scaled_min * 0x1p64f;
  if (*max <= -1e32f) *max = scaled_max * 0x1p64f;
}

}  // namespace

No_data no_data_of(const Map &map, bool given, float value) {
  No_data no_data;
  if (given) {
    no_data.given = true;
    no_data.value = value;
  } else if (map.has_nodata) {
    no_data.given = true;
    no_data.value = map.nodata;
  }
  no_data.nan_too = map.has_nodata && std::isnan(map.nodata);
  return no_data;
}

Stats statistics(const std::vector<float> &values, const No_data &no_data) {
  return statistics(values.data(), values.size(), no_data);
}

Stats statistics(const float *values, std::size_t count,
                 const No_data &no_data) {
  Stats stats;
  // The valid values pass through a fixed block on their way to Min_max,
  // so that memory holds no second copy of the map.
  constexpr int BLOCK = 4096;
  float block[BLOCK];
  int used = 0;
  bool any = false;
  const auto take_block = [&]() {
    float min, max;
    finite_extremes(block, used, &min, &max);
    stats.min = any && stats.min < min ? stats.min : min;
    stats.max = any && stats.max > max ? stats.max : max;
    any = true;
    used = 0;
  };
  double sum = 0.0;
  double squares = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const float v = values[i];
    if (no_data.matches(v)) {
      ++stats.no_data;
    } else if (!std::isfinite(v)) {
      ++stats.non_finite;
    } else {
      if (v == 0.0f) ++stats.zeros;
      ++stats.valid;
      sum += v;
      squares += static_cast<double>(v) * v;
      block[used++] = v;
      if (used == BLOCK) take_block();
    }
  }
  if (used > 0) take_block();
  if (stats.valid == 0) return stats;
  const double n = static_cast<double>(stats.valid);
  stats.mean = sum / n;
  stats.rms = std::sqrt(squares / n);
  // About the mean in a second pass: the difference of the two sums of
  // squares would lose the spread of values far from zero.
  double spread = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const float v = values[i];
    if (no_data.matches(v) || !std::isfinite(v)) continue;
    const double d = v - stats.mean;
    spread += d * d;
  }
  stats.std = std::sqrt(spread / n);
  stats.pv = static_cast<double>(stats.max) - stats.min;
  return stats;
}

}  // namespace gridimage_tool
