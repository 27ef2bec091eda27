/*
 * Takes a --remove argument from text to a map with those Zernike terms subtracted. parse_terms
 * keeps the request free of any ordering, term_indices turns it into indices of one ordering, and
 * remove_terms finds the aperture, fits those indices and subtracts the result in place.
 * clear_outside is a separate step for a caller that has an aperture and wants the values outside
 * it left out of later measurements.
 */
#include "remove_terms.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "options.h"
#include "term_names.h"

namespace gridimage_tool {

// Collects into a local list, so *terms is untouched when a word is refused. "tilt,4" yields both
// tilt terms in named and first = 4. An empty word, as after a trailing comma, is refused.
bool parse_terms(const char *text, Term_list *terms) {
  Term_list list;
  list.given = true;
  const std::string all(text);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = all.find(',', start);
    const std::string word = all.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    bool known = false;
    for (const Term_name &n : TERM_NAMES)
      if (word == n.name) {
        list.named.insert(list.named.end(), n.terms, n.terms + n.count);
        known = true;
      }
    if (!known && word == "none") known = true;
    // Requiring a digit in front keeps out the signs and spaces strtol would accept. The end test
    // refuses "4x", and the upper bound keeps the cast to int exact. Of several numbers the
    // largest counts, as it includes the others.
    if (!known && !word.empty() && word[0] >= '0' && word[0] <= '9') {
      char *end = nullptr;
      errno = 0;
      const long v = std::strtol(word.c_str(), &end, 10);
      if (*end != '\0' || errno != 0 || v < 1 || v > 100000) return false;
      list.first = std::max(list.first, static_cast<int>(v));
      known = true;
    }
    if (!known) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *terms = list;
  return true;
}

bool term_indices(const Term_list &terms, int ordering,
                  std::vector<int> *indices) {
  std::vector<int> out;
  const int first = Zernike_first_index(ordering);
  if (terms.first > Zernike_count(ordering)) return false;
  for (int k = 0; k < terms.first; ++k) out.push_back(first + k);
  for (const auto &[n, m] : terms.named) {
    int index;
    if (Zernike_index(ordering, n, m, &index) != FIGURE_OK) return false;
    out.push_back(index);
  }
  // unique drops neighbours alone, so the sort must come first. Names and a count may overlap: in
  // Noll order "tilt,4" gathers 1, 2, 3, 4 and tilt's 2 and 3 again, and ends as 1 to 4.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  *indices = out;
  return true;
}

void clear_outside(float *values, int nx, int ny,
                   const Figure_aperture &aperture) {
  const float nan = std::nanf("");
  for (int r = 0; r < ny; ++r) {
    const double dy = r - aperture.center_y;
    for (int c = 0; c < nx; ++c) {
      const std::size_t at = static_cast<std::size_t>(r) * nx + c;
      const float v = values[at];
      const double dx = c - aperture.center_x;
      // Distance from the centre as a fraction of the radius, the measure in which obscuration is
      // given too. With the centre at 2 and radius 2 on the same row, column 4 has rho 1 and
      // stays, while column 5 has 1.5 and is cleared.
      const double rho = std::sqrt(dx * dx + dy * dy) / aperture.radius;
      if (!std::isfinite(v) || (aperture.has_nodata && v == aperture.nodata) ||
          rho > 1.0 || rho < aperture.obscuration)
        values[at] = nan;
    }
  }
}

bool remove_terms(const char *name, float *values, int nx, int ny,
                  bool has_nodata, float nodata, const Term_list &terms) {
  std::vector<int> indices;
  term_indices(terms, FIGURE_NOLL, &indices);
  // "none" ends here with the map unchanged, before an aperture is looked for.
  if (indices.empty()) return true;
  Figure_aperture ap{};
  ap.has_nodata = has_nodata;
  ap.nodata = nodata;
  int status = Figure_find_aperture(values, nx, ny, 0, &ap);
  std::vector<double> c(indices.size());
  // In place: the removal decides each value's place in the aperture before
  // it changes the value, so no copy of the map is needed.
  if (status == FIGURE_OK)
    status =
        Figure_fit(values, nx, ny, &ap, FIGURE_NOLL, FIGURE_RMS, indices.data(),
                   static_cast<int>(indices.size()), c.data());
  // The coefficients have meaning only for the aperture, ordering, normalisation and indices they
  // were fitted with, so both calls must be given the same ones.
  if (status == FIGURE_OK)
    status = Figure_remove(values, nx, ny, &ap, FIGURE_NOLL, FIGURE_RMS,
                           indices.data(), static_cast<int>(indices.size()),
                           c.data());
  // status keeps the first failure, because each later step runs only while it is FIGURE_OK. One
  // message here thus serves all three steps.
  if (status != FIGURE_OK) {
    say("gridimage: %s: cannot remove the terms: %s\n", name,
        Figure_message(status));
    return false;
  }
  return true;
}

}  // namespace gridimage_tool
