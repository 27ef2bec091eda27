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
  for (int i = 0; i < ny; ++i) {
    for (int j = 0; j < nx; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) * nx + j;
      if (i == 0 || i == ny - 1 || j == 0 || j == nx - 1) {
        out[at] = k[4] * in[at];
        continue;
      }
      float s = 0.0f;
      for (int a = 0; a < 3; ++a) {
        const float *row = &in[static_cast<std::size_t>(i - 1 + a) * nx];
        const float p0 = row[j - 1] * k[3 * a];
        const float p1 = row[j] * k[3 * a + 1];
        const float p2 = row[j + 1] * k[3 * a + 2];
        s = ((p0 + p1) + s) + p2;
      }
      out[at] = s;
    }
  }
}

}  // namespace reference

#endif  // GRIDIMAGE_REFERENCE_H
