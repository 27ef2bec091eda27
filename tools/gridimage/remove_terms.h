// --remove TERMS: which Zernike terms to fit and subtract before a map is
// measured, drawn or written (figure, info, png, convert), and the one way
// they are removed.

#ifndef GRIDIMAGE_TOOL_REMOVE_TERMS_H
#define GRIDIMAGE_TOOL_REMOVE_TERMS_H

#include <string>
#include <utility>
#include <vector>

#include "figure.h"

namespace gridimage_tool {

// TERMS as given: named terms as (n, m), and "the first N terms of the
// ordering" (0: none asked for).
struct Term_list {
  bool given = false;
  std::vector<std::pair<int, int>> named;
  int first = 0;
};

// Reads a comma-separated list of piston, tilt (both), power, astigmatism
// (both), coma (both), trefoil (both), spherical (primary), a number N or
// none; false if text holds anything else.
bool parse_terms(const char *text, Term_list *terms);

// The indices of terms in ordering, rising, each once; false if one is not
// in it (Fringe beyond Z37).
bool term_indices(const Term_list &terms, int ordering,
                  std::vector<int> *indices);

// Values outside the aperture (no data, not finite, or beyond it) become
// NaN in place, so that whatever a removal leaves inside is measured as it
// is, zeros too, without a second copy of the map.
void clear_outside(float *values, int nx, int ny,
                   const Figure_aperture &aperture);

// Removes terms (Noll, RMS-normalised, the aperture by default: the
// centroid and farthest valid value) from the map values in place, values
// outside the aperture untouched; or returns false after saying
// "gridimage: NAME: ..." why it could not.
bool remove_terms(const char *name, float *values, int nx, int ny,
                  bool has_nodata, float nodata, const Term_list &terms);

}  // namespace gridimage_tool

#endif
