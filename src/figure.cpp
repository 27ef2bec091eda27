#include "figure.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Eigen's plain objects and its products reserve their memory themselves,
// and when malloc fails they end in operator new: a C++ runtime this
// library does not link, and a failure it could not return. So Eigen works
// here on Maps of memory this file allocates and checks, through
// expressions that evaluate coefficient by coefficient (blocks, dot
// products, swaps), in scalar code whose order of operations is the same on
// every processor.
#define EIGEN_NO_DEBUG
#define EIGEN_DONT_VECTORIZE
#define EIGEN_MPL2_ONLY
#include <Eigen/Core>

static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double");

namespace {

using Matrix = Eigen::Map<
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>>;
using Vector = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, 1>>;

// Points whose term values are held at once while the normal equations are
// accumulated.
constexpr std::size_t BLOCK = 256;

constexpr double PI = 3.141592653589793238462643383279502884;

// Below this pivot of the equilibrated normal matrix (whose diagonal is 1)
// a term is taken for a combination of the others.
constexpr double SINGULAR_PIVOT = 1e-12;

// Owns one malloc'd array; null when it could not be had.
template <typename T>
struct Buffer {
  T *data = nullptr;
  Buffer() = default;
  explicit Buffer(std::size_t count) { take(count); }
  // Holds count elements in place of any it held: false when they could not
  // be had.
  bool take(std::size_t count) {
    std::free(data);
    data = nullptr;
    if (count == 0) count = 1;
    if (count <= SIZE_MAX / sizeof(T))
      data = static_cast<T *>(std::malloc(count * sizeof(T)));
    return data != nullptr;
  }
  ~Buffer() { std::free(data); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  T &operator[](std::size_t k) const { return data[k]; }
};

bool is_term(int n, int m) {
  return n >= 0 && m >= -n && m <= n && ((n - m) & 1) == 0;
}

int abs_int(int m) { return m < 0 ? -m : m; }

// Fringe Z1 to Z37.
constexpr int FRINGE[37][2] = {
    {0, 0},  {1, 1},  {1, -1}, {2, 0},  {2, 2},  {2, -2}, {3, 1},  {3, -1},
    {4, 0},  {3, 3},  {3, -3}, {4, 2},  {4, -2}, {5, 1},  {5, -1}, {6, 0},
    {4, 4},  {4, -4}, {5, 3},  {5, -3}, {6, 2},  {6, -2}, {7, 1},  {7, -1},
    {8, 0},  {5, 5},  {5, -5}, {6, 4},  {6, -4}, {7, 3},  {7, -3}, {8, 2},
    {8, -2}, {9, 1},  {9, -1}, {10, 0}, {12, 0}};

// The largest n with n (n + 1) / 2 < j, for j >= 1: Noll's row of j.
int noll_row(std::int64_t j) {
  std::int64_t n = static_cast<std::int64_t>(
      (std::sqrt(8.0 * static_cast<double>(j) - 7.0) - 1.0) / 2.0);
  while (n > 0 && n * (n + 1) / 2 >= j) --n;
  while ((n + 1) * (n + 2) / 2 < j) ++n;
  return static_cast<int>(n);
}

// ANSI's row of j >= 0: the n with n (n + 1) / 2 <= j < (n + 1) (n + 2) / 2.
int ansi_row(std::int64_t j) {
  std::int64_t n = static_cast<std::int64_t>(
      (std::sqrt(8.0 * static_cast<double>(j) + 1.0) - 1.0) / 2.0);
  while (n > 0 && n * (n + 1) / 2 > j) --n;
  while ((n + 1) * (n + 2) / 2 <= j) ++n;
  return static_cast<int>(n);
}

bool term_of(int ordering, int index, int *n, int *m) {
  switch (ordering) {
    case FIGURE_NOLL: {
      if (index < 1) return false;
      const int row = noll_row(index);
      const std::int64_t p =
          index - static_cast<std::int64_t>(row) * (row + 1) / 2 - 1;
      const int am =
          static_cast<int>(row % 2 == 0 ? 2 * ((p + 1) / 2) : 2 * (p / 2) + 1);
      *n = row;
      *m = am == 0 || index % 2 == 0 ? am : -am;
      return true;
    }
    case FIGURE_ANSI: {
      if (index < 0 || index == INT_MAX) return false;
      const int row = ansi_row(index);
      *n = row;
      *m = static_cast<int>(2 * static_cast<std::int64_t>(index) -
                            static_cast<std::int64_t>(row) * (row + 2));
      return true;
    }
    case FIGURE_FRINGE:
      if (index < 1 || index > 37) return false;
      *n = FRINGE[index - 1][0];
      *m = FRINGE[index - 1][1];
      return true;
    default:
      return false;
  }
}

bool index_of(int ordering, int n, int m, int *index) {
  if (!is_term(n, m)) return false;
  std::int64_t j;
  switch (ordering) {
    case FIGURE_NOLL: {
      const std::int64_t base = static_cast<std::int64_t>(n) * (n + 1) / 2;
      const int am = abs_int(m);
      // Row n's slots of |m| are the p = |m| - 1 and |m| (0 alone for
      // m = 0), j = base + p + 1; the even j is the cosine term.
      if (am == 0) {
        j = base + 1;
      } else {
        j = base + am;
        if ((j % 2 == 0) != (m > 0)) ++j;
      }
      break;
    }
    case FIGURE_ANSI:
      j = (static_cast<std::int64_t>(n) * (n + 2) + m) / 2;
      if (j >= INT_MAX) return false;
      break;
    case FIGURE_FRINGE:
      for (int k = 0; k < 37; ++k)
        if (FRINGE[k][0] == n && FRINGE[k][1] == m) {
          *index = k + 1;
          return true;
        }
      return false;
    default:
      return false;
  }
  if (j > INT_MAX) return false;
  *index = static_cast<int>(j);
  return true;
}

double normalization_of(int normalization, int n, int m) {
  if (normalization == FIGURE_PEAK) return 1.0;
  return std::sqrt(m == 0 ? n + 1.0 : 2.0 * (n + 1.0));
}

bool known(int ordering, int normalization) {
  return (ordering == FIGURE_NOLL || ordering == FIGURE_ANSI ||
          ordering == FIGURE_FRINGE) &&
         (normalization == FIGURE_RMS || normalization == FIGURE_PEAK);
}

// R_n^m(rho) = rho^m P_k^(0,m)(2 rho^2 - 1), k = (n - m) / 2, m >= 0: the
// Jacobi polynomial's three-term recurrence in k, each step
//   P_k = (a_k x - b_k) P_{k-1} - c_k P_{k-2},
// stable on [-1, 1], where x lies for rho in [0, 1].
struct Step {
  double a, b, c;
};

Step jacobi_step(int k, int m) {
  const double kk = k, mm = m;
  const double s = 2.0 * kk + mm;
  const double d = 2.0 * kk * (kk + mm) * (s - 2.0);
  return {(s - 1.0) * s * (s - 2.0) / d, (s - 1.0) * mm * mm / d,
          2.0 * (kk - 1.0) * (kk + mm - 1.0) * s / d};
}

double jacobi(int k, int m, double x) {
  double before = 1.0;
  if (k == 0) return before;
  double p = ((m + 2.0) * x - m) / 2.0;
  for (int step = 2; step <= k; ++step) {
    const Step t = jacobi_step(step, m);
    const double next = (t.a * x - t.b) * p - t.c * before;
    before = p;
    p = next;
  }
  return p;
}

double power(double x, int m) {
  double p = 1.0;
  for (int k = 0; k < m; ++k) p *= x;
  return p;
}

// The terms of one call and what evaluating all of them at a point needs:
// each term's (n, m) and factor, and for every |m| in use its polynomial
// values P_0 .. P_kmax, laid out one |m| after another.
struct Plan {
  int count = 0;
  int max_m = 0;
  int *n = nullptr;
  int *m = nullptr;
  double *factor = nullptr;
  // Per |m| = 0 .. max_m: the highest k in use (-1: none), the offset of
  // its P values in p, and its recurrence steps at the same offsets.
  int *kmax = nullptr;
  std::size_t *offset = nullptr;
  Step *steps = nullptr;
  // Scratch for one point: P values, and Re, Im of (x + i y)^|m|.
  double *p = nullptr;
  double *re = nullptr;
  double *im = nullptr;
};

// Owns a Plan's arrays.
struct Plan_memory {
  Buffer<int> ints;
  Buffer<double> factors;
  Buffer<int> kmax;
  Buffer<std::size_t> offsets;
  Buffer<double> powers;
  Buffer<Step> steps;
  Buffer<double> values;
  // Takes the arrays for count terms, |m| up to max_m and p_count P values:
  // false when they could not all be had.
  bool take(int count, int max_m, std::size_t p_count) {
    const std::size_t terms = static_cast<std::size_t>(count);
    const std::size_t sides = static_cast<std::size_t>(max_m) + 1;
    return ints.take(2 * terms) && factors.take(terms) && kmax.take(sides) &&
           offsets.take(sides) && powers.take(2 * sides) &&
           steps.take(p_count) && values.take(p_count);
  }
};

// Checks the terms and works out the largest |m| among them: FIGURE_OK, or
// FIGURE_BAD_ARGUMENT.
int largest_m(int ordering, int normalization, const int *indices, int count,
              int *max_m) {
  if (!known(ordering, normalization) || indices == nullptr || count < 1)
    return FIGURE_BAD_ARGUMENT;
  *max_m = 0;
  for (int k = 0; k < count; ++k) {
    int n = 0, m = 0;
    if (!term_of(ordering, indices[k], &n, &m)) return FIGURE_BAD_ARGUMENT;
    if (abs_int(m) > *max_m) *max_m = abs_int(m);
  }
  return FIGURE_OK;
}

// Fills plan over memory; the terms are known to be valid. FIGURE_OK, or
// FIGURE_BAD_ARGUMENT for a term given twice.
int make_plan(int ordering, int normalization, const int *indices, int count,
              int max_m, Plan_memory &memory, Plan *plan) {
  plan->count = count;
  plan->max_m = max_m;
  plan->n = memory.ints.data;
  plan->m = memory.ints.data + count;
  plan->factor = memory.factors.data;
  plan->kmax = memory.kmax.data;
  plan->offset = memory.offsets.data;
  plan->re = memory.powers.data;
  plan->im = memory.powers.data + max_m + 1;
  plan->steps = memory.steps.data;
  plan->p = memory.values.data;
  for (int a = 0; a <= max_m; ++a) plan->kmax[a] = -1;
  for (int k = 0; k < count; ++k) {
    int n = 0, m = 0;
    term_of(ordering, indices[k], &n, &m);
    plan->n[k] = n;
    plan->m[k] = m;
    plan->factor[k] = normalization_of(normalization, n, m);
    const int a = abs_int(m);
    if ((n - a) / 2 > plan->kmax[a]) plan->kmax[a] = (n - a) / 2;
  }
  // A repeated term makes the fit singular for a reason the caller can
  // fix: say so as a bad argument.
  for (int k = 0; k < count; ++k)
    for (int l = 0; l < k; ++l)
      if (plan->n[k] == plan->n[l] && plan->m[k] == plan->m[l])
        return FIGURE_BAD_ARGUMENT;
  std::size_t offset = 0;
  for (int a = 0; a <= max_m; ++a) {
    plan->offset[a] = offset;
    for (int k = 2; k <= plan->kmax[a]; ++k)
      plan->steps[offset + k] = jacobi_step(k, a);
    offset += static_cast<std::size_t>(plan->kmax[a] + 1);
  }
  return FIGURE_OK;
}

// The number of P values a plan holds: the sum over |m| of kmax + 1.
std::size_t p_count(int ordering, const int *indices, int count, int max_m,
                    Buffer<int> &kmax) {
  for (int a = 0; a <= max_m; ++a) kmax[a] = -1;
  for (int k = 0; k < count; ++k) {
    int n = 0, m = 0;
    term_of(ordering, indices[k], &n, &m);
    const int a = abs_int(m);
    if ((n - a) / 2 > kmax[a]) kmax[a] = (n - a) / 2;
  }
  std::size_t total = 0;
  for (int a = 0; a <= max_m; ++a)
    total += static_cast<std::size_t>(kmax[a] + 1);
  return total;
}

// Checks the terms of one call, takes the memory their plan needs and makes
// the plan over it: FIGURE_OK, FIGURE_BAD_ARGUMENT or FIGURE_NO_MEMORY.
int plan_terms(int ordering, int normalization, const int *indices, int count,
               Plan_memory &memory, Plan *plan) {
  int max_m;
  const int status = largest_m(ordering, normalization, indices, count, &max_m);
  if (status != FIGURE_OK) return status;
  Buffer<int> kmax(static_cast<std::size_t>(max_m) + 1);
  if (kmax.data == nullptr ||
      !memory.take(count, max_m,
                   p_count(ordering, indices, count, max_m, kmax)))
    return FIGURE_NO_MEMORY;
  return make_plan(ordering, normalization, indices, count, max_m, memory,
                   plan);
}

// Every term of plan at the point (x, y), into out[0 .. count - 1].
void evaluate(const Plan &plan, double x, double y, double *out) {
  const double r2 = x * x + y * y;
  const double t = 2.0 * r2 - 1.0;
  double re = 1.0, im = 0.0;
  for (int a = 0; a <= plan.max_m; ++a) {
    plan.re[a] = re;
    plan.im[a] = im;
    const double next_re = re * x - im * y;
    im = re * y + im * x;
    re = next_re;
    const int kmax = plan.kmax[a];
    if (kmax < 0) continue;
    double *p = plan.p + plan.offset[a];
    const Step *steps = plan.steps + plan.offset[a];
    p[0] = 1.0;
    if (kmax >= 1) p[1] = ((a + 2.0) * t - a) / 2.0;
    for (int k = 2; k <= kmax; ++k)
      p[k] = (steps[k].a * t - steps[k].b) * p[k - 1] - steps[k].c * p[k - 2];
  }
  for (int k = 0; k < plan.count; ++k) {
    const int m = plan.m[k];
    const int a = abs_int(m);
    const double angular = m >= 0 ? plan.re[a] : plan.im[a];
    out[k] =
        plan.factor[k] * plan.p[plan.offset[a] + (plan.n[k] - a) / 2] * angular;
  }
}

bool sides_ok(const float *values, int nx, int ny) {
  return values != nullptr && nx >= 1 && ny >= 1 &&
         static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) <=
             SIZE_MAX / sizeof(float);
}

bool aperture_ok(const Figure_aperture *ap) {
  return ap != nullptr && std::isfinite(ap->center_x) &&
         std::isfinite(ap->center_y) && std::isfinite(ap->radius) &&
         ap->radius > 0.0 && ap->obscuration >= 0.0 && ap->obscuration < 1.0;
}

bool valid(float v, const Figure_aperture &ap) {
  return std::isfinite(v) && !(ap.has_nodata && v == ap.nodata);
}

// Calls visit(index, x, y, value) for each value in the aperture, in row
// order, with x, y the point's coordinates in units of the radius.
template <typename Visit>
void for_each_point(const float *values, int nx, int ny,
                    const Figure_aperture &ap, Visit &&visit) {
  for (int r = 0; r < ny; ++r) {
    const double dy = r - ap.center_y;
    const std::size_t row = static_cast<std::size_t>(r) * nx;
    for (int c = 0; c < nx; ++c) {
      const float v = values[row + c];
      if (!valid(v, ap)) continue;
      const double dx = c - ap.center_x;
      const double rho = std::sqrt(dx * dx + dy * dy) / ap.radius;
      if (rho > 1.0 || rho < ap.obscuration) continue;
      visit(row + c, dx / ap.radius, dy / ap.radius, static_cast<double>(v));
    }
  }
}

// Solves the t x t normal equations g c = b, g symmetric positive
// semi-definite and full (both triangles), in place: g is scaled to a unit
// diagonal, then factored by Cholesky with the largest remaining pivot
// first. FIGURE_SINGULAR when a pivot falls below SINGULAR_PIVOT or a term
// is zero over every point. c gets the solution; work holds 2 t doubles,
// order t ints.
int solve(double *g, double *b, int t, double *c, double *work, int *order) {
  Matrix a(g, t, t);
  Vector rhs(b, t);
  Vector scale(work, t);
  Vector left(work + t, t);  // remaining diagonal
  for (int j = 0; j < t; ++j) {
    if (!(a(j, j) > 0.0)) return FIGURE_SINGULAR;
    scale(j) = 1.0 / std::sqrt(a(j, j));
  }
  for (int j = 0; j < t; ++j) {
    for (int i = 0; i < t; ++i) a(i, j) *= scale(i) * scale(j);
    rhs(j) *= scale(j);
    left(j) = a(j, j);
    order[j] = j;
  }
  for (int k = 0; k < t; ++k) {
    int p = k;
    for (int i = k + 1; i < t; ++i)
      if (left(i) > left(p)) p = i;
    if (!(left(p) > SINGULAR_PIVOT)) return FIGURE_SINGULAR;
    if (p != k) {
      a.row(k).swap(a.row(p));
      a.col(k).swap(a.col(p));
      std::swap(left(k), left(p));
      std::swap(rhs(k), rhs(p));
      std::swap(scale(k), scale(p));
      std::swap(order[k], order[p]);
    }
    const double pivot = std::sqrt(left(k));
    a(k, k) = pivot;
    for (int i = k + 1; i < t; ++i) {
      double v = a(i, k);
      if (k > 0) v -= a.row(i).head(k).dot(a.row(k).head(k));
      v /= pivot;
      a(i, k) = v;
      left(i) -= v * v;
    }
  }
  // L y = rhs, then L' x = y, in place in rhs.
  for (int i = 0; i < t; ++i) {
    double v = rhs(i);
    if (i > 0) v -= a.row(i).head(i).dot(rhs.head(i));
    rhs(i) = v / a(i, i);
  }
  for (int i = t - 1; i >= 0; --i) {
    double v = rhs(i);
    if (i < t - 1) v -= a.col(i).tail(t - 1 - i).dot(rhs.tail(t - 1 - i));
    rhs(i) = v / a(i, i);
  }
  for (int k = 0; k < t; ++k) c[order[k]] = rhs(k) * scale(k);
  return FIGURE_OK;
}

// G += r' r and b += r' v for one point's term values r, the lower
// triangle of G (row j holds G[j][0 .. j]).
void add_one(const double *__restrict r, double v, std::size_t t,
             double *__restrict g, double *__restrict b) {
  for (std::size_t j = 0; j < t; ++j) {
    const double rj = r[j];
    double *__restrict gj = g + j * t;
    for (std::size_t k = 0; k <= j; ++k) gj[k] += rj * r[k];
    b[j] += rj * v;
  }
}

// The same for four points in turn, r holding their rows one after another.
void add_four(const double *__restrict r, const double *__restrict v,
              std::size_t t, double *__restrict g, double *__restrict b) {
  const double *__restrict r0 = r;
  const double *__restrict r1 = r + t;
  const double *__restrict r2 = r + 2 * t;
  const double *__restrict r3 = r + 3 * t;
  for (std::size_t j = 0; j < t; ++j) {
    const double a0 = r0[j], a1 = r1[j], a2 = r2[j], a3 = r3[j];
    double *__restrict gj = g + j * t;
    for (std::size_t k = 0; k <= j; ++k)
      gj[k] = (((gj[k] + a0 * r0[k]) + a1 * r1[k]) + a2 * r2[k]) + a3 * r3[k];
    b[j] = (((b[j] + a0 * v[0]) + a1 * v[1]) + a2 * v[2]) + a3 * v[3];
  }
}

// The least-squares fit behind Figure_fit and Figure_pvr.
int fit(const float *values, int nx, int ny, const Figure_aperture *ap,
        int ordering, int normalization, const int *indices, int count,
        double *coefficients) {
  if (!sides_ok(values, nx, ny) || !aperture_ok(ap) || coefficients == nullptr)
    return FIGURE_BAD_ARGUMENT;
  Plan_memory memory;
  Plan plan;
  const int status =
      plan_terms(ordering, normalization, indices, count, memory, &plan);
  if (status != FIGURE_OK) return status;
  const std::size_t t = static_cast<std::size_t>(count);
  if (t > SIZE_MAX / sizeof(double) / t) return FIGURE_NO_MEMORY;
  Buffer<double> g(t * t);
  Buffer<double> b(t);
  Buffer<double> block(BLOCK * t);
  Buffer<double> block_values(BLOCK);
  Buffer<double> work(2 * t);
  Buffer<int> order(t);
  if (!g.data || !b.data || !block.data || !block_values.data || !work.data ||
      !order.data)
    return FIGURE_NO_MEMORY;

  std::memset(g.data, 0, t * t * sizeof(double));
  std::memset(b.data, 0, t * sizeof(double));
  std::size_t held = 0;
  long long points = 0;
  // G += B' B and b += B' v over the block, the lower triangle, each sum
  // in point order. Four points at a time, each element of G taking their
  // products one after another as a single point would: the same bits,
  // with G read and written a quarter as often.
  auto accumulate = [&]() {
    std::size_t p = 0;
    for (; p + 4 <= held; p += 4)
      add_four(block.data + p * t, block_values.data + p, t, g.data, b.data);
    for (; p < held; ++p)
      add_one(block.data + p * t, block_values[p], t, g.data, b.data);
    held = 0;
  };
  for_each_point(values, nx, ny, *ap,
                 [&](std::size_t, double x, double y, double v) {
                   evaluate(plan, x, y, block.data + held * t);
                   block_values[held] = v;
                   ++points;
                   if (++held == BLOCK) accumulate();
                 });
  accumulate();
  if (points == 0) return FIGURE_NO_VALID;
  if (points < count) return FIGURE_TOO_FEW;
  for (std::size_t j = 0; j < t; ++j)
    for (std::size_t k = 0; k < j; ++k) g[k * t + j] = g[j * t + k];
  return solve(g.data, b.data, count, coefficients, work.data, order.data);
}

}  // namespace

