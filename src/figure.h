/* gridimage: surface figure. Zernike terms, their least-squares fit over a
 * map's aperture and its removal, the residual's statistics, PVr and the
 * Strehl ratio.
 *
 * Settled: every name, argument, code and convention below. Open to change
 * before the first release: only the exact words of the term names beyond
 * n = 20 and the messages of Figure_message.
 *
 * Geometry. A map is nx * ny floats in row-major order, nx values a row,
 * row 0 first. The value at row r, column c sits at
 *     x = (c - cx) / R,   y = (r - cy) / R,
 * so rows count upward, as FITS does (and `gridimage png --origin lower`
 * draws), with rho = sqrt(x^2 + y^2) and theta = atan2(y, x), in radians,
 * counter-clockwise from +x. The centre (cx, cy) is in columns and rows,
 * the unit radius R in columns (= rows: the grid is square).
 *
 * Valid values and the aperture. A value is valid when it is finite and,
 * where the aperture has a no-data value, not equal to it (0 and -0 are
 * the same value; a no-data value of NaN adds nothing, NaNs being invalid
 * anyway). The aperture is the set of valid values with rho <= 1 and, when
 * an obscuration ratio e > 0 is given, rho >= e, where this test takes
 * rho = sqrt((c - cx)^2 + (r - cy)^2) / R. Every routine below works
 * on the aperture's values alone, in row order, and never looks at or
 * changes any other value.
 *
 * Terms. Z(n, m), n >= 0, |m| <= n, n - |m| even:
 *     Z = N * R_n^|m|(rho) * cos(m theta)      for m >= 0,
 *     Z = N * R_n^|m|(rho) * sin(|m| theta)    for m < 0,
 * with R_n^|m|(1) = 1. Normalisation FIGURE_RMS (the default) takes
 * N = sqrt(2 (n + 1)) for m != 0 and sqrt(n + 1) for m = 0, so that each
 * term has RMS 1 over the unit disk and a coefficient is that term's RMS
 * (the terms are orthonormal over the disk); FIGURE_PEAK takes N = 1, so
 * that each term is 1 at the edge where its cosine or sine is 1. Over an
 * annulus or a sampled disk the terms stay these circular ones, not
 * orthogonal there: the fit solves for all of its terms together.
 * The radial polynomials come from a three-term recurrence in n in double
 * precision, stable for every rho in [0, 1].
 *
 * Orderings: an index names a term (n, m).
 *   FIGURE_NOLL   (the default) j = 1, 2, ...: by n, within n by |m| rising;
 *                 of a pair, the even j is the cosine term (m > 0).
 *                 1 (0,0), 2 (1,1), 3 (1,-1), 4 (2,0), 5 (2,-2), 6 (2,2), ...
 *   FIGURE_ANSI   (ANSI / OSA) j = (n (n + 2) + m) / 2, j = 0, 1, ...
 *                 0 (0,0), 1 (1,-1), 2 (1,1), 3 (2,-2), 4 (2,0), 5 (2,2), ...
 *   FIGURE_FRINGE Z1 to Z37 only: grouped by (n + |m|) / 2, within a group
 *                 by |m| falling, the cosine term before the sine term;
 *                 Z37 is (12, 0). 1 (0,0), 2 (1,1), 3 (1,-1), 4 (2,0),
 *                 5 (2,2), 6 (2,-2), 7 (3,1), 8 (3,-1), 9 (4,0), ...
 * The usual pairing is Fringe with FIGURE_PEAK, but any ordering takes
 * either normalisation: an ordering only numbers the terms.
 *
 * Names (Zernike_name), from (n, m) alone: the family by |m| and order,
 * then " x" for the cosine term (m > 0) or " y" for the sine term (m < 0):
 *     m = 0:    piston (n = 0), power (2), spherical (4), secondary
 *               spherical (6), tertiary spherical (8), ...
 *     |m| = 1:  tilt (n = 1), coma (3), secondary coma (5), ...
 *     |m| = 2:  astigmatism (2), secondary astigmatism (4), ...
 *     |m| = 3, 4, 5, ...: trefoil, tetrafoil, pentafoil, hexafoil, heptafoil,
 *               octafoil, enneafoil, decafoil, hendecafoil, dodecafoil,
 *               then "13-foil" and so on, each with secondary, ... as above.
 * The orders are secondary, tertiary, quaternary, quinary, senary,
 * septenary, octonary, nonary, denary, then "order 11" and so on.
 * E.g. (1, 1) "tilt x", (2, -2) "astigmatism y", (3, 3) "trefoil x",
 * (6, 0) "secondary spherical", (5, -1) "secondary coma y".
 *
 * Arithmetic is double precision throughout (a map's floats are read as
 * doubles), every sum taken in row order in a fixed sequence, so results
 * are the same bits on every processor and at any optimisation level.
 * Memory stays bounded: a fit holds O(terms^2) doubles and a block of rows'
 * term values, never a matrix of every value by every term.
 *
 * Failures. Every routine returns FIGURE_OK (0) or one of the codes below;
 * none of them writes to stderr or ends the process, and on failure the
 * outputs are left unspecified (Figure_remove: the map unchanged). */
