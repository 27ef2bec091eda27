// The plain forms that the tests, fuzz targets and benchmarks hold the
// library and the converter against, written once: fscanf("%f") itself,
// the map the converter must write for a table, and the 3 x 3 filter one
// element at a time.
#ifndef GRIDIMAGE_REFERENCE_H
#define GRIDIMAGE_REFERENCE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "map_format.h"

namespace reference {

// count successive fscanf(in, "%f", &values[k]) calls: returns how many
// stored. A failed attempt leaves its element as it was.
inline int fscanf_values(std::FILE *in, float *values, int count) {
  int stored = 0;
  for (int k = 0; k < count; ++k)
    if (std::fscanf(in, "%f", &values[k]) == 1) ++stored;
  return stored;
}

// The same on the bytes of text (none: every attempt fails).
inline int fscanf_values(const std::string &text, float *values, int count) {
  if (text.empty()) return 0;  // fmemopen takes no empty buffer
  std::FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (in == nullptr) return 0;
  const int stored = fscanf_values(in, values, count);
  std::fclose(in);
  return stored;
}

// What the converter says on stdout when it writes both maps.
inline const std::string BOTH_CREATED =
    "  Creating primary.new\n  Creating second.new\n";

// What the converter must make of a table: the values fscanf("%f") stores
// for MAP_VALUES attempts on the same bytes (zeros where attempts fail),
// each times MAP_SCALE, as the bytes of the map; and how many were stored.
struct Converted {
  std::string map;
  int stored = 0;
};

inline Converted converter_map(const std::string &table) {
  std::vector<float> values(MAP_VALUES, 0.0f);
  Converted result;
  result.stored = fscanf_values(table, values.data(), MAP_VALUES);
  for (float &v : values) v *= MAP_SCALE;
  result.map.assign(reinterpret_cast<const char *>(values.data()), MAP_BYTES);
  return result;
}

// Convolve written out plainly, from the unfiltered nx x ny image in (row
// by row) into out: each interior element from its three kernel rows in
// order, s = ((p0 + p1) + s) + p2 from s = 0, the border times the centre
// weight; an empty side leaves the image as it was.
inline void convolve(const float *in, float *out, const float *k, int nx,
                     int ny) {
  if (nx <= 0 || ny <= 0) return;
  const std::size_t width = static_cast<std::size_t>(nx);
  for (int i = 0; i < ny; ++i) {
    const float *row = in + i * width;
    float *to = out + i * width;
    if (i == 0 || i == ny - 1) {
      for (int j = 0; j < nx; ++j) to[j] = k[4] * row[j];
      continue;
    }
    to[0] = k[4] * row[0];
    for (int j = 1; j < nx - 1; ++j) {
      float s = 0.0f;
      for (int a = 0; a < 3; ++a) {
        const float *r = row + (a - 1) * static_cast<std::ptrdiff_t>(width);
        const float p0 = r[j - 1] * k[3 * a];
        const float p1 = r[j] * k[3 * a + 1];
        const float p2 = r[j + 1] * k[3 * a + 2];
        s = ((p0 + p1) + s) + p2;
      }
      to[j] = s;
    }
    to[nx - 1] = k[4] * row[nx - 1];
  }
}

}  // namespace reference

#endif  // GRIDIMAGE_REFERENCE_H
