// The surface-figure module against closed forms written out here: the
// factorial sum of the radial polynomials, a quadrature that is exact for
// them, the orderings' tables, and maps built from known coefficients whose
// floats are exact, so that a fit must give those coefficients back.

#include "figure.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {

constexpr double PI = 3.141592653589793238462643383279502884;
const float NaN = std::numeric_limits<float>::quiet_NaN();

// R_n^m by its defining sum, in long double.
long double factorial_sum(int n, int m, long double rho) {
  m = std::abs(m);
  auto fact = [](int k) {
    long double f = 1;
    for (int i = 2; i <= k; ++i) f *= i;
    return f;
  };
  long double sum = 0;
  for (int k = 0; k <= (n - m) / 2; ++k) {
    const long double c =
        fact(n - k) / (fact(k) * fact((n + m) / 2 - k) * fact((n - m) / 2 - k));
    sum +=
        (k % 2 ? -c : c) * std::pow(rho, static_cast<long double>(n - 2 * k));
  }
  return sum;
}

TEST(ZernikeRadial, MatchesTheFactorialSumUpToN20) {
  std::vector<double> rho;
  for (int i = 0; i <= 64; ++i) rho.push_back(i / 64.0);
  rho.push_back(0.999999);
  rho.push_back(1e-3);
  std::vector<double> out(rho.size());
  for (int n = 0; n <= 20; ++n)
    for (int m = -n; m <= n; m += 2) {
      SCOPED_TRACE(testing::Message() << "n " << n << " m " << m);
      ASSERT_EQ(Zernike_radial(n, m, rho.data(), out.data(), rho.size()),
                FIGURE_OK);
      for (std::size_t i = 0; i < rho.size(); ++i)
        EXPECT_NEAR(out[i], static_cast<double>(factorial_sum(n, m, rho[i])),
                    1e-11)
            << "rho " << rho[i];
      const double one = 1.0;
      double at_edge;
      Zernike_radial(n, m, &one, &at_edge, 1);
      EXPECT_NEAR(at_edge, 1.0, 1e-13);
    }
  EXPECT_EQ(Zernike_radial(3, 0, rho.data(), out.data(), 1),
            FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike_radial(2, 4, rho.data(), out.data(), 1),
            FIGURE_BAD_ARGUMENT);
}

// Gauss-Legendre nodes and weights on [0, 1].
void gauss_legendre(int count, std::vector<double> *x, std::vector<double> *w) {
  for (int i = 1; i <= count; ++i) {
    double t = std::cos(PI * (i - 0.25) / (count + 0.5));
    double derivative = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p0 = 1, p1 = t;
      for (int k = 2; k <= count; ++k) {
        const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      derivative = count * (t * p1 - p0) / (t * t - 1);
      const double step = p1 / derivative;
      t -= step;
      if (std::fabs(step) < 1e-16) break;
    }
    x->push_back((1 + t) / 2);
    w->push_back(1 / ((1 - t * t) * derivative * derivative));
  }
}

TEST(Zernike, EveryTermUpToN20IsOrthonormalOverTheDisk) {
  // In u = rho^2 a product of two terms of one m is a polynomial of degree
  // at most 20, which 11 Gauss-Legendre nodes integrate exactly; 48 equal
  // steps in theta integrate every product of harmonics below 48 exactly.
  std::vector<double> u, w;
  gauss_legendre(12, &u, &w);
  std::vector<double> rho, theta, weight;
  for (std::size_t i = 0; i < u.size(); ++i)
    for (int k = 0; k < 48; ++k) {
      rho.push_back(std::sqrt(u[i]));
      theta.push_back(2 * PI * k / 48);
      weight.push_back(w[i] / 48);  // dA / pi = du dtheta / (2 pi)
    }
  const int terms = 231;
  std::vector<std::vector<double>> z(terms, std::vector<double>(rho.size()));
  for (int j = 0; j < terms; ++j)
    ASSERT_EQ(Zernike(FIGURE_NOLL, FIGURE_RMS, j + 1, rho.data(), theta.data(),
                      z[j].data(), rho.size()),
              FIGURE_OK);
  double worst = 0;
  for (int i = 0; i < terms; ++i)
    for (int j = 0; j <= i; ++j) {
      double sum = 0;
      for (std::size_t p = 0; p < rho.size(); ++p)
        sum += weight[p] * z[i][p] * z[j][p];
      worst = std::fmax(worst, std::fabs(sum - (i == j ? 1.0 : 0.0)));
    }
  EXPECT_LT(worst, 1e-11);
}

