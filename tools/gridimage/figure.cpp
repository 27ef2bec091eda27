// `gridimage figure`: the aperture, the conventions in force, the removed
// terms, the residual's figures, PVr, the Strehl ratios and the map's own
// Zernike coefficients, as text or as one JSON object. Everything is
// computed before anything is printed, so a failure leaves stdout empty.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "figure_command.h"
#include "options.h"

namespace gridimage_tool {
namespace {

// Reads the options of a figure one at a time, then measures a map with them and prints the
// result. parse_figure_option fills a Figure_options and answers with an error message or an empty
// string; figure checks what depends on several options together, finds the aperture, fits,
// removes and measures. The steps share one array, the map's own values, which are overwritten as
// they go, so their order decides what each one sees. A name's position in this array is the
// ordering number passed to the Zernike functions.
const char *ORDERING_NAMES[] = {"noll", "ansi", "fringe"};
// The position is the normalization passed to Figure_fit and compared with FIGURE_RMS, so the
// order must follow the library's constants.
const char *NORMALIZATION_NAMES[] = {"rms", "peak"};

// The shortest decimal that reads back as the same double.
std::string number(double x) {
  // Minus zero compares equal to zero, so this assignment drops its sign.
  if (x == 0.0) x = 0.0;  // no "-0"
  char text[64];
  // The shortest form of a double takes well under 64 characters, so the error code needs no test.
  // to_chars writes no terminating zero, hence the end pointer in the next line.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, x);
  return std::string(text, r.ptr);
}

// Accepts one finite number filling the whole text and leaves *value alone otherwise. strtod would
// skip a leading space or tab, so these are refused first; "12abc" fails because the conversion
// stops at the a, and "1e999" because it overflows to infinity.
bool parse_double(const char *text, double *value) {
  char *end = nullptr;
  if (*text == '\0' || *text == ' ' || *text == '\t') return false;
  const double v = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

std::string quoted(const char *what, const char *text) {
  return std::string(what) + ", not '" + text + "'";
}

// One row of the results, shared by the text table and the JSON array. index counts in the chosen
// ordering; n and m come from it through Zernike_term.
struct Term_value {
  int index, n, m;
  std::string name;
  double coefficient;
};

// indices and c run in parallel: c[k] is the coefficient of the term indices[k], so c must be at
// least as long.
std::vector<Term_value> describe(int ordering, const std::vector<int> &indices,
                                 const std::vector<double> &c) {
  std::vector<Term_value> out;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    Term_value t{indices[k], 0, 0, "", c[k]};
    Zernike_term(ordering, indices[k], &t.n, &t.m);
    char name[FIGURE_NAME_SIZE];
    Zernike_name(t.n, t.m, name, sizeof name);
    t.name = name;
    out.push_back(t);
  }
  return out;
}

// Whether every value on the border of the map is exactly zero.
bool zero_all_round(const Map_view &map) {
  // The scan stops at the first border value that is not zero. A NaN counts as not zero and minus
  // zero as zero; the corners are tested twice, without harm. The map needs at least one row and
  // one column.
  const int nx = map.nx, ny = map.ny;
  auto at = [&](int r, int c) {
    // Widened before multiplying: at 50000 by 50000 the product passes the largest 32-bit int.
    return map.values[static_cast<std::size_t>(r) * nx + c];
  };
  for (int c = 0; c < nx; ++c)
    if (at(0, c) != 0.0f || at(ny - 1, c) != 0.0f) return false;
  for (int r = 0; r < ny; ++r)
    if (at(r, 0) != 0.0f || at(r, nx - 1) != 0.0f) return false;
  return true;
}

std::string term_table(const std::vector<Term_value> &terms) {
  std::string text;
  char line[160];
  for (const Term_value &t : terms) {
    // The widths put the coefficient at column 45, counted from 0, under the heading that figure
    // writes above its terms; change both together. snprintf cuts a line that is too long instead
    // of overrunning it.
    std::snprintf(line, sizeof line, "  %5d %3d %4d  %-26s %s\n", t.index, t.n,
                  t.m, t.name.c_str(), number(t.coefficient).c_str());
    text += line;
  }
  return text;
}

// Names go in unescaped, unlike the units, so they must hold no quote or backslash. An empty list
// gives [].
std::string term_json(const std::vector<Term_value> &terms) {
  std::string text = "[";
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const Term_value &t = terms[k];
    if (k > 0) text += ", ";
    text += "{\"index\": " + std::to_string(t.index) +
            ", \"n\": " + std::to_string(t.n) +
            ", \"m\": " + std::to_string(t.m) + ", \"name\": \"" + t.name +
            "\", \"coefficient\": " + number(t.coefficient) + "}";
  }
  return text + "]";
}

}  // namespace

