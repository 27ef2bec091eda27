// The converter's fixed format, in one place for the converter, its tests
// and benchmarks: tables of MAP_VALUES numbers, maps of MAP_SIDE x MAP_SIDE
// floats, each value scaled by MAP_SCALE. Internal: not installed.
#ifndef GRIDIMAGE_MAP_FORMAT_H
#define GRIDIMAGE_MAP_FORMAT_H

#include <cstddef>

inline constexpr int MAP_SIDE = 344;
inline constexpr int MAP_VALUES = MAP_SIDE * MAP_SIDE;
inline constexpr std::size_t MAP_BYTES = sizeof(float) * MAP_VALUES;
// Single precision, as the maps are: every value is multiplied by this float.
inline constexpr float MAP_SCALE = 1.1568556f;

#endif  // GRIDIMAGE_MAP_FORMAT_H