TEST(Zernike, FollowsTheStatedAngleSignAndNormalisation) {
  // (2, -2) is sin(2 theta): +sqrt(6) rho^2 at 45 degrees (x = y > 0);
  // (3, 1) is the cosine coma; peak normalisation is 1 at the edge.
  struct Case {
    int ordering, normalization, index;
    double rho, theta, want;
  };
  const Case cases[] = {
      {FIGURE_NOLL, FIGURE_RMS, 5, 1, PI / 4, std::sqrt(6.0)},
      {FIGURE_NOLL, FIGURE_RMS, 6, 0.5, 0, std::sqrt(6.0) * 0.25},
      {FIGURE_NOLL, FIGURE_RMS, 3, 0.5, PI / 2, 2 * 0.5},  // tilt y = 2 y
      {FIGURE_NOLL, FIGURE_RMS, 4, 0, 0, -std::sqrt(3.0)},
      {FIGURE_FRINGE, FIGURE_PEAK, 7, 1, PI, -1},  // (3 - 2) cos(pi)
      {FIGURE_FRINGE, FIGURE_PEAK, 37, 1, 1.0, 1},
      {FIGURE_ANSI, FIGURE_PEAK, 1, 0.5, -PI / 2, -0.5},    // (1, -1): y
      {FIGURE_ANSI, FIGURE_RMS, 12, 1, 0, std::sqrt(5.0)},  // (4, 0)
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.ordering << " " << c.index);
    double out;
    ASSERT_EQ(Zernike(c.ordering, c.normalization, c.index, &c.rho, &c.theta,
                      &out, 1),
              FIGURE_OK);
    EXPECT_NEAR(out, c.want, 1e-14);
  }
  double out;
  const double one = 1;
  EXPECT_EQ(Zernike(FIGURE_FRINGE, FIGURE_RMS, 38, &one, &one, &out, 1),
            FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike(FIGURE_NOLL, 2, 1, &one, &one, &out, 1),
            FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike(FIGURE_NOLL, FIGURE_RMS, 1, nullptr, nullptr, nullptr, 0),
            FIGURE_OK);
}