// Returns an empty string when the option was taken, else the message for the user. Limits that
// depend on another option are left to figure, since that option may come later on the command
// line.
std::string parse_figure_option(Figure_key key, const char *arg,
                                Figure_options *options) {
  switch (key) {
    case Figure_key::remove:
      if (!parse_terms(arg, &options->remove))
        return quoted(
            "--remove wants piston, tilt, power, astigmatism, coma, trefoil, "
            "spherical, a number of terms or none, separated by commas",
            arg);
      return "";
    case Figure_key::fit: {
      char *end = nullptr;
      const long v = std::strtol(arg, &end, 10);
      // An empty text, trailing characters and numbers below 1 are refused. The upper bound keeps
      // the cast to int exact, and also catches overflow, where strtol returns the largest long.
      // How many terms the ordering really has is tested in figure.
      if (*arg == '\0' || *end != '\0' || v < 1 || v > 100000)
        return quoted("--fit wants a number of terms from 1", arg);
      options->fit = static_cast<int>(v);
      return "";
    }
    case Figure_key::ordering:
      for (int k = 0; k < 3; ++k)
        if (std::strcmp(arg, ORDERING_NAMES[k]) == 0) {
          options->ordering = k;
          return "";
        }
      return quoted("--ordering wants noll, ansi or fringe", arg);
    case Figure_key::normalization:
      for (int k = 0; k < 2; ++k)
        if (std::strcmp(arg, NORMALIZATION_NAMES[k]) == 0) {
          options->normalization = k;
          return "";
        }
      return quoted("--normalization wants rms or peak", arg);
    case Figure_key::center: {
      // Split at the first comma: "10.5,20" gives column 10.5 and row 20. "1,2,3" fails because
      // the second part, "2,3", is not a number, and "1, 2" fails on the space.
      const char *comma = std::strchr(arg, ',');
      if (comma == nullptr ||
          !parse_double(std::string(arg, comma).c_str(), &options->center_x) ||
          !parse_double(comma + 1, &options->center_y))
        return quoted("--center wants X,Y (column, row), finite", arg);
      options->has_center = true;
      return "";
    }
    case Figure_key::radius:
      if (!parse_double(arg, &options->radius) || !(options->radius > 0.0))
        return quoted("--radius wants a number above 0", arg);
      options->has_radius = true;
      return "";
    case Figure_key::obscuration:
      // Zero means no central hole. A ratio of 1 would leave no ring to measure, so it is
      // excluded.
      if (!parse_double(arg, &options->obscuration) ||
          !(options->obscuration >= 0.0 && options->obscuration < 1.0))
        return quoted("--obscuration wants a ratio from 0 up to (not) 1", arg);
      return "";
    case Figure_key::wavelength:
      if (!parse_double(arg, &options->wavelength) ||
          !(options->wavelength > 0.0))
        return quoted("--wavelength wants a number above 0", arg);
      options->has_wavelength = true;
      return "";
    // This case and the next take no argument and do not look at arg.
    case Figure_key::wavefront:
      options->wavefront = true;
      return "";
    case Figure_key::json:
      options->json = true;
      return "";
  }
  // Reached only by a key that has no case above.
  return "";
}

