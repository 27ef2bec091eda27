// Writes the sample map tables "newpri.tab" and "newsec.tab" into the folder
// given as the only argument (default: the working directory).
//
// Each is a 344 x 344 surface-error map of a mirror: a smooth field, in
// micrometres, over a circular aperture with a central obstruction, zero
// outside, written eight numbers a line as a measured table would be. The
// field is a sum of low-order aberration polynomials, computed in double with
// nothing but additions and multiplications, so the tables come out the same
// bytes on every machine.

#include <cstdio>
#include <string>
#include <utility>

namespace {

constexpr int SIDE = 344;
constexpr double OBSTRUCTION = 0.32;  // inner radius / outer radius

struct Aberrations {
  double defocus, astigmatism, coma, trefoil, spherical, quadrafoil;
};

double surface(const Aberrations &a, double x, double y) {
  const double r2 = x * x + y * y;
  return a.defocus * (2.0 * r2 - 1.0) + a.astigmatism * (x * x - y * y) +
         a.coma * (3.0 * r2 - 2.0) * x +
         a.trefoil * (x * x * x - 3.0 * x * y * y) +
         a.spherical * (6.0 * r2 * r2 - 6.0 * r2 + 1.0) +
         a.quadrafoil * (x * x * x * x - 6.0 * x * x * y * y + y * y * y * y);
}

bool write_table(const std::string &path, const Aberrations &a) {
  std::FILE *out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  const double half = SIDE / 2.0;
  int on_line = 0;
  for (int row = 0; row < SIDE; ++row) {
    for (int column = 0; column < SIDE; ++column) {
      // Pixel centres, in units of the aperture radius.
      const double x = (column + 0.5 - half) / half;
      const double y = (half - row - 0.5) / half;
      const double r2 = x * x + y * y;
      const bool inside = r2 <= 1.0 && r2 >= OBSTRUCTION * OBSTRUCTION;
      std::fprintf(out, "%14.6e", inside ? surface(a, x, y) : 0.0);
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
  const Aberrations primary{0.0412, -0.0275, 0.0138, 0.0091, -0.0183, 0.0046};
  const Aberrations secondary{-0.0234, 0.0317, -0.0087,
                              0.0152,  0.0121, -0.0069};
  for (const auto &[name, a] :
       {std::pair{"newpri.tab", primary}, std::pair{"newsec.tab", secondary}}) {
    if (!write_table(folder + name, a)) {
      std::fprintf(stderr, "make_sample_maps: cannot write %s%s\n",
                   folder.c_str(), name);
      return 1;
    }
    std::printf("wrote %s%s\n", folder.c_str(), name);
  }
  return 0;
}