TEST(ZernikeOrdering, IndicesNameTheTabledTerms) {
  struct Term {
    int n, m;
  };
  const Term noll[] = {{0, 0},  {1, 1}, {1, -1}, {2, 0}, {2, -2}, {2, 2},
                       {3, -1}, {3, 1}, {3, -3}, {3, 3}, {4, 0},  {4, 2},
                       {4, -2}, {4, 4}, {4, -4}, {5, 1}, {5, -1}, {5, 3},
                       {5, -3}, {5, 5}, {5, -5}, {6, 0}, {6, -2}, {6, 2}};
  const Term ansi[] = {{0, 0},  {1, -1}, {1, 1},  {2, -2}, {2, 0},
                       {2, 2},  {3, -3}, {3, -1}, {3, 1},  {3, 3},
                       {4, -4}, {4, -2}, {4, 0},  {4, 2},  {4, 4}};
  const Term fringe[] = {
      {0, 0},  {1, 1},  {1, -1}, {2, 0},  {2, 2},  {2, -2}, {3, 1},  {3, -1},
      {4, 0},  {3, 3},  {3, -3}, {4, 2},  {4, -2}, {5, 1},  {5, -1}, {6, 0},
      {4, 4},  {4, -4}, {5, 3},  {5, -3}, {6, 2},  {6, -2}, {7, 1},  {7, -1},
      {8, 0},  {5, 5},  {5, -5}, {6, 4},  {6, -4}, {7, 3},  {7, -3}, {8, 2},
      {8, -2}, {9, 1},  {9, -1}, {10, 0}, {12, 0}};
  struct Ordering {
    int ordering;
    const Term *terms;
    int count;
  };
  const Ordering orderings[] = {
      {FIGURE_NOLL, noll, static_cast<int>(std::size(noll))},
      {FIGURE_ANSI, ansi, static_cast<int>(std::size(ansi))},
      {FIGURE_FRINGE, fringe, static_cast<int>(std::size(fringe))}};
  for (const Ordering &o : orderings) {
    SCOPED_TRACE(o.ordering);
    const int first = Zernike_first_index(o.ordering);
    for (int k = 0; k < o.count; ++k) {
      int n, m, index;
      ASSERT_EQ(Zernike_term(o.ordering, first + k, &n, &m), FIGURE_OK);
      EXPECT_EQ(n, o.terms[k].n) << "index " << first + k;
      EXPECT_EQ(m, o.terms[k].m) << "index " << first + k;
      ASSERT_EQ(Zernike_index(o.ordering, n, m, &index), FIGURE_OK);
      EXPECT_EQ(index, first + k);
    }
  }
  // Noll and ANSI both ways far out, and the ends of int's range.
  for (int ordering : {FIGURE_NOLL, FIGURE_ANSI})
    for (int index : {231, 1000, 99999, 123456789, INT_MAX - 1}) {
      int n, m, back;
      ASSERT_EQ(Zernike_term(ordering, index, &n, &m), FIGURE_OK);
      EXPECT_TRUE(std::abs(m) <= n && (n - m) % 2 == 0);
      ASSERT_EQ(Zernike_index(ordering, n, m, &back), FIGURE_OK);
      EXPECT_EQ(back, index);
    }
  int n, m, index;
  EXPECT_EQ(Zernike_term(FIGURE_NOLL, 231, &n, &m), FIGURE_OK);
  EXPECT_EQ(n, 20);  // every term up to n = 20 is 231 Noll terms
  EXPECT_EQ(Zernike_count(FIGURE_FRINGE), 37);
  EXPECT_EQ(Zernike_term(FIGURE_NOLL, 0, &n, &m), FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike_term(FIGURE_ANSI, -1, &n, &m), FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike_term(FIGURE_FRINGE, 38, &n, &m), FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike_term(3, 1, &n, &m), FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike_index(FIGURE_FRINGE, 11, 1, &index), FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike_index(FIGURE_NOLL, 3, 2, &index), FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Zernike_index(FIGURE_ANSI, 70000, 0, &index), FIGURE_BAD_ARGUMENT);
}

TEST(ZernikeName, NamesEachFamilyAndMember) {
  struct Case {
    int n, m;
    const char *name;
  };
  const Case cases[] = {
      {0, 0, "piston"},
      {1, 1, "tilt x"},
      {1, -1, "tilt y"},
      {2, 0, "power"},
      {2, 2, "astigmatism x"},
      {2, -2, "astigmatism y"},
      {3, -1, "coma y"},
      {3, 3, "trefoil x"},
      {4, 0, "spherical"},
      {4, -2, "secondary astigmatism y"},
      {4, 4, "tetrafoil x"},
      {5, 1, "secondary coma x"},
      {6, 0, "secondary spherical"},
      {12, 0, "quinary spherical"},
      {20, 0, "nonary spherical"},
      {20, -20, "20-foil y"},
      {19, 1, "nonary coma x"},
      {40, 0, "order 19 spherical"},
  };
  for (const Case &c : cases) {
    char name[FIGURE_NAME_SIZE];
    ASSERT_EQ(Zernike_name(c.n, c.m, name, sizeof name), FIGURE_OK);
    EXPECT_STREQ(name, c.name);
  }
  char small[5];
  EXPECT_EQ(Zernike_name(0, 0, small, sizeof small), FIGURE_BAD_ARGUMENT);
  EXPECT_STREQ(small, "pist");
  EXPECT_EQ(Zernike_name(1, 0, small, sizeof small), FIGURE_BAD_ARGUMENT);
}