#ifndef GRIDIMAGE_FIGURE_H
#define GRIDIMAGE_FIGURE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FIGURE_OK = 0,
  FIGURE_NO_VALID = 1,     /* no valid value in the aperture */
  FIGURE_TOO_FEW = 2,      /* fewer values in the aperture than terms */
  FIGURE_SINGULAR = 3,     /* the terms cannot be told apart over the
                              aperture's values (e.g. tilt y on one row) */
  FIGURE_BAD_ARGUMENT = 4, /* a null pointer, a side or count below 1, an
                              unknown ordering or normalisation, an index
                              outside the ordering, a repeated term, a
                              radius that is not finite and > 0, an
                              obscuration outside [0, 1), a wavelength
                              that is not finite and > 0, ... */
  FIGURE_NO_MEMORY = 5     /* memory ran out */
};

/* Orderings and normalisations (see above). */
enum { FIGURE_NOLL = 0, FIGURE_ANSI = 1, FIGURE_FRINGE = 2 };
enum { FIGURE_RMS = 0, FIGURE_PEAK = 1 };

/* A fixed message for a code, lower case and without a full stop, e.g.
 * "no valid value in the aperture"; "unknown failure" for any other code.
 * The string is static. */
const char *Figure_message(int code);

/* The term table. */

/* The first index of an ordering (1 for Noll and Fringe, 0 for ANSI), or -1
 * for an unknown ordering. */
int Zernike_first_index(int ordering);

/* The number of indices an ordering has: 37 for Fringe (1 .. 37), INT_MAX
 * for Noll (1 .. INT_MAX) and ANSI (0 .. INT_MAX - 1), 0 for an unknown
 * ordering. */
int Zernike_count(int ordering);

/* Sets *n and *m to the term that index names in ordering. FIGURE_BAD_ARGUMENT
 * for an index outside the ordering (see Zernike_count) or an unknown
 * ordering. */
int Zernike_term(int ordering, int index, int *n, int *m);

/* Sets *index to the index of (n, m) in ordering: the inverse of
 * Zernike_term. FIGURE_BAD_ARGUMENT when (n, m) is not a term (n < 0,
 * |m| > n or n - |m| odd) or not in the ordering (Fringe beyond Z37, an
 * index beyond int's range). */
int Zernike_index(int ordering, int n, int m, int *index);

/* Writes the name of (n, m) and its NUL into name, which holds size bytes
 * (FIGURE_NAME_SIZE is always enough). FIGURE_BAD_ARGUMENT when (n, m) is not
 * a term or the name does not fit (name then holds as much as fits, NUL
 * included, when size > 0). */
#define FIGURE_NAME_SIZE 64
int Zernike_name(int n, int m, char *name, size_t size);

/* The polynomials, at count points: out[i] for (rho[i], theta[i]). Any rho
 * is taken (a polynomial has values beyond the unit disk too); NaN gives
 * NaN. count 0 is allowed and does nothing. */

/* The radial polynomial R_n^|m|(rho) at count radii. */
int Zernike_radial(int n, int m, const double *rho, double *out, size_t count);

/* The term index of ordering, normalised as normalization says. */
int Zernike(int ordering, int normalization, int index, const double *rho,
            const double *theta, double *out, size_t count);