// The view is const but the values it points to are not: they are overwritten with the residual,
// and with NaN outside the aperture, so the caller must not expect its map back. Returns 0,
// FILE_ERROR after a message, or the status of usage_error.
int figure(const char *name, const Map_view &map,
           const Figure_options &options) {
  const int ordering = options.ordering;
  const int normalization = options.normalization;
  Term_list removal = options.remove;
  // Without --remove, piston and the two tilts go. The given flag tells this from --remove none,
  // which must leave the list empty. The pairs are n and m, so the default holds in each ordering;
  // term_indices turns them into that ordering's indices.
  if (!removal.given) removal.named = {{0, 0}, {1, 1}, {1, -1}};
  std::vector<int> removed;
  if (!term_indices(removal, ordering, &removed))
    return usage_error("figure", "--remove asks for terms beyond Fringe Z37");
  // Tested before the list of indices is built, so that list never runs past the ordering's last
  // term.
  if (options.fit > Zernike_count(ordering))
    return usage_error("figure", "--fit asks for terms beyond Fringe Z37");

  auto failed = [name](int status) {
    say("gridimage: %s: %s\n", name, Figure_message(status));
    return FILE_ERROR;
  };
  Figure_aperture ap{};
  ap.has_nodata = map.has_nodata;
  ap.nodata = map.nodata;
  ap.obscuration = options.obscuration;
  ap.center_x = options.center_x;
  ap.center_y = options.center_y;
  ap.radius = options.radius;
  // The centre and radius are copied in whether or not the user gave them; these bits say which
  // ones count. With neither option the value is 0, and the aperture is found from the map alone.
  const int given = (options.has_center ? FIGURE_CENTER_GIVEN : 0) |
                    (options.has_radius ? FIGURE_RADIUS_GIVEN : 0);
  int status = Figure_find_aperture(map.values, map.nx, map.ny, given, &ap);
  if (status != FIGURE_OK) return failed(status);

  // Asked before the values outside the aperture become NaN.
  const bool edge_of_zeros = !map.has_nodata && zero_all_round(map);
  // The aperture's values, NaN elsewhere: what a removal leaves is measured
  // as it is, even where it equals the no-data value.
  float *const work = map.values;
  // Uses ap with its no-data value still set, so blank points become NaN here as well. It must run
  // before the first fit, as the later steps no longer know the no-data value.
  clear_outside(work, map.nx, map.ny, ap);
  Figure_aperture in = ap;
  // With a no-data value of 0, a point of 5 less a piston of 5 would become 0 and drop out of the
  // statistics if this stayed set.
  in.has_nodata = 0;
  const int nx = map.nx, ny = map.ny;

  // Consecutive indices from the ordering's first: where that is 1, a fit of 3 terms asks for 1, 2
  // and 3.
  std::vector<int> own(static_cast<std::size_t>(options.fit));
  for (int k = 0; k < options.fit; ++k)
    own[k] = Zernike_first_index(ordering) + k;
  std::vector<double> own_c(own.size());
  // Has to come before the removal, which changes work: afterwards the removed terms would show up
  // as about zero.
  status = Figure_fit(work, nx, ny, &in, ordering, normalization, own.data(),
                      options.fit, own_c.data());
  if (status != FIGURE_OK) return failed(status);

  std::vector<double> removed_c(removed.size());
  if (!removed.empty()) {
    const int count = static_cast<int>(removed.size());
    // A fit of its own instead of a pick from own_c: over a sampled or obscured aperture the terms
    // are not exactly orthogonal, so a coefficient depends on which others are fitted with it.
    // Figure_remove must get the same indices, ordering and normalization, or it would subtract a
    // different surface.
    status = Figure_fit(work, nx, ny, &in, ordering, normalization,
                        removed.data(), count, removed_c.data());
    if (status == FIGURE_OK)
      status = Figure_remove(work, nx, ny, &in, ordering, normalization,
                             removed.data(), count, removed_c.data());
    if (status != FIGURE_OK) return failed(status);
  }
  Figure_stats stats;
  // From here on work holds the residual, so the statistics, PVr and the Strehl ratios describe
  // the map after removal.
  status = Figure_statistics(work, nx, ny, &in, &stats);
  if (status != FIGURE_OK) return failed(status);
  // PVr needs Fringe Z1 to Z36 over the aperture: a small or thin one may
  // not hold them, and the rest of the figure stands without it.
  double pvr = 0.0;
  const int pvr_status = Figure_pvr(work, nx, ny, &in, &pvr);
  // Too few points or a singular fit only leaves PVr out: null in the JSON, the reason in the
  // text. Another failure ends the command.
  if (pvr_status != FIGURE_OK && pvr_status != FIGURE_TOO_FEW &&
      pvr_status != FIGURE_SINGULAR)
    return failed(pvr_status);
  const bool has_pvr = pvr_status == FIGURE_OK;
  double exact = 0.0, marechal = 0.0;
  // The ratios need a wavelength to turn heights into phase. Unless --wavefront is given the map
  // is taken as a surface, whose wavefront error is twice its height.
  if (options.has_wavelength) {
    status = Figure_strehl(work, nx, ny, &in, options.wavelength,
                           options.wavefront, &exact, &marechal);
    if (status != FIGURE_OK) return failed(status);
  }

  const std::vector<Term_value> removed_terms =
      describe(ordering, removed, removed_c);
  const std::vector<Term_value> own_terms = describe(ordering, own, own_c);
  std::string out;
  if (options.json) {
    out = "{";
    if (map.units.empty()) {
      out += "\"units\": null, ";
    } else {
      out += "\"units\": \"";
      for (const char c : map.units) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
          out += escaped;
          continue;
        }
        // The two printable characters that JSON does not allow bare inside a string.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += "\", ";
    }
    out += "\"aperture\": {\"center\": [" + number(ap.center_x) + ", " +
           number(ap.center_y) + "], \"radius\": " + number(ap.radius) +
           ", \"obscuration\": " + number(ap.obscuration) +
           ", \"valid\": " + std::to_string(ap.valid) + "}";
    out += std::string(", \"ordering\": \"") + ORDERING_NAMES[ordering] +
           "\", \"normalization\": \"" + NORMALIZATION_NAMES[normalization] +
           "\"";
    out += ", \"removed\": " + term_json(removed_terms);
    out += ", \"residual\": {\"mean\": " + number(stats.mean) +
           ", \"rms\": " + number(stats.rms) +
           ", \"std\": " + number(stats.std) + ", \"pv\": " + number(stats.pv) +
           "}";
    // The explicit std::string gives both branches one type.
    out += ", \"pvr\": " + (has_pvr ? number(pvr) : std::string("null"));
    if (options.has_wavelength)
      out += ", \"strehl\": {\"wavelength\": " + number(options.wavelength) +
             ", \"wavefront\": " + (options.wavefront ? "true" : "false") +
             ", \"exact\": " + number(exact) +
             ", \"marechal\": " + number(marechal) + "}";
    out += ", \"terms\": " + term_json(own_terms) + "}\n";
  } else {
    auto add = [&out](const char *key, const std::string &value) {
      out += key;
      out += ": ";
      out += value;
      out += '\n';
    };
    // The text names the file; the JSON object does not carry it.
    add("file", name);
    // Every figure below is in these units: said even when the file and
    // the options give none.
    add("units", map.units.empty()
                     ? std::string("not given (those of the map's values)")
                     : map.units);
    add("center", number(ap.center_x) + ", " + number(ap.center_y) +
                      " (column, row; y = row, upward)");
    add("radius", number(ap.radius));
    add("obscuration", number(ap.obscuration));
    add("valid", std::to_string(ap.valid));
    add("ordering", std::string(ORDERING_NAMES[ordering]) + " (from " +
                        std::to_string(Zernike_first_index(ordering)) + ")");
    add("normalization",
        normalization == FIGURE_RMS
            ? "rms (a coefficient is its term's RMS over the unit disk)"
            : "peak (each term is 1 at the edge)");
    add("angle", "counter-clockwise from +x; m > 0 cos, m < 0 sin");
    // With nothing removed the line ends in none and the table below adds no rows.
    out += "removed:" + std::string(removed_terms.empty() ? " none\n" : "\n");
    out += term_table(removed_terms);
    add("residual mean", number(stats.mean));
    add("residual rms", number(stats.rms));
    add("residual std", number(stats.std));
    add("residual pv", number(stats.pv));
    add("pvr", has_pvr ? number(pvr)
                       : std::string("none (Fringe Z1 to Z36: ") +
                             Figure_message(pvr_status) + ")");
    if (options.has_wavelength) {
      add("wavelength",
          number(options.wavelength) +
              (options.wavefront ? " (wavefront)" : " (surface: W = 2 x map)"));
      add("strehl", number(exact));
      add("strehl marechal", number(marechal));
    }
    out += "terms: " + std::to_string(own_terms.size()) +
           ", the map's own fit before any removal\n";
    out += "  index   n    m  name                       coefficient\n";
    out += term_table(own_terms);
  }
  // A hint, not an error: the status stays 0. It uses the answer taken before clear_outside, as
  // the border may be NaN by now, and it is not given when the map already has a no-data value.
  if (edge_of_zeros)
    say("gridimage: %s: every value on the edge is 0, so the whole square "
        "was fitted; --nodata 0 leaves the zeros out\n",
        name);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace gridimage_tool