// The peak-normalised term (n, m) at (x, y), written out as a polynomial:
// R_n^|m| / rho^|m| by Horner in rho^2 over the factorial sum's integer
// coefficients, times Re or Im of (x + i y)^|m|. With x, y multiples of a
// power of two and small n, every step is exact.
double peak_term(int n, int m, double x, double y) {
  const int a = std::abs(m);
  auto fact = [](int k) {
    double f = 1;
    for (int i = 2; i <= k; ++i) f *= i;
    return f;
  };
  const double r2 = x * x + y * y;
  double q = 0;
  for (int k = 0; k <= (n - a) / 2; ++k) {
    const double c =
        fact(n - k) / (fact(k) * fact((n + a) / 2 - k) * fact((n - a) / 2 - k));
    q = q * r2 + (k % 2 ? -c : c);
  }
  double re = 1, im = 0;
  for (int k = 0; k < a; ++k) {
    const double next = re * x - im * y;
    im = re * y + im * x;
    re = next;
  }
  return q * (m >= 0 ? re : im);
}

struct Known {
  int n, m;
  double peak;  // the coefficient of the peak-normalised term
};

// Every term up to n = 4, none of them zero and no two alike, so that a
// wrong sign, angle or index shows.
const Known SURFACE[] = {
    {0, 0, 0.5},   {1, 1, -0.25}, {1, -1, 0.75}, {2, 0, 1.5},   {2, 2, -0.5},
    {2, -2, 1.25}, {3, 1, 0.375}, {3, -1, -1},   {3, 3, 0.625}, {3, -3, -0.125},
    {4, 0, 0.25},  {4, 2, -0.75}, {4, -2, 0.5},  {4, 4, 1},     {4, -4, -0.375},
};

struct Map {
  int nx, ny;
  std::vector<float> values;
};

// SURFACE on an nx x ny grid about (cx, cy) with radius 16 where rho <= 1
// and rho >= inner; elsewhere `outside`.
Map surface_map(int nx, int ny, double cx, double cy, double inner,
                float outside) {
  Map map{nx, ny, std::vector<float>(static_cast<std::size_t>(nx) * ny)};
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      const double x = (c - cx) / 16, y = (r - cy) / 16;
      const double rho = std::sqrt(x * x + y * y);
      float &v = map.values[static_cast<std::size_t>(r) * nx + c];
      if (rho > 1 || rho < inner) {
        v = outside;
        continue;
      }
      double sum = 0;
      for (const Known &k : SURFACE) sum += k.peak * peak_term(k.n, k.m, x, y);
      v = static_cast<float>(sum);
      EXPECT_EQ(static_cast<double>(v), sum) << "the fixture rounds";
    }
  return map;
}

double rms_of(const Map &map, const Figure_aperture &ap) {
  Figure_stats stats;
  EXPECT_EQ(Figure_statistics(map.values.data(), map.nx, map.ny, &ap, &stats),
            FIGURE_OK);
  return stats.rms;
}

TEST(FigureFit, GivesBackKnownCoefficientsInEveryConvention) {
  struct Layout {
    const char *what;
    int nx, ny;
    double cx, cy, inner;
    float outside;
    bool nodata;
    double obscuration;
  };
  const Layout layouts[] = {
      {"full disk", 35, 35, 17, 17, 0, 0.0f, true, 0},
      {"annulus of 0.33", 36, 35, 17.5, 17, 0.33, 0.0f, true, 0.33},
      // Off-centre in a wider grid, NaN outside and a no-data value never
      // used inside.
      {"off-centre", 52, 41, 30, 21, 0, NaN, true, 0},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.what);
    Map map = surface_map(l.nx, l.ny, l.cx, l.cy, l.inner, l.outside);
    // A few holes of no data and NaN inside the aperture.
    map.values[static_cast<std::size_t>(l.cy) * l.nx + l.cx + 3] = -999.0f;
    map.values[static_cast<std::size_t>(l.cy + 5) * l.nx + l.cx] = NaN;
    Figure_aperture ap{};
    ap.center_x = l.cx;
    ap.center_y = l.cy;
    ap.radius = 16;
    ap.obscuration = l.obscuration;
    ap.has_nodata = 1;
    ap.nodata = -999.0f;
    ASSERT_EQ(
        Figure_find_aperture(map.values.data(), map.nx, map.ny,
                             FIGURE_CENTER_GIVEN | FIGURE_RADIUS_GIVEN, &ap),
        FIGURE_OK);
    const double rms = rms_of(map, ap);
    for (int ordering : {FIGURE_NOLL, FIGURE_ANSI, FIGURE_FRINGE})
      for (int normalization : {FIGURE_RMS, FIGURE_PEAK}) {
        SCOPED_TRACE(testing::Message() << "ordering " << ordering
                                        << " normalisation " << normalization);
        std::vector<int> indices;
        for (const Known &k : SURFACE) {
          int index;
          ASSERT_EQ(Zernike_index(ordering, k.n, k.m, &index), FIGURE_OK);
          indices.push_back(index);
        }
        // Fitted in reverse order: a fit must not depend on it.
        std::vector<int> reversed(indices.rbegin(), indices.rend());
        std::vector<double> c(reversed.size());
        ASSERT_EQ(Figure_fit(map.values.data(), map.nx, map.ny, &ap, ordering,
                             normalization, reversed.data(),
                             static_cast<int>(reversed.size()), c.data()),
                  FIGURE_OK);
        const int count = static_cast<int>(std::size(SURFACE));
        for (int k = 0; k < count; ++k) {
          const Known &term = SURFACE[count - 1 - k];
          const double factor =
              normalization == FIGURE_PEAK
                  ? 1
                  : std::sqrt(term.m == 0 ? term.n + 1.0 : 2 * (term.n + 1.0));
          EXPECT_NEAR(c[k], term.peak / factor, 1e-9 * rms)
              << "n " << term.n << " m " << term.m;
        }
      }
  }
}

