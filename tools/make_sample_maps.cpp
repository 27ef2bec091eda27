// Writes the sample map tables "newpri.tab" and "newsec.tab" into the folder
// given as the only argument (default: the working directory).
//
// Each is a 344 x 344 surface-error map of a mirror, in micrometres: an
// annulus (obscuration 0.33) about the grid's centre (171.5, 171.5), zero
// outside, written eight numbers a line as a measured table would be. Inside
// it is a sum of Zernike terms with the coefficients listed below plus a
// little noise. The terms are those of `gridimage figure`'s defaults: Noll
// ordering, RMS normalisation, y = (row - 171.5) / R counting rows upward,
// theta counter-clockwise from +x, and R the distance of the farthest
// pixel of the annulus from the centre, which is the radius the figure
// finds by itself. They are written out here as polynomials in x and y,
// apart from the library, so that the demo checks the library against them.
//
// The coefficients are those of the maps map_convert makes (it multiplies
// every number by 1.1568556), so the tables hold them divided by that
// factor. Everything is computed in double with additions, multiplications,
// divisions and square roots alone, and the noise comes from a fixed
// integer generator, so the tables are the same bytes on every machine.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int SIDE = 344;
constexpr double CENTER = (SIDE - 1) / 2.0;
constexpr double OUTER = 170.0;  // pixels
constexpr double OBSCURATION = 0.33;
constexpr double MAP_SCALE = 1.1568556;
constexpr double NOISE = 0.0005;  // uniform in [-NOISE, NOISE], micrometres

// Noll Z1 to Z11, RMS-normalised, in micrometres.
struct Map {
  const char *table;
  double z[12];  // z[j] for Noll j; z[0] unused
};

const Map MAPS[] = {
    {"newpri.tab",
     {0, 0.0120, 0.0040, -0.0030, 0.0210, -0.0085, 0.0162, 0.0047, -0.0069,
      0.0058, -0.0031, -0.0112}},
    {"newsec.tab",
     {0, -0.0060, -0.0025, 0.0018, -0.0145, 0.0072, -0.0093, -0.0038, 0.0051,
      -0.0027, 0.0064, 0.0089}},
};

double surface(const double *z, double x, double y) {
  const double r2 = x * x + y * y;
  const double s3 = std::sqrt(3.0), s5 = std::sqrt(5.0), s6 = std::sqrt(6.0),
               s8 = std::sqrt(8.0);
  return z[1] + z[2] * 2.0 * x + z[3] * 2.0 * y + z[4] * s3 * (2.0 * r2 - 1.0) +
         z[5] * s6 * 2.0 * x * y + z[6] * s6 * (x * x - y * y) +
         z[7] * s8 * (3.0 * r2 - 2.0) * y + z[8] * s8 * (3.0 * r2 - 2.0) * x +
         z[9] * s8 * (3.0 * x * x * y - y * y * y) +
         z[10] * s8 * (x * x * x - 3.0 * x * y * y) +
         z[11] * s5 * (6.0 * r2 * r2 - 6.0 * r2 + 1.0);
}

double distance(int row, int column) {
  const double dx = column - CENTER, dy = row - CENTER;
  return std::sqrt(dx * dx + dy * dy);
}

bool write_table(const std::string &path, const Map &map, std::uint32_t seed) {
  // The annulus in pixels, and R: its farthest pixel.
  double radius = 0.0;
  for (int row = 0; row < SIDE; ++row)
    for (int column = 0; column < SIDE; ++column) {
      const double d = distance(row, column);
      if (d <= OUTER && d > radius) radius = d;
    }
  std::FILE *out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::uint32_t state = seed;
  int on_line = 0;
  for (int row = 0; row < SIDE; ++row) {
    for (int column = 0; column < SIDE; ++column) {
      const double rho = distance(row, column) / radius;
      double v = 0.0;
      if (rho <= 1.0 && rho >= OBSCURATION) {
        state = state * 1664525u + 1013904223u;
        const double noise =
            NOISE * ((state >> 8) / 8388608.0 - 1.0);  // 24 bits into [-1, 1)
        v = (surface(map.z, (column - CENTER) / radius,
                     (row - CENTER) / radius) +
             noise) /
            MAP_SCALE;
      }
      std::fprintf(out, "%14.6e", v);
      if (++on_line == 8) {
        std::fputc('\n', out);
        on_line = 0;
      }
    }
  }
  if (on_line != 0) std::fputc('\n', out);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string folder = argc > 1 ? std::string(argv[1]) + "/" : "";
  std::uint32_t seed = 20260;
  for (const Map &map : MAPS) {
    if (!write_table(folder + map.table, map, seed++)) {
      std::fprintf(stderr, "make_sample_maps: cannot write %s%s\n",
                   folder.c_str(), map.table);
      return 1;
    }
    std::printf("wrote %s%s\n", folder.c_str(), map.table);
  }
  return 0;
}
