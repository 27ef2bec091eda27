// The figure routines on small maps of arbitrary floats and arbitrary
// options: each must return a code of its own list, refuse a bad argument
// exactly where its header says, never touch a value outside the aperture,
// and give finite figures whenever it says FIGURE_OK.
//
// Input: a side, an ordering and normalisation, a term count and flags,
// then the aperture, the wavelength, the indices, the coefficients and the
// values, each from a selector byte (a plain value, a hostile one or raw
// bits); zeros where the input runs out.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "figure.h"
#include "fuzz_support.h"

namespace {

// Each draw spends one selector byte, and raw bits spend the size of the type on top. Once the
// input has run out the selector is 0, so number gives 0.0, value gives -8.0 and index gives -2.
struct Input : Fuzz_input {
  // Up to 199 steps of scale / 100 from 0, else a value no caller expects.
  double number(double scale) {
    const int s = byte();
    if (s < 200) return s * scale / 100.0;
    static const double HOSTILE[] = {
        -1.0,   0.0,     -0.0,    NAN,      INFINITY, -INFINITY, 1e300, -1e300,
        1e-300, DBL_MAX, DBL_MIN, 4.9e-324, 0.999999, 1.0,       1e160, -1e160,
        2e160,  1e-160,  0.5,     -0.5,     1e15,     3.0,       1e-9};
    // Selectors 200 to 222 pick one of the 23 table entries; 223 to 255 take eight more bytes as a
    // raw double, which may be any bit pattern, NaN included.
    const std::size_t k = static_cast<std::size_t>(s - 200);
    return k < std::size(HOSTILE) ? HOSTILE[k] : raw<double>();
  }
  float value(float nodata) {
    const int s = byte();
    // Eighths from -8.0 to 7.875 are exact in a float, so equal values are common and a plain
    // value can hit nodata exactly.
    if (s < 128) return static_cast<float>(s - 64) / 8.0f;
    static const float HOSTILE[] = {NAN,     INFINITY, -INFINITY,  0.0f,
                                    -0.0f,   FLT_MAX,  -FLT_MAX,   1e-45f,
                                    FLT_MIN, 1e30f,    -1e-30f,    3e38f,
                                    -3e38f,  1e20f,    16777217.0f};
    const std::size_t k = static_cast<std::size_t>(s - 128);
    if (k < std::size(HOSTILE)) return HOSTILE[k];
    // Selectors 143 to 239 land here, after the 15 table entries, so maps with many missing values
    // come up often.
    if (s < 240) return nodata;
    return raw<float>();
  }
  int index() {
    const int s = byte();
    // Gives -2 to 77, each from three selectors (0, 80 and 160 all give -2), so repeated indices
    // and ones below zero are both frequent.
    if (s < 240) return s % 80 - 2;
    static const int HOSTILE[] = {INT_MAX, INT_MAX - 1, INT_MIN, 36,
                                  37,      38,          1000,    100000};
    return HOSTILE[static_cast<std::size_t>(s - 240) % std::size(HOSTILE)];
  }
};

// Also the test's own rule for which apertures the routines must accept. The comparisons are
// written so that a NaN obscuration fails them.
bool finite_aperture(const Figure_aperture &ap) {
  return std::isfinite(ap.center_x) && std::isfinite(ap.center_y) &&
         std::isfinite(ap.radius) && ap.radius > 0.0 && ap.obscuration >= 0.0 &&
         ap.obscuration < 1.0;
}

// Compares bits because == would call an untouched NaN changed and would miss 0.0 turning into
// -0.0.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// With a NaN nodata the equality never holds, so only the finiteness test decides.
bool is_valid(float v, const Figure_aperture &ap) {
  return std::isfinite(v) && !(ap.has_nodata && v == ap.nodata);
}

// Whether ordering, normalization and the indices are a list of distinct
// terms that the fit takes.
bool terms_ok(int ordering, int normalization, const std::vector<int> &idx) {
  if (normalization != FIGURE_RMS && normalization != FIGURE_PEAK) return false;
  std::vector<int> n(idx.size()), m(idx.size());
  // Duplicates are looked for among the (n, m) pairs, not the indices, since the pair is what
  // makes two terms the same. The first index that Zernike_term refuses ends the check.
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (Zernike_term(ordering, idx[k], &n[k], &m[k]) != FIGURE_OK) return false;
    for (std::size_t l = 0; l < k; ++l)
      if (n[l] == n[k] && m[l] == m[k]) return false;
  }
  return true;
}