TEST(FigureRemove, PistonAndTiltOfAPlaneLeaveZeros) {
  const int nx = 23, ny = 19;
  std::vector<float> plane(nx * ny);
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c)
      plane[r * nx + c] = 3.125f + 0.5f * c - 0.25f * r;
  plane[0] = 0.0f;  // a no-data value, left untouched
  Figure_aperture ap{};
  ap.has_nodata = 1;
  ap.nodata = 0.0f;
  ASSERT_EQ(Figure_find_aperture(plane.data(), nx, ny, 0, &ap), FIGURE_OK);
  EXPECT_EQ(ap.valid, nx * ny - 1);
  const int terms[] = {1, 2, 3};
  double c[3];
  ASSERT_EQ(Figure_fit(plane.data(), nx, ny, &ap, FIGURE_NOLL, FIGURE_RMS,
                       terms, 3, c),
            FIGURE_OK);
  ASSERT_EQ(Figure_remove(plane.data(), nx, ny, &ap, FIGURE_NOLL, FIGURE_RMS,
                          terms, 3, c),
            FIGURE_OK);
  EXPECT_EQ(plane[0], 0.0f);
  for (int i = 1; i < nx * ny; ++i) EXPECT_NEAR(plane[i], 0.0f, 1e-12) << i;
  // Measured without the no-data value, the residual's zeros count.
  Figure_stats stats;
  ap.has_nodata = 0;
  plane[0] = NaN;
  ASSERT_EQ(Figure_statistics(plane.data(), nx, ny, &ap, &stats), FIGURE_OK);
  EXPECT_EQ(stats.valid, nx * ny - 1);
  EXPECT_LT(stats.rms, 1e-12);
  EXPECT_LT(stats.pv, 1e-12);
}