extern "C" {

const char *Figure_message(int code) {
  switch (code) {
    case FIGURE_OK:
      return "no failure";
    case FIGURE_NO_VALID:
      return "no valid value in the aperture";
    case FIGURE_TOO_FEW:
      return "fewer values in the aperture than terms";
    case FIGURE_SINGULAR:
      return "the terms cannot be told apart over the aperture (singular fit)";
    case FIGURE_BAD_ARGUMENT:
      return "bad argument";
    case FIGURE_NO_MEMORY:
      return "out of memory";
    default:
      return "unknown failure";
  }
}

int Zernike_first_index(int ordering) {
  switch (ordering) {
    case FIGURE_NOLL:
    case FIGURE_FRINGE:
      return 1;
    case FIGURE_ANSI:
      return 0;
    default:
      return -1;
  }
}

int Zernike_count(int ordering) {
  switch (ordering) {
    case FIGURE_NOLL:
    case FIGURE_ANSI:
      return INT_MAX;
    case FIGURE_FRINGE:
      return 37;
    default:
      return 0;
  }
}

int Zernike_term(int ordering, int index, int *n, int *m) {
  if (n == nullptr || m == nullptr) return FIGURE_BAD_ARGUMENT;
  return term_of(ordering, index, n, m) ? FIGURE_OK : FIGURE_BAD_ARGUMENT;
}

int Zernike_index(int ordering, int n, int m, int *index) {
  if (index == nullptr) return FIGURE_BAD_ARGUMENT;
  return index_of(ordering, n, m, index) ? FIGURE_OK : FIGURE_BAD_ARGUMENT;
}

int Zernike_name(int n, int m, char *name, size_t size) {
  if (name == nullptr || !is_term(n, m)) return FIGURE_BAD_ARGUMENT;
  static const char *const FOILS[] = {
      "trefoil",  "tetrafoil", "pentafoil", "hexafoil",    "heptafoil",
      "octafoil", "enneafoil", "decafoil",  "hendecafoil", "dodecafoil"};
  static const char *const ORDERS[] = {
      "",        "secondary ", "tertiary ", "quaternary ", "quinary ",
      "senary ", "septenary ", "octonary ", "nonary ",     "denary "};
  const int a = abs_int(m);
  char family[32];
  int order;  // 0: primary
  if (a == 0 && n == 0) {
    std::snprintf(family, sizeof family, "piston");
    order = 0;
  } else if (a == 0 && n == 2) {
    std::snprintf(family, sizeof family, "power");
    order = 0;
  } else if (a == 0) {
    std::snprintf(family, sizeof family, "spherical");
    order = (n - 4) / 2;
  } else {
    if (a == 1 && n == 1)
      std::snprintf(family, sizeof family, "tilt");
    else if (a == 1)
      std::snprintf(family, sizeof family, "coma");
    else if (a == 2)
      std::snprintf(family, sizeof family, "astigmatism");
    else if (a - 3 < 10)
      std::snprintf(family, sizeof family, "%s", FOILS[a - 3]);
    else
      std::snprintf(family, sizeof family, "%d-foil", a);
    order = a == 1 && n > 1 ? (n - 3) / 2 : (n - a) / 2;
  }
  char prefix[32];
  if (order < 10)
    std::snprintf(prefix, sizeof prefix, "%s", ORDERS[order]);
  else
    std::snprintf(prefix, sizeof prefix, "order %d ", order + 1);
  const char *suffix = m > 0 ? " x" : m < 0 ? " y" : "";
  char whole[FIGURE_NAME_SIZE];
  const int length =
      std::snprintf(whole, sizeof whole, "%s%s%s", prefix, family, suffix);
  if (size > 0) {
    const std::size_t fits = static_cast<std::size_t>(length) < size
                                 ? static_cast<std::size_t>(length)
                                 : size - 1;
    std::memcpy(name, whole, fits);
    name[fits] = '\0';
  }
  return static_cast<std::size_t>(length) < size ? FIGURE_OK
                                                 : FIGURE_BAD_ARGUMENT;
}

int Zernike_radial(int n, int m, const double *rho, double *out, size_t count) {
  if (!is_term(n, m) || (count > 0 && (rho == nullptr || out == nullptr)))
    return FIGURE_BAD_ARGUMENT;
  const int a = abs_int(m);
  for (std::size_t i = 0; i < count; ++i) {
    const double r = rho[i];
    out[i] = power(r, a) * jacobi((n - a) / 2, a, 2.0 * r * r - 1.0);
  }
  return FIGURE_OK;
}

int Zernike(int ordering, int normalization, int index, const double *rho,
            const double *theta, double *out, size_t count) {
  int n = 0, m = 0;
  if (!known(ordering, normalization) || !term_of(ordering, index, &n, &m) ||
      (count > 0 && (rho == nullptr || theta == nullptr || out == nullptr)))
    return FIGURE_BAD_ARGUMENT;
  const int a = abs_int(m);
  const double factor = normalization_of(normalization, n, m);
  for (std::size_t i = 0; i < count; ++i) {
    const double r = rho[i];
    const double angle = a * theta[i];
    const double angular = m > 0   ? std::cos(angle)
                           : m < 0 ? std::sin(angle)
                                   : 1.0;
    out[i] = factor * power(r, a) * jacobi((n - a) / 2, a, 2.0 * r * r - 1.0) *
             angular;
  }
  return FIGURE_OK;
}

int Figure_find_aperture(const float *values, int nx, int ny, int given,
                         Figure_aperture *aperture) {
  if (!sides_ok(values, nx, ny) || aperture == nullptr ||
      (given & ~(FIGURE_CENTER_GIVEN | FIGURE_RADIUS_GIVEN)) != 0)
    return FIGURE_BAD_ARGUMENT;
  Figure_aperture &ap = *aperture;
  if ((given & FIGURE_CENTER_GIVEN) &&
      !(std::isfinite(ap.center_x) && std::isfinite(ap.center_y)))
    return FIGURE_BAD_ARGUMENT;
  if ((given & FIGURE_RADIUS_GIVEN) &&
      !(std::isfinite(ap.radius) && ap.radius > 0.0))
    return FIGURE_BAD_ARGUMENT;
  if (!(ap.obscuration >= 0.0 && ap.obscuration < 1.0))
    return FIGURE_BAD_ARGUMENT;
  // Column and row sums are whole numbers below 2^53: exact in double.
  double count = 0.0, sum_c = 0.0, sum_r = 0.0;
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c)
      if (valid(values[static_cast<std::size_t>(r) * nx + c], ap)) {
        count += 1.0;
        sum_c += c;
        sum_r += r;
      }
  if (count == 0.0) return FIGURE_NO_VALID;
  if (!(given & FIGURE_CENTER_GIVEN)) {
    ap.center_x = sum_c / count;
    ap.center_y = sum_r / count;
  }
  if (!(given & FIGURE_RADIUS_GIVEN)) {
    double far = 0.0;
    for (int r = 0; r < ny; ++r) {
      const double dy = r - ap.center_y;
      for (int c = 0; c < nx; ++c)
        if (valid(values[static_cast<std::size_t>(r) * nx + c], ap)) {
          const double dx = c - ap.center_x;
          const double d = std::sqrt(dx * dx + dy * dy);
          if (d > far) far = d;
        }
    }
    // From a given centre so far off that the distances overflow, the
    // aperture test, which takes the same distances, holds none of the
    // values: say so rather than give a radius no routine takes.
    if (!std::isfinite(far)) return FIGURE_NO_VALID;
    ap.radius = far > 0.0 ? far : 1.0;
  }
  long long inside = 0;
  for_each_point(values, nx, ny, ap,
                 [&](std::size_t, double, double, double) { ++inside; });
  ap.valid = inside;
  return inside == 0 ? FIGURE_NO_VALID : FIGURE_OK;
}