// The codes a routine that got good arguments may return.
bool measured(int status) {
  // FIGURE_BAD_ARGUMENT is left out on purpose: callers use this only once they know the arguments
  // are good.
  return status == FIGURE_OK || status == FIGURE_NO_VALID ||
         status == FIGURE_TOO_FEW || status == FIGURE_SINGULAR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  Input in{{data, size}};
  const int side = 1 + in.byte() % 16;
  const int choice = in.byte();
  // One byte sets two choices: 9 gives ordering -1 (9 % 5 is 4) and normalization 1 (9 / 5), while
  // 12 gives ordering 2 and normalization 2.
  const int ordering = choice % 5 == 4 ? -1 : choice % 5 % 4;
  const int normalization = choice / 5 % 3;
  const int count = 1 + in.byte() % 24;
  // Bits 0 and 1 say what is given, 2 is wavefront, 3 has_nodata, 4 picks the fitted coefficients
  // for removal and 7 is the stray flag.
  const int flags = in.byte();
  const int given = flags & 3;
  const bool stray_flag = (flags & 0x80) != 0;  // a given flag of no meaning
  const bool wavefront = (flags & 4) != 0;

  Figure_aperture asked{};
  // Plain selectors reach 1.99 times the side, so the centre may lie well off the map.
  asked.center_x = in.number(side);
  asked.center_y = in.number(side);
  asked.radius = in.number(side);
  asked.obscuration = in.number(0.01);
  asked.has_nodata = (flags & 8) != 0;
  // Selector 0 gives -5.0, which value() also makes from its selector 24, so nodata can match
  // plain map values.
  asked.nodata = static_cast<float>(in.number(0.1) - 5.0);
  const double wavelength = in.number(1.0);
  std::vector<int> indices(static_cast<std::size_t>(count));
  for (int &i : indices) i = in.index();
  std::vector<double> given_coefficients(indices.size());
  for (double &c : given_coefficients) c = in.number(1.0) - 1.0;
  const std::size_t n = static_cast<std::size_t>(side) * side;
  std::vector<float> map(n);
  for (float &v : map) v = in.value(asked.nodata);
  // Figure_remove works on map in place; this copy shows what was changed and serves as the
  // unmodified input of the last loop.
  const std::vector<float> original = map;

  // The aperture: found as asked, or taken as given where that fails.
  Figure_aperture ap = asked;
  const int found = Figure_find_aperture(map.data(), side, side,
                                         given | (stray_flag ? 8 : 0), &ap);
  {
    // The centre and the radius count only when flagged as given, but the obscuration is always
    // judged. A radius of 0 is bad with FIGURE_RADIUS_GIVEN and ignored without it.
    const bool bad =
        stray_flag ||
        ((given & FIGURE_CENTER_GIVEN) &&
         !(std::isfinite(asked.center_x) && std::isfinite(asked.center_y))) ||
        ((given & FIGURE_RADIUS_GIVEN) &&
         !(std::isfinite(asked.radius) && asked.radius > 0.0)) ||
        !(asked.obscuration >= 0.0 && asked.obscuration < 1.0);
    expect((found == FIGURE_BAD_ARGUMENT) == bad,
           "Figure_find_aperture: a bad argument taken, or a good one refused");
    long long valid = 0;
    // Counts over the whole map, so it is only an upper bound for the count inside the aperture.
    for (const float v : map) valid += is_valid(v, asked);
    if (!bad && valid == 0)
      expect(found == FIGURE_NO_VALID, "no valid value, but not NO_VALID");
    expect(found == FIGURE_OK || found == FIGURE_NO_VALID || bad,
           "Figure_find_aperture: a code of no meaning");
    if (found == FIGURE_OK) {
      expect(finite_aperture(ap), "an aperture found that others refuse");
      expect(ap.valid >= 1 && ap.valid <= valid,
             "a count in the aperture beyond the valid values");
    }
    // Drops whatever a failed call left in ap. The asked aperture may be good or bad by itself, so
    // the calls below see both kinds.
    if (found != FIGURE_OK) ap = asked;
  }
  const bool ap_ok = finite_aperture(ap);
  expect(std::memcmp(map.data(), original.data(), n * 4) == 0,
         "Figure_find_aperture changed the map");

  Figure_stats stats{};
  const int measured_status =
      Figure_statistics(map.data(), side, side, &ap, &stats);
  expect((measured_status == FIGURE_BAD_ARGUMENT) == !ap_ok,
         "Figure_statistics: a bad aperture taken, or a good one refused");
  if (ap_ok)
    expect(measured_status == FIGURE_OK || measured_status == FIGURE_NO_VALID,
           "Figure_statistics: a code of no meaning");
  if (measured_status == FIGURE_OK) {
    expect(stats.valid >= 1 && std::isfinite(stats.mean) &&
               std::isfinite(stats.rms) && stats.rms >= 0 &&
               std::isfinite(stats.std) && stats.std >= 0 &&
               std::isfinite(stats.pv) && stats.pv >= 0,
           "statistics that are not finite figures");
    // Only a successful search fills ap.valid; after a failure it is still the zero from asked,
    // and there is nothing to compare.
    if (found == FIGURE_OK)
      expect(stats.valid == ap.valid, "two counts of one aperture");
  }

  std::vector<double> c(indices.size());
  const int fitted = Figure_fit(map.data(), side, side, &ap, ordering,
                                normalization, indices.data(), count, c.data());
  const bool terms = terms_ok(ordering, normalization, indices);
  // Refusal must match exactly in both directions: a bad aperture or term list is always refused,
  // and nothing else is.
  expect((fitted == FIGURE_BAD_ARGUMENT) == (!ap_ok || !terms),
         "Figure_fit: a bad argument taken, or a good one refused");
  if (ap_ok && terms) {
    expect(measured(fitted), "Figure_fit: a code of no meaning");
    expect((fitted == FIGURE_NO_VALID) == (measured_status == FIGURE_NO_VALID),
           "Figure_fit and Figure_statistics disagree on an empty aperture");
    // With 6 terms, 5 valid values must give TOO_FEW and 6 must not, though 6 may still end in
    // FIGURE_SINGULAR.
    if (measured_status == FIGURE_OK)
      expect((fitted == FIGURE_TOO_FEW) == (stats.valid < count),
             "Figure_fit: TOO_FEW where the values were enough, or not");
  }
  if (fitted == FIGURE_OK)
    for (const double v : c)
      expect(std::isfinite(v), "a coefficient not finite");

  // Removal, of the fit or of coefficients from the input.
  const std::vector<double> &removed =
      fitted == FIGURE_OK && (flags & 16) ? c : given_coefficients;
  const int removal =
      Figure_remove(map.data(), side, side, &ap, ordering, normalization,
                    indices.data(), count, removed.data());
  // The coefficients are no part of the condition, so a NaN or infinite one from the input does
  // not excuse a refusal.
  expect((removal == FIGURE_BAD_ARGUMENT) == (!ap_ok || !terms),
         "Figure_remove: a bad argument taken, or a good one refused");
  expect(removal == FIGURE_OK || removal == FIGURE_BAD_ARGUMENT,
         "Figure_remove: a code of no meaning");
  // After a refusal every value must keep its bits; after success only values that were finite and
  // not nodata may differ.
  for (std::size_t k = 0; k < n; ++k)
    expect(same_bits(map[k], original[k]) ||
               (removal == FIGURE_OK && is_valid(original[k], ap)),
           "Figure_remove changed a value it must leave");

  // The residual's figures, and PVr of the map as it came.
  for (const float *values :
       {original.data(), static_cast<const float *>(map.data())}) {
    // Starts at a value the check below rejects, so a routine that says FIGURE_OK without storing
    // a result is caught.
    double pvr = -1.0;
    const int pvr_status = Figure_pvr(values, side, side, &ap, &pvr);
    expect((pvr_status == FIGURE_BAD_ARGUMENT) == !ap_ok,
           "Figure_pvr: a bad aperture taken, or a good one refused");
    if (ap_ok) expect(measured(pvr_status), "Figure_pvr: a code of no meaning");
    if (pvr_status == FIGURE_OK)
      expect(std::isfinite(pvr) && pvr >= 0.0, "a PVr not a finite figure");
    double exact = -1.0, marechal = -1.0;
    const int strehl = Figure_strehl(values, side, side, &ap, wavelength,
                                     wavefront, &exact, &marechal);
    const bool light = std::isfinite(wavelength) && wavelength > 0.0;
    // A wavelength too small for the largest valid value: its phase may
    // overflow, if that value lies in the aperture.
    double largest = 0.0;
    // Redone for each map because removal changes the values. It spans the whole map, not just the
    // aperture, so it can only overestimate.
    for (std::size_t k = 0; k < n; ++k)
      if (is_valid(values[k], ap))
        largest = std::fmax(largest, std::fabs(values[k]));
    // Twice the largest magnitude bounds the difference of any two values. With wavelength 1e-300
    // and largest 1e20 the product is about 1.3e321, beyond a double. An infinite quotient times a
    // largest of 0 is NaN and counts as well.
    const bool overflows =
        !std::isfinite(2.0 * 3.141592653589793 / wavelength * (2.0 * largest));
    // A possible overflow permits FIGURE_BAD_ARGUMENT but does not demand it, since the largest
    // value may lie outside the aperture.
    expect(!ap_ok || !light ? strehl == FIGURE_BAD_ARGUMENT
                            : strehl != FIGURE_BAD_ARGUMENT || overflows,
           "Figure_strehl: a bad argument taken, or a good one refused");
    if (ap_ok && light)
      expect(strehl == FIGURE_OK || strehl == FIGURE_NO_VALID ||
                 strehl == FIGURE_BAD_ARGUMENT,
             "Figure_strehl: a code of no meaning");
    if (strehl == FIGURE_OK) {
      // The small margin above 1 allows for rounding in the exact ratio; the Marechal one gets
      // none.
      expect(exact >= 0.0 && exact <= 1.0 + 1e-9,
             "an exact Strehl ratio outside [0, 1]");
      expect(marechal >= 0.0 && marechal <= 1.0,
             "a Marechal Strehl ratio outside [0, 1]");
    }
    Figure_stats residual{};
    const int s = Figure_statistics(values, side, side, &ap, &residual);
    if (s == FIGURE_OK)
      expect(std::isfinite(residual.rms) && std::isfinite(residual.pv),
             "residual statistics that are not finite figures");
  }
  return 0;
}