TEST(FigureAperture, DefaultsToTheCentroidAndTheFarthestValue) {
  // Valid values at (c, r) = (1, 1), (4, 1), (1, 3): centroid (2, 5/3); the
  // farthest is (4, 1), at sqrt(4 + 4/9).
  const int nx = 6, ny = 4;
  std::vector<float> map(nx * ny, 0.0f);
  map[1 * nx + 1] = 1;
  map[1 * nx + 4] = 2;
  map[3 * nx + 1] = 3;
  map[2 * nx + 5] = NaN;
  Figure_aperture ap{};
  ap.has_nodata = 1;
  ap.nodata = 0.0f;
  ASSERT_EQ(Figure_find_aperture(map.data(), nx, ny, 0, &ap), FIGURE_OK);
  EXPECT_DOUBLE_EQ(ap.center_x, 2.0);
  EXPECT_DOUBLE_EQ(ap.center_y, 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(ap.radius, std::sqrt(4.0 + 4.0 / 9.0));
  EXPECT_EQ(ap.valid, 3);  // the farthest value itself is inside
  // A given centre, and an obscuration that leaves out the nearest value.
  ap.center_x = 1;
  ap.center_y = 1;
  ap.obscuration = 0.5;
  ASSERT_EQ(Figure_find_aperture(map.data(), nx, ny, FIGURE_CENTER_GIVEN, &ap),
            FIGURE_OK);
  EXPECT_DOUBLE_EQ(ap.radius, 3.0);
  EXPECT_EQ(ap.valid, 2);
  // A single value: radius 1, and piston fits it.
  ap.obscuration = 0;
  std::vector<float> one(nx * ny, 0.0f);
  one[7] = 2.5f;
  ASSERT_EQ(Figure_find_aperture(one.data(), nx, ny, 0, &ap), FIGURE_OK);
  EXPECT_EQ(ap.radius, 1.0);
  const int piston = 1;
  double c;
  ASSERT_EQ(Figure_fit(one.data(), nx, ny, &ap, FIGURE_NOLL, FIGURE_RMS,
                       &piston, 1, &c),
            FIGURE_OK);
  EXPECT_EQ(c, 2.5);
}

TEST(FigureFit, SaysWhyAFitCannotBeMade) {
  const int nx = 8, ny = 8;
  std::vector<float> map(nx * ny, 1.0f);
  Figure_aperture ap{};
  ap.center_x = 3.5;
  ap.center_y = 3.5;
  ap.radius = 5;
  const int tilt[] = {1, 2, 3};
  const int twice[] = {1, 4, 1};
  const int fringe_38[] = {38};
  double c[3];
  struct Case {
    const char *what;
    std::vector<float> values;
    int nx, ny;
    Figure_aperture ap;
    int ordering;
    const int *terms;
    int count;
    int want;
  };
  Figure_aperture bad_radius = ap;
  bad_radius.radius = -1;
  Figure_aperture bad_obscuration = ap;
  bad_obscuration.obscuration = 1;
  Figure_aperture nan_centre = ap;
  nan_centre.center_x = NaN;
  Figure_aperture nodata_one = ap;
  nodata_one.has_nodata = 1;
  nodata_one.nodata = 1.0f;
  std::vector<float> two(map.size(), NaN);
  two[9] = 1;
  two[10] = 2;
  const Case cases[] = {
      {"all values no data", map, nx, ny, nodata_one, FIGURE_NOLL, tilt, 3,
       FIGURE_NO_VALID},
      {"two values, three terms", two, nx, ny, ap, FIGURE_NOLL, tilt, 3,
       FIGURE_TOO_FEW},
      // Tilt y on a single row is zero throughout.
      {"one row", std::vector<float>(nx, 1.0f), nx, 1, ap, FIGURE_NOLL, tilt, 3,
       FIGURE_SINGULAR},
      {"a term twice", map, nx, ny, ap, FIGURE_NOLL, twice, 3,
       FIGURE_BAD_ARGUMENT},
      {"Fringe Z38", map, nx, ny, ap, FIGURE_FRINGE, fringe_38, 1,
       FIGURE_BAD_ARGUMENT},
      {"no terms", map, nx, ny, ap, FIGURE_NOLL, tilt, 0, FIGURE_BAD_ARGUMENT},
      {"negative radius", map, nx, ny, bad_radius, FIGURE_NOLL, tilt, 3,
       FIGURE_BAD_ARGUMENT},
      {"obscuration 1", map, nx, ny, bad_obscuration, FIGURE_NOLL, tilt, 3,
       FIGURE_BAD_ARGUMENT},
      {"NaN centre", map, nx, ny, nan_centre, FIGURE_NOLL, tilt, 3,
       FIGURE_BAD_ARGUMENT},
      {"no rows", map, nx, 0, ap, FIGURE_NOLL, tilt, 3, FIGURE_BAD_ARGUMENT},
      {"unknown ordering", map, nx, ny, ap, 7, tilt, 3, FIGURE_BAD_ARGUMENT},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Figure_fit(k.values.data(), k.nx, k.ny, &k.ap, k.ordering,
                         FIGURE_RMS, k.terms, k.count, c),
              k.want);
  }
  // A ring of one radius: power is piston there.
  std::vector<float> ring(nx * ny, NaN);
  for (int i : {3 * nx + 1, 3 * nx + 5, 1 * nx + 3, 5 * nx + 3}) ring[i] = 1.0f;
  Figure_aperture centred = ap;
  centred.center_x = 3;
  centred.center_y = 3;
  const int piston_power[] = {1, 4};
  EXPECT_EQ(Figure_fit(ring.data(), nx, ny, &centred, FIGURE_NOLL, FIGURE_RMS,
                       piston_power, 2, c),
            FIGURE_SINGULAR);
  EXPECT_STREQ(Figure_message(FIGURE_SINGULAR),
               "the terms cannot be told apart over the aperture "
               "(singular fit)");
  EXPECT_STREQ(Figure_message(99), "unknown failure");
  Figure_stats stats;
  EXPECT_EQ(Figure_statistics(map.data(), nx, ny, &nodata_one, &stats),
            FIGURE_NO_VALID);
  EXPECT_EQ(Figure_find_aperture(map.data(), nx, ny, 0, &nodata_one),
            FIGURE_NO_VALID);
  double exact;
  EXPECT_EQ(Figure_strehl(map.data(), nx, ny, &ap, 0.0, 0, &exact, nullptr),
            FIGURE_BAD_ARGUMENT);
  // A phase beyond double's range would give a NaN ratio: on FLT_MAX, a
  // wavelength of 1e-290 is too small and 1e-200 is not.
  const std::vector<float> big(map.size(), FLT_MAX);
  EXPECT_EQ(Figure_strehl(big.data(), nx, ny, &ap, 1e-290, 0, &exact, nullptr),
            FIGURE_BAD_ARGUMENT);
  EXPECT_EQ(Figure_strehl(big.data(), nx, ny, &ap, 1e-200, 0, &exact, nullptr),
            FIGURE_OK);
  // From a given centre this far off every distance overflows: no radius
  // comes of them, and no value lies in any aperture about it.
  Figure_aperture far = ap;
  far.center_x = 1e300;
  EXPECT_EQ(Figure_find_aperture(map.data(), nx, ny, FIGURE_CENTER_GIVEN, &far),
            FIGURE_NO_VALID);
  far.radius = 1e300;
  EXPECT_EQ(Figure_statistics(map.data(), nx, ny, &far, &stats),
            FIGURE_NO_VALID);
}