int Figure_statistics(const float *values, int nx, int ny,
                      const Figure_aperture *aperture, Figure_stats *stats) {
  if (!sides_ok(values, nx, ny) || !aperture_ok(aperture) || stats == nullptr)
    return FIGURE_BAD_ARGUMENT;
  long long count = 0;
  double sum = 0.0, squares = 0.0, low = 0.0, high = 0.0;
  for_each_point(values, nx, ny, *aperture,
                 [&](std::size_t, double, double, double v) {
                   if (count == 0 || v < low) low = v;
                   if (count == 0 || v > high) high = v;
                   ++count;
                   sum += v;
                   squares += v * v;
                 });
  if (count == 0) return FIGURE_NO_VALID;
  const double mean = sum / static_cast<double>(count);
  double spread = 0.0;
  for_each_point(values, nx, ny, *aperture,
                 [&](std::size_t, double, double, double v) {
                   spread += (v - mean) * (v - mean);
                 });
  stats->valid = count;
  stats->mean = mean;
  stats->rms = std::sqrt(squares / static_cast<double>(count));
  stats->std = std::sqrt(spread / static_cast<double>(count));
  stats->pv = high - low;
  return FIGURE_OK;
}

int Figure_fit(const float *values, int nx, int ny,
               const Figure_aperture *aperture, int ordering, int normalization,
               const int *indices, int count, double *coefficients) {
  return fit(values, nx, ny, aperture, ordering, normalization, indices, count,
             coefficients);
}

