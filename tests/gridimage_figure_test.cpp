// `gridimage figure` and --remove end to end: the built tool on maps made
// here from known Zernike coefficients, the polynomials written out as
// plain formulas in x and y.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::floats;
using test_support::Program_result;
using test_support::raw;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

// The one bad value inside the disk in the removal test. NaN equals nothing, itself included, so
// checks on it go through isnan or a comparison of bytes.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Runs the tool with dir as its working directory, so tests pass bare file names and the expected
// messages can quote them without a path.
Program_result tool(const Temp_dir &dir, const std::vector<std::string> &args) {
  return test_support::run_in(dir.path(), GRIDIMAGE_TOOL_PATH, args);
}

// The number after "key": at or after from in a JSON text, NaN if none.
double json_number(const std::string &json, const std::string &key,
                   std::size_t from = 0) {
  // The search text holds both quotes, the colon and one space, so "pv" does not match "pvr". A
  // from of npos, as when an earlier find failed, finds nothing and gives NaN, which then fails
  // the comparison it is used in.
  const std::size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return std::nan("");
  // The 4 counts two quotes, the colon and the space: for "pv" the number starts 2 + 4 = 6
  // characters on. strtod stops at the comma or brace after it. A value of null would read as 0,
  // not NaN, so a test for null has to look at the text.
  return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// The k-th {...} of the list under key, as text.
std::string json_item(const std::string &json, const std::string &key, int k) {
  // Returns "" when the list is missing or has no k-th item, k counting from 0; the tests use that
  // to check where a list ends. Items must be flat: the first ] is taken as the end of the list
  // and the first } as the end of the item.
  std::size_t at = json.find("\"" + key + "\": [");
  if (at == std::string::npos) return "";
  const std::size_t end = json.find(']', at);
  for (int i = 0; i <= k; ++i) {
    // The + 1 steps past the brace found last time, or past the key's opening quote on the first
    // turn. A brace beyond end belongs to something after the list, so it counts as no item.
    at = json.find('{', at + 1);
    if (at == std::string::npos || at > end) return "";
  }
  return json.substr(at, json.find('}', at) - at + 1);
}

// A 40 x 40 map, centre (19.5, 19.5) and radius 18 given on the command
// line, zero outside: RMS-normalised Noll piston 0.5, tilt x 0.25, power
// 0.1, astigmatism y 0.05, coma x -0.02.
constexpr double PISTON = 0.5, TILT_X = 0.25, POWER = 0.1, ASTIG_Y = 0.05,
                 COMA_X = -0.02;
// Rows are stored one after another, r * 40 + c, with y growing with the row. With radius 18 the
// disk reaches from column 2 to 37 (17.5 / 18 = 0.97 is inside, 18.5 / 18 = 1.03 outside) and
// likewise in rows, so the edge of the map is zero all round; the test of the edge message needs
// that.
std::vector<float> known_map() {
  std::vector<float> map(40 * 40, 0.0f);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) {
      const double x = (c - 19.5) / 18, y = (r - 19.5) / 18;
      const double r2 = x * x + y * y;
      if (std::sqrt(r2) > 1) continue;
      // The factors 2, sqrt(3), sqrt(6) and sqrt(8) give each polynomial an RMS of 1 over the unit
      // disk, so the constants are themselves the coefficients an RMS-normalised fit should
      // return.
      map[r * 40 + c] = static_cast<float>(
          PISTON + TILT_X * 2 * x + POWER * std::sqrt(3.0) * (2 * r2 - 1) +
          ASTIG_Y * std::sqrt(6.0) * 2 * x * y +
          COMA_X * std::sqrt(8.0) * (3 * r2 - 2) * x);
    }
  return map;
}

// The same centre and radius as known_map uses. With others the fit would see a shifted or scaled
// disk, and one term would leak into the rest: a moved centre turns tilt partly into piston.
// --nodata 0 keeps the zeros outside the disk out of the fit.
const std::vector<std::string> GEOMETRY = {"--nodata",  "0",        "--center",
                                           "19.5,19.5", "--radius", "18"};