TEST(FigureStrehl, AgreesWithItsClosedForms) {
  const int nx = 20, ny = 20;
  Figure_aperture ap{};
  ap.center_x = 9.5;
  ap.center_y = 9.5;
  ap.radius = 10;
  double exact, marechal;
  // A flat map, anywhere above zero: Strehl 1 both ways.
  std::vector<float> flat(nx * ny, 0.125f);
  ASSERT_EQ(
      Figure_strehl(flat.data(), nx, ny, &ap, 0.6328, 0, &exact, &marechal),
      FIGURE_OK);
  EXPECT_NEAR(exact, 1.0, 1e-14);
  EXPECT_EQ(marechal, 1.0);
  // Two values a and b, half each: |(e^ia + e^ib) / 2|^2 = cos^2((a - b)/2)
  // for the phases of W = 2 v, and the standard deviation of W is |a - b|.
  std::vector<float> two(nx * ny);
  for (int i = 0; i < nx * ny; ++i) two[i] = (i / nx) % 2 ? 0.01f : -0.02f;
  const double lambda = 0.5;
  const double a = 2 * PI * 2 * static_cast<double>(0.01f) / lambda;
  const double b = 2 * PI * 2 * static_cast<double>(-0.02f) / lambda;
  ASSERT_EQ(
      Figure_strehl(two.data(), nx, ny, &ap, lambda, 0, &exact, &marechal),
      FIGURE_OK);
  const double half = std::cos((a - b) / 2);
  EXPECT_NEAR(exact, half * half, 1e-14);
  const double s = (a - b) / 2;
  EXPECT_NEAR(marechal, std::exp(-s * s), 1e-14);
  // As a wavefront the phases halve.
  ASSERT_EQ(Figure_strehl(two.data(), nx, ny, &ap, lambda, 1, &exact, nullptr),
            FIGURE_OK);
  EXPECT_NEAR(exact, std::pow(std::cos((a - b) / 4), 2), 1e-14);
  // A smooth aberration with sigma_W up to lambda / 20: the two forms
  // within 1 %.
  for (double sigma : {0.01, 0.03, 0.05}) {
    Map map = surface_map(35, 35, 17, 17, 0, 0.0f);
    Figure_aperture disk{};
    disk.center_x = 17;
    disk.center_y = 17;
    disk.radius = 16;
    Figure_stats stats;
    ASSERT_EQ(Figure_statistics(map.values.data(), 35, 35, &disk, &stats),
              FIGURE_OK);
    // sigma_W = 2 std / lambda' with lambda' chosen to give sigma.
    const double wavelength = 2 * stats.std / sigma;
    ASSERT_EQ(Figure_strehl(map.values.data(), 35, 35, &disk, wavelength, 0,
                            &exact, &marechal),
              FIGURE_OK);
    EXPECT_NEAR(marechal, std::exp(-std::pow(2 * PI * sigma, 2)), 1e-12);
    EXPECT_NEAR(exact / marechal, 1.0, 0.01) << "sigma " << sigma;
  }
}