int Figure_remove(float *values, int nx, int ny,
                  const Figure_aperture *aperture, int ordering,
                  int normalization, const int *indices, int count,
                  const double *coefficients) {
  if (!sides_ok(values, nx, ny) || !aperture_ok(aperture) ||
      coefficients == nullptr)
    return FIGURE_BAD_ARGUMENT;
  Plan_memory memory;
  Plan plan;
  const int status =
      plan_terms(ordering, normalization, indices, count, memory, &plan);
  if (status != FIGURE_OK) return status;
  Buffer<double> terms(static_cast<std::size_t>(count));
  if (terms.data == nullptr) return FIGURE_NO_MEMORY;
  for_each_point(values, nx, ny, *aperture,
                 [&](std::size_t at, double x, double y, double v) {
                   evaluate(plan, x, y, terms.data);
                   double surface = 0.0;
                   for (int k = 0; k < count; ++k)
                     surface += coefficients[k] * terms[k];
                   values[at] = static_cast<float>(v - surface);
                 });
  return FIGURE_OK;
}

int Figure_pvr(const float *values, int nx, int ny,
               const Figure_aperture *aperture, double *pvr) {
  if (pvr == nullptr) return FIGURE_BAD_ARGUMENT;
  int indices[36];
  for (int k = 0; k < 36; ++k) indices[k] = k + 1;
  double c[36];
  int status =
      fit(values, nx, ny, aperture, FIGURE_FRINGE, FIGURE_PEAK, indices, 36, c);
  if (status != FIGURE_OK) return status;
  Plan_memory memory;
  Plan plan;
  status = plan_terms(FIGURE_FRINGE, FIGURE_PEAK, indices, 36, memory, &plan);
  if (status != FIGURE_OK) return status;
  double terms[36];
  double low = 0.0, high = 0.0, squares = 0.0;
  long long count = 0;
  for_each_point(values, nx, ny, *aperture,
                 [&](std::size_t, double x, double y, double v) {
                   evaluate(plan, x, y, terms);
                   double surface = 0.0;
                   for (int k = 0; k < 36; ++k) surface += c[k] * terms[k];
                   if (count == 0 || surface < low) low = surface;
                   if (count == 0 || surface > high) high = surface;
                   ++count;
                   squares += (v - surface) * (v - surface);
                 });
  *pvr = (high - low) + 3.0 * std::sqrt(squares / static_cast<double>(count));
  return FIGURE_OK;
}