/* The aperture over which a map is measured. */
typedef struct {
  double center_x;    /* cx, in columns */
  double center_y;    /* cy, in rows */
  double radius;      /* R, in columns: finite and > 0 */
  double obscuration; /* e in [0, 1); 0: none */
  int has_nodata;     /* non-zero: values equal to nodata are not valid */
  float nodata;
  long long valid; /* the count of values in the aperture, as
                      Figure_find_aperture finds it; the other routines
                      neither read nor set it */
} Figure_aperture;

#define FIGURE_CENTER_GIVEN 1
#define FIGURE_RADIUS_GIVEN 2

/* Completes an aperture for the map values (nx * ny floats). The caller
 * sets has_nodata, nodata and obscuration, and center_x, center_y when given
 * has FIGURE_CENTER_GIVEN, radius when it has FIGURE_RADIUS_GIVEN. A centre
 * not given becomes the plain centroid of the valid values (the mean of
 * their columns and of their rows); a radius not given, the largest
 * distance of a valid value from the centre, so that every valid value
 * has rho <= 1 (1 when all of them lie on the centre). Then sets valid.
 * FIGURE_NO_VALID when no value is valid or none lies in the aperture
 * (as from a given centre so far off that the distances overflow);
 * FIGURE_BAD_ARGUMENT for a side below 1, a given centre that is not
 * finite, a given radius that is not finite and > 0, an obscuration
 * outside [0, 1). */
int Figure_find_aperture(const float *values, int nx, int ny, int given,
                         Figure_aperture *aperture);

/* Residual statistics, over the aperture's values: their count, mean, root
 * mean square (about zero), standard deviation (about the mean, over the
 * count, not one fewer), and PV (max - min). */
typedef struct {
  long long valid;
  double mean;
  double rms;
  double std;
  double pv;
} Figure_stats;

int Figure_statistics(const float *values, int nx, int ny,
                      const Figure_aperture *aperture, Figure_stats *stats);

/* Fits the count terms indices[0 .. count - 1] of ordering (any order, no
 * index twice), normalised as normalization says, to the aperture's values
 * by least squares, all at once, and writes their coefficients, in the
 * map's units, into coefficients[0 .. count - 1]. Any number of terms
 * (231 is every term up to n = 20). FIGURE_NO_VALID when the aperture holds
 * no value, FIGURE_TOO_FEW when it holds fewer than count, FIGURE_SINGULAR
 * when the terms are linearly dependent over its values (to within about
 * 1e-12 of the largest). */
int Figure_fit(const float *values, int nx, int ny,
               const Figure_aperture *aperture, int ordering, int normalization,
               const int *indices, int count, double *coefficients);

/* Subtracts the sum of coefficients[k] times term indices[k] from every value
 * in the aperture, in place: each value becomes the float nearest its
 * difference, taken in double. Other values stay as they are. With the
 * coefficients of Figure_fit, this removes those terms ("piston and tilt
 * removed"). A residual can come out equal to the no-data value (0, say):
 * to measure the residual, set the values outside the aperture to NaN
 * first and measure with has_nodata 0, as gridimage does. */
int Figure_remove(float *values, int nx, int ny,
                  const Figure_aperture *aperture, int ordering,
                  int normalization, const int *indices, int count,
                  const double *coefficients);

/* PVr of the aperture's values: the PV, over the aperture's points, of their
 * fit by Fringe Z1 to Z36, plus 3 times the RMS of what that fit leaves.
 * Call it on a residual (after Figure_remove) for the PVr of that residual.
 * Fails as Figure_fit does for 36 terms. */
int Figure_pvr(const float *values, int nx, int ny,
               const Figure_aperture *aperture, double *pvr);

/* The Strehl ratio of the aperture's values taken as a surface (W = 2 times
 * the value: reflection at normal incidence) or, when wavefront is non-zero,
 * as a wavefront (W = the value), at wavelength in the map's units: *exact
 * gets the on-axis form |mean of exp(i 2 pi W / wavelength)|^2, *marechal
 * the estimate exp(-(2 pi s / wavelength)^2), s being the standard deviation
 * of W about its mean. Either pointer may be null. FIGURE_BAD_ARGUMENT also
 * for a wavelength so small that a phase 2 pi W / wavelength overflows. */
int Figure_strehl(const float *values, int nx, int ny,
                  const Figure_aperture *aperture, double wavelength,
                  int wavefront, double *exact, double *marechal);

#ifdef __cplusplus
}
#endif

#endif /* GRIDIMAGE_FIGURE_H */