TEST(FigurePvr, IsThePvOfAFringeSurfaceAndGrowsWithWhatItLeaves) {
  // SURFACE lies in Fringe Z1 to Z36: nothing is left, PVr = PV.
  Map map = surface_map(35, 35, 17, 17, 0, 0.0f);
  Figure_aperture ap{};
  ap.center_x = 17;
  ap.center_y = 17;
  ap.radius = 16;
  double pvr;
  Figure_stats stats;
  ASSERT_EQ(Figure_pvr(map.values.data(), 35, 35, &ap, &pvr), FIGURE_OK);
  ASSERT_EQ(Figure_statistics(map.values.data(), 35, 35, &ap, &stats),
            FIGURE_OK);
  EXPECT_NEAR(pvr, stats.pv, 1e-9 * stats.pv);
  // Z37 (12, 0) is outside the fit: what it leaves counts three times.
  Figure_aperture out = ap;
  std::vector<double> rho, theta;
  for (int r = 0; r < 35; ++r)
    for (int c = 0; c < 35; ++c) {
      const double x = (c - 17) / 16.0, y = (r - 17) / 16.0;
      rho.push_back(std::sqrt(x * x + y * y));
      theta.push_back(std::atan2(y, x));
    }
  std::vector<double> z37(rho.size());
  Zernike(FIGURE_FRINGE, FIGURE_PEAK, 37, rho.data(), theta.data(), z37.data(),
          rho.size());
  std::vector<float> with(map.values);
  for (std::size_t i = 0; i < with.size(); ++i)
    if (rho[i] <= 1) with[i] += static_cast<float>(0.1 * z37[i]);
  double more;
  ASSERT_EQ(Figure_pvr(with.data(), 35, 35, &out, &more), FIGURE_OK);
  EXPECT_GT(more, pvr);
}

TEST(FigureFit, GivesTheSameBitsOnEveryProcessor) {
  // 36 Noll terms of a seeded map over an annulus, their bits hashed: the
  // order of every sum is fixed, so every build of every processor agrees.
  const int nx = 64, ny = 64;
  std::vector<float> map(nx * ny);
  std::uint32_t state = 12345;
  for (float &v : map) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  Figure_aperture ap{};
  ap.center_x = 31.25;
  ap.center_y = 32.5;
  ap.radius = 30;
  ap.obscuration = 0.2;
  std::vector<int> terms(36);
  for (int k = 0; k < 36; ++k) terms[k] = k + 1;
  double c[36];
  ASSERT_EQ(Figure_fit(map.data(), nx, ny, &ap, FIGURE_NOLL, FIGURE_RMS,
                       terms.data(), 36, c),
            FIGURE_OK);
  std::uint64_t hash = 14695981039346656037u;
  for (double x : c) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int k = 0; k < 8; ++k) {
      hash ^= (bits >> (8 * k)) & 0xFF;
      hash *= 1099511628211u;
    }
  }
  EXPECT_EQ(hash, 0x0b67d2445e3f6436u) << std::hex << hash;
}

}  // namespace