int Figure_strehl(const float *values, int nx, int ny,
                  const Figure_aperture *aperture, double wavelength,
                  int wavefront, double *exact, double *marechal) {
  if (!sides_ok(values, nx, ny) || !aperture_ok(aperture) ||
      !(std::isfinite(wavelength) && wavelength > 0.0))
    return FIGURE_BAD_ARGUMENT;
  const double factor = wavefront ? 1.0 : 2.0;
  const double k = 2.0 * PI / wavelength;
  long long count = 0;
  bool overflow = false;
  double sum = 0.0, re = 0.0, im = 0.0;
  for_each_point(values, nx, ny, *aperture,
                 [&](std::size_t, double, double, double v) {
                   const double phase = k * (factor * v);
                   overflow = overflow || !std::isfinite(phase);
                   re += std::cos(phase);
                   im += std::sin(phase);
                   sum += factor * v;
                   ++count;
                 });
  if (count == 0) return FIGURE_NO_VALID;
  // A phase beyond double's range has no cosine: the wavelength is too
  // small for these values.
  if (overflow) return FIGURE_BAD_ARGUMENT;
  const double n = static_cast<double>(count);
  const double mean = sum / n;
  double spread = 0.0;
  for_each_point(values, nx, ny, *aperture,
                 [&](std::size_t, double, double, double v) {
                   const double w = factor * v - mean;
                   spread += w * w;
                 });
  if (exact) *exact = (re / n) * (re / n) + (im / n) * (im / n);
  if (marechal) {
    const double s = k * std::sqrt(spread / n);
    *marechal = std::exp(-(s * s));
  }
  return FIGURE_OK;
}

}  // extern "C"