// Joins two argument lists in order. a is taken by value, so a shared list such as GEOMETRY stays
// unchanged.
std::vector<std::string> with(std::vector<std::string> a,
                              const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fits one map under three conventions and checks that the same power term turns up at the right
// place, index and scale. A run in the default convention then checks the full table of
// coefficients.
TEST(FigureTool, JsonGivesTheMapsTermsInEachConvention) {
  Temp_dir dir;
  write_file(dir.file("m.raw"), raw(known_map()));
  struct Case {
    std::vector<std::string> options;
    const char *ordering, *normalization;
    int power_item;  // where (2, 0) stands in the terms
    int power_index;
    double power;
  };
  // Noll and Fringe count from 1 and put power after piston and two tilts: item 3, index 4. ANSI
  // counts from 0 and has an astigmatism before power: item 4, index 4. Under peak normalisation
  // power is 2r^2 - 1 without its sqrt(3), so the coefficient takes up that factor: 0.1 * 1.732 =
  // 0.1732.
  const Case cases[] = {
      {{}, "noll", "rms", 3, 4, POWER},
      {{"--ordering", "ansi"}, "ansi", "rms", 4, 4, POWER},
      {{"--ordering", "fringe", "--normalization", "peak"},
       "fringe",
       "peak",
       3,
       4,
       POWER * std::sqrt(3.0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ordering);
    // The first 15 terms of each ordering include all five that make up the map. The fit can
    // therefore match it to float rounding, which the 1e-6 tolerance below relies on.
    const Program_result r =
        tool(dir, with(with({"figure", "--json"}, GEOMETRY),
                       with(c.options, {"--fit", "15", "m.raw"})));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string &j = r.out;
    EXPECT_NE(j.find("\"aperture\": {\"center\": [19.5, 19.5], \"radius\": 18, "
                     "\"obscuration\": 0, \"valid\": "),
              std::string::npos)
        << j;
    EXPECT_NE(j.find(std::string("\"ordering\": \"") + c.ordering + "\""),
              std::string::npos);
    EXPECT_NE(
        j.find(std::string("\"normalization\": \"") + c.normalization + "\""),
        std::string::npos);
    EXPECT_EQ(j.find("\"strehl\""), std::string::npos);  // no wavelength
    const std::string power = json_item(j, "terms", c.power_item);
    EXPECT_NE(power.find("\"index\": " + std::to_string(c.power_index) +
                         ", \"n\": 2, \"m\": 0, \"name\": \"power\""),
              std::string::npos)
        << power;
    EXPECT_NEAR(json_number(power, "coefficient"), c.power, 1e-6);
    // Piston and tilt removed by default, in the ordering's order.
    const std::string tilt = json_item(j, "removed", 1);
    // Which tilt comes second depends on the ordering: x in Noll and Fringe, y in ANSI. The check
    // therefore stops at the common start of the name.
    EXPECT_NE(tilt.find("\"name\": \"tilt "), std::string::npos) << tilt;
    // Piston and two tilts are items 0 to 2, so a fourth item would mean that more was removed
    // than the default.
    EXPECT_EQ(json_item(j, "removed", 3), "");
    // A least-squares fit that includes piston leaves a residual of mean zero. The search starts
    // at "residual" so that a "mean" standing earlier in the text would not be read instead.
    EXPECT_NEAR(json_number(j, "mean", j.find("\"residual\"")), 0, 1e-9);
    EXPECT_GE(json_number(j, "pvr"), json_number(j, "pv"));
  }
  // Noll's full table: each known term where it belongs, the rest zero.
  const Program_result r =
      tool(dir, with(with({"figure", "--json"}, GEOMETRY), {"m.raw"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Indexed by Noll number, with slot 0 as filler. The slots after COMA_X, 9 to 11, are zero
  // because the initialiser is shorter than the array.
  const double want[12] = {0, PISTON, TILT_X, 0, POWER, ASTIG_Y, 0, 0, COMA_X};
  // No --fit is given here, so 36 is the tool's default number of terms. k counts items from 0 and
  // Noll from 1: item 3 is compared with want[4], the power of 0.1. From item 11 on, the expected
  // value is a plain 0, since want ends there.
  for (int k = 0; k < 36; ++k) {
    SCOPED_TRACE(k + 1);
    const std::string item = json_item(r.out, "terms", k);
    ASSERT_NE(item, "");
    EXPECT_NEAR(json_number(item, "coefficient"), k + 1 < 12 ? want[k + 1] : 0,
                1e-6);
  }
  EXPECT_EQ(json_item(r.out, "terms", 36), "");
}

// --fit 4 shortens the printed table but not the removal, which is asked for by name. Astigmatism
// and coma lie beyond the fourth term and stay in the residual that the Strehl ratios are computed
// from.
TEST(FigureTool, TextStatesTheConventionsAndTheStrehlRatio) {
  Temp_dir dir;
  write_file(dir.file("m.raw"), raw(known_map()));
  const Program_result r =
      tool(dir, with(with({"figure"}, GEOMETRY),
                     {"--remove", "piston,tilt,power", "--fit", "4",
                      "--wavelength", "10", "--wavefront", "m.raw"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Each expected text runs to its newline, so "radius: 18" cannot pass on a longer number such as
  // 180. The order of the lines is not checked here.
  for (const char *line :
       {"file: m.raw\n", "center: 19.5, 19.5 (column, row; y = row, upward)\n",
        "radius: 18\n", "obscuration: 0\n", "ordering: noll (from 1)\n",
        "normalization: rms (a coefficient is its term's RMS over the unit "
        "disk)\n",
        "angle: counter-clockwise from +x; m > 0 cos, m < 0 sin\n",
        "wavelength: 10 (wavefront)\n",
        "terms: 4, the map's own fit before any removal\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  // The removed table: piston, both tilts and power, with coefficients.
  const std::size_t removed = r.out.find("removed:\n");
  const std::size_t mean = r.out.find("residual mean: ");
  // npos is the largest size_t, so this also fails when the removed table is missing, before
  // substr could be given a bad start.
  ASSERT_LT(removed, mean);
  const std::string table = r.out.substr(removed, mean - removed);
  EXPECT_NE(table.find("      4   2    0  power "), std::string::npos) << table;
  // Five newlines: the "removed:" line and four terms, since "tilt" stands for two.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 5);
  // What is left is astigmatism and coma: sigma = sqrt(0.05^2 + 0.02^2)
  // about, over a sampled disk; exact and Marechal near each other.
  const std::size_t at = r.out.find("residual std: ");
  // Skips the 14 characters of the label. The expected value is hypot(0.05, 0.02) = 0.0539;
  // because the map is a sampled disk, the terms are not exactly orthogonal on it, hence the wide
  // 0.005.
  const double std = std::strtod(r.out.c_str() + at + 14, nullptr);
  EXPECT_NEAR(std, std::hypot(ASTIG_Y, COMA_X), 0.005);
  // The colon keeps this from matching "strehl marechal: ", so both searches can start from the
  // beginning of the text.
  const std::size_t s = r.out.find("strehl: ");
  const std::size_t m = r.out.find("strehl marechal: ");
  ASSERT_NE(s, std::string::npos);
  ASSERT_NE(m, std::string::npos);
  const double exact = std::strtod(r.out.c_str() + s + 8, nullptr);
  const double marechal = std::strtod(r.out.c_str() + m + 17, nullptr);
  // Marechal's formula is exp(-(2 pi sigma / wavelength)^2), here about exp(-0.0338^2) = 0.9989.
  // It is computed from the printed std, so the text must carry enough digits for 1e-9. No factor
  // of 2 is applied to sigma: the map is declared a wavefront.
  EXPECT_NEAR(marechal, std::exp(-std::pow(2 * M_PI * std / 10, 2)), 1e-9);
  EXPECT_NEAR(exact, marechal, 0.01 * marechal);
}

TEST(FigureTool, TakesAFitsFilesBlanksAndUnits) {
  // Written with its zeros as NaN and BUNIT: the figure needs no --nodata
  // then, and names the units.
  Temp_dir dir;
  write_file(dir.file("m.raw"), raw(known_map()));
  const Program_result made =
      tool(dir, {"convert", "--nx", "40", "--nodata", "0", "--units", "nm",
                 "m.raw", "m.fits"});
  // Only the tool's own message tells whether FITS was built in. This must come before the status
  // check, which would report such a build as a failure.
  if (made.err.find("without FITS support") != std::string::npos)
    GTEST_SKIP() << "skipped: this gridimage was built without cfitsio";
  ASSERT_EQ(made.status, 0) << made.err;
  // Centre and radius without --nodata, unlike GEOMETRY: the raw runs add it themselves, while the
  // FITS runs must do without.
  const std::vector<std::string> at = {"--center", "19.5,19.5", "--radius",
                                       "18"};
  const Program_result raw_run =
      tool(dir, with(with({"figure", "--nodata", "0"}, at), {"m.raw"}));
  const Program_result fits_run =
      tool(dir, with(with({"figure"}, at), {"m.fits"}));
  ASSERT_EQ(raw_run.status, 0) << raw_run.err;
  ASSERT_EQ(fits_run.status, 0) << fits_run.err;
  const std::size_t from = raw_run.out.find("center: ");
  EXPECT_EQ(raw_run.out.substr(0, from),
            "file: m.raw\nunits: not given (those of the map's values)\n");
  EXPECT_EQ(fits_run.out.substr(0, fits_run.out.find("center: ")),
            "file: m.fits\nunits: nm\n");
  // From the centre line on, both texts must agree to the byte, so the NaNs in the FITS file leave
  // out the same pixels as --nodata 0 does in the raw one.
  EXPECT_EQ(fits_run.out.substr(fits_run.out.find("center: ")),
            raw_run.out.substr(from));
  const Program_result json =
      tool(dir, with(with({"figure", "--json"}, at), {"m.fits"}));
  ASSERT_EQ(json.status, 0) << json.err;
  // rfind with position 0 can match only at the start, so this tests how the output begins.
  EXPECT_EQ(json.out.rfind("{\"units\": \"nm\", \"aperture\": ", 0), 0u)
      << json.out;
  const Program_result raw_json = tool(
      dir, with(with({"figure", "--nodata", "0", "--json"}, at), {"m.raw"}));
  ASSERT_EQ(raw_json.status, 0) << raw_json.err;
  EXPECT_EQ(raw_json.out.rfind("{\"units\": null, \"aperture\": ", 0), 0u)
      << raw_json.out;
}

// Bad arguments give status 2 and a pointer to the help; maps that cannot be fitted give status 1
// and name the file. m.raw exists and is readable, so the argument cases cannot fail for want of a
// file.
TEST(FigureTool, RefusesWhatItCannotFitWithTheReason) {
  Temp_dir dir;
  write_file(dir.file("m.raw"), raw(known_map()));
  write_file(dir.file("zeros.raw"), raw(std::vector<float>(16, 0.0f)));
  write_file(dir.file("small.raw"), raw({1, 2, 3, 4}));
  // Taken as 8 x 1, a single row: y is the same at every value, so tilt y cannot be told from
  // piston and the fit is singular although there are 8 values for 3 terms. small.raw is the other
  // case, 4 values against the default 36 terms.
  write_file(dir.file("row.raw"), raw({1, 2, 3, 4, 5, 6, 7, 8}));
  const std::string usage = " (see gridimage figure --help)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"figure", "--remove", "piston,defocus", "m.raw"},
       2,
       "gridimage: --remove wants piston, tilt, power, astigmatism, coma, "
       "trefoil, spherical, a number of terms or none, separated by commas, "
       "not 'piston,defocus'" +
           usage},
      {{"figure", "--fit", "0", "m.raw"},
       2,
       "gridimage: --fit wants a number of terms from 1, not '0'" + usage},
      {{"figure", "--radius", "-3", "m.raw"},
       2,
       "gridimage: --radius wants a number above 0, not '-3'" + usage},
      {{"figure", "--obscuration", "1", "m.raw"},
       2,
       "gridimage: --obscuration wants a ratio from 0 up to (not) 1, not '1'" +
           usage},
      {{"figure", "--center", "3", "m.raw"},
       2,
       "gridimage: --center wants X,Y (column, row), finite, not '3'" + usage},
      {{"figure", "--ordering", "fringe", "--fit", "40", "m.raw"},
       2,
       "gridimage: --fit asks for terms beyond Fringe Z37" + usage},
      {{"figure", "--wavelength", "0", "m.raw"},
       2,
       "gridimage: --wavelength wants a number above 0, not '0'" + usage},
      {{"figure", "m.raw", "m.raw"},
       2,
       "gridimage: figure wants one MAP" + usage},
      {{"figure", "--nodata", "0", "zeros.raw"},
       1,
       "gridimage: zeros.raw: no valid value in the aperture\n"},
      {{"figure", "small.raw"},
       1,
       "gridimage: small.raw: fewer values in the aperture than terms\n"},
      {{"figure", "--nx", "8", "--ny", "1", "--fit", "3", "row.raw"},
       1,
       "gridimage: row.raw: the terms cannot be told apart over the aperture "
       "(singular fit)\n"},
      {{"info", "--remove", "tilt", "--nx", "8", "--ny", "1", "row.raw"},
       1,
       "gridimage: row.raw: cannot remove the terms: the terms cannot be told "
       "apart over the aperture (singular fit)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    const Program_result r = tool(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The message is advice, not an error: the status stays 0 and the figure is still printed. Giving
// --nodata 0 silences it and also changes the fit.
TEST(FigureTool, NamesNodataZeroWhenTheEdgeIsZeroAllRound) {
  Temp_dir dir;
  write_file(dir.file("m.raw"), raw(known_map()));
  const Program_result plain = tool(dir, {"figure", "--fit", "3", "m.raw"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out, "");
  EXPECT_EQ(plain.err,
            "gridimage: m.raw: every value on the edge is 0, so the whole "
            "square was fitted; --nodata 0 leaves the zeros out\n");
  const Program_result given =
      tool(dir, {"figure", "--fit", "3", "--nodata", "0", "m.raw"});
  EXPECT_EQ(given.status, 0);
  EXPECT_EQ(given.err, "");
  // The whole square and the disk alone are different fits.
  EXPECT_NE(plain.out, given.out);
}

TEST(FigureTool, GivesTheRestWherePvrCannotBeHad) {
  // 25 values cannot hold Fringe Z1 to Z36: no PVr, the rest of the figure.
  Temp_dir dir;
  // A jagged 5 x 5 map: 0, 1, 4, 2, 2, 4, 1 and over again. Its 25 values are enough for the 6
  // terms asked for but not for the 36 that PVr needs.
  std::vector<float> map(25);
  for (int i = 0; i < 25; ++i) map[i] = static_cast<float>(i * i % 7);
  write_file(dir.file("m.raw"), raw(map));
  const Program_result text = tool(dir, {"figure", "--fit", "6", "m.raw"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\npvr: none (Fringe Z1 to Z36: fewer values in the "
                          "aperture than terms)\n"),
            std::string::npos)
      << text.out;
  const Program_result json =
      tool(dir, {"figure", "--fit", "6", "--json", "m.raw"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"pvr\": null"), std::string::npos) << json.out;
}

TEST(RemoveOption, InfoConvertAndPngWorkOnTheResidual) {
  // A tilted plane over a disk, no data (0) outside and a NaN inside:
  // piston and tilt removed it leaves zeros, and the no-data and NaN
  // values stay as they were.
  Temp_dir dir;
  std::vector<float> map(24 * 24, 0.0f);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c)
      if (std::hypot(c - 11.5, r - 11.5) <= 11)
        map[r * 24 + c] = 1.5f + 0.25f * c - 0.125f * r;
  // Inside the disk, so the fit has to leave it out by itself; --nodata 0 does not cover it.
  map[12 * 24 + 12] = NaN;
  write_file(dir.file("plane.raw"), raw(map));
  const Program_result info = tool(
      dir, {"info", "--nodata", "0", "--remove", "piston,tilt", "plane.raw"});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::size_t at = info.out.find("\nrms: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::fabs(std::strtod(info.out.c_str() + at + 6, nullptr)), 1e-6);

  // --remove takes a count as well as names: the first 3 terms are piston and both tilts, the same
  // set that info removed above.
  const Program_result convert =
      tool(dir, {"convert", "--nodata", "0", "--remove", "3", "plane.raw",
                 "residual.raw"});
  ASSERT_EQ(convert.status, 0) << convert.err;
  const std::vector<float> residual =
      floats(read_file(dir.file("residual.raw")));
  ASSERT_EQ(residual.size(), map.size());
  // The plane passes through exactly 0 at a few points of the disk, such as column 2, row 16: 1.5
  // + 0.5 - 2 = 0. Those count as no data too, so the branch goes by the value and not by the
  // place. memcmp is used because NaN would not compare equal to itself.
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] == 0.0f || std::isnan(map[i]))
      EXPECT_EQ(std::memcmp(&map[i], &residual[i], 4), 0) << i;
    else
      EXPECT_NEAR(residual[i], 0.0f, 1e-6) << i;
  }
#ifdef GRIDIMAGE_WITH_PNG
  // Run only where PNG is built in. It checks that the option is accepted and a file is written,
  // not the picture.
  const Program_result png = tool(
      dir, {"png", "--nodata", "0", "--remove", "tilt", "plane.raw", "p.png"});
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_TRUE(test_support::exists(dir.file("p.png")));
#endif
}

}  // namespace
