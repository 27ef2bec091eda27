// The gridimage tool end to end: the built program on files made here, its
// statistics checked against plain loops, its pictures decoded with libpng
// and read back with poppler's pdfinfo and pdftotext and Python's XML parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#ifdef GRIDIMAGE_WITH_PNG
#include <png.h>
#endif
#include <unistd.h>

#include "test_support.h"

namespace {

using test_support::bits;
using test_support::Program_result;
using test_support::raw;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

Program_result run_program(const std::string &folder,
                           const std::string &program,
                           const std::vector<std::string> &args) {
  return test_support::run_in(folder, program, args);
}

// The "key: value" blocks of info's output, one map per file.
std::vector<std::map<std::string, std::string>> blocks(
    const std::string &text) {
  std::vector<std::map<std::string, std::string>> result(1);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      result.emplace_back();
      continue;
    }
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) {
      ADD_FAILURE() << "not a key: value line: " << line;
      continue;
    }
    result.back()[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return result;
}

// What info must say of values, worked out the obvious way: a plain loop in
// double over the values that are finite and not the no-data value.
struct Expected {
  long long valid = 0, zeros = 0, non_finite = 0, no_data = 0;
  double min = 0, max = 0, mean = 0, rms = 0, std = 0, pv = 0;
};

Expected expected_stats(const std::vector<float> &values,
                        const float *no_data = nullptr) {
  Expected e;
  double sum = 0.0;
  double squares = 0.0;
  std::vector<float> valid;
  for (const float v : values) {
    if (no_data != nullptr &&
        (v == *no_data || (v != v && *no_data != *no_data))) {
      ++e.no_data;
      continue;
    }
    if (std::isnan(v) || std::isinf(v)) {
      ++e.non_finite;
      continue;
    }
    if (v == 0.0f) ++e.zeros;
    e.min = valid.empty() ? v : std::min<double>(e.min, v);
    e.max = valid.empty() ? v : std::max<double>(e.max, v);
    valid.push_back(v);
    sum += v;
    squares += static_cast<double>(v) * v;
  }
  e.valid = static_cast<long long>(valid.size());
  if (e.valid == 0) return e;
  e.mean = sum / e.valid;
  e.rms = std::sqrt(squares / e.valid);
  double spread = 0.0;
  for (const float v : valid) spread += (v - e.mean) * (v - e.mean);
  e.std = std::sqrt(spread / e.valid);
  e.pv = e.max - e.min;
  return e;
}

// Each figure must read back by strtof as the float nearest the expected one.
void expect_block(const std::map<std::string, std::string> &block,
                  const std::vector<float> &values,
                  const float *no_data = nullptr) {
  const Expected e = expected_stats(values, no_data);
  EXPECT_EQ(block.at("valid"), std::to_string(e.valid));
  EXPECT_EQ(block.at("zeros"), std::to_string(e.zeros));
  EXPECT_EQ(block.at("non-finite"), std::to_string(e.non_finite));
  if (no_data != nullptr) {
    EXPECT_EQ(block.at("nodata"), std::to_string(e.no_data));
  } else {
    EXPECT_EQ(block.count("nodata"), 0u);
  }
  const std::pair<const char *, double> figures[] = {
      {"min", e.min}, {"max", e.max}, {"mean", e.mean},
      {"rms", e.rms}, {"std", e.std}, {"pv", e.pv}};
  for (const auto &[key, want] : figures) {
    SCOPED_TRACE(key);
    ASSERT_EQ(block.count(key), 1u);
    const std::string &text = block.at(key);
    if (e.valid == 0) {
      EXPECT_EQ(text, "none");
      continue;
    }
    char *end = nullptr;
    const float got = std::strtof(text.c_str(), &end);
    EXPECT_EQ(*end, '\0') << text;
    if (std::string(key) == "min" || std::string(key) == "max") {
      // A zero of either sign is a right answer where both are present.
      EXPECT_EQ(got, static_cast<float>(want)) << text;
    } else {
      EXPECT_EQ(bits(got), bits(static_cast<float>(want))) << text;
    }
  }
}

class Gridimage : public testing::Test {
 protected:
  void put(const std::string &name, const std::string &bytes) {
    write_file(dir_.file(name), bytes);
  }
  Program_result run(const std::vector<std::string> &args) {
    return run_program(dir_.path(), GRIDIMAGE_TOOL_PATH, args);
  }

  Temp_dir dir_;
};

TEST_F(Gridimage, InfoPrintsOneBlockAFile) {
  if (test_support::emulator_widens_wrongly())
    GTEST_SKIP() << test_support::EMULATOR_WIDENS_WRONGLY;
  put("a.raw", raw({1.0f, -2.5f, 0.0f, NaN}));
  put("b.raw", raw(std::vector<float>(9, NaN)));
  const Program_result result = run({"info", "a.raw", "b.raw"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "file: a.raw\n"
            "bytes: 16\n"
            "shape: 2 x 2 float\n"
            "valid: 3\n"
            "min: -2.5\n"
            "max: 1\n"
            "mean: -0.5\n"
            "rms: 1.5545632\n"
            "std: 1.4719602\n"
            "pv: 3.5\n"
            "zeros: 1\n"
            "non-finite: 1\n"
            "\n"
            "file: b.raw\n"
            "bytes: 36\n"
            "shape: 3 x 3 float\n"
            "valid: 0\n"
            "min: none\n"
            "max: none\n"
            "mean: none\n"
            "rms: none\n"
            "std: none\n"
            "pv: none\n"
            "zeros: 0\n"
            "non-finite: 9\n");
}

TEST_F(Gridimage, InfoAgreesWithPlainLoops) {
  if (test_support::emulator_widens_wrongly())
    GTEST_SKIP() << test_support::EMULATOR_WIDENS_WRONGLY;
  struct Case {
    const char *what;
    std::vector<float> values;
    std::vector<std::string> shape_args;
    const char *shape;
  };
  std::vector<float> mixed;
  for (int k = 0; k < 36; ++k) mixed.push_back(std::sin(k * 0.7f) * 1e3f);
  mixed[3] = NaN;
  mixed[5] = INF;
  mixed[8] = -INF;
  mixed[13] = -0.0f;
  mixed[21] = 0.0f;
  mixed[30] = 0x1p-149f;  // the least subnormal
  const Case cases[] = {
      {"mixed, square from the size", mixed, {}, "6 x 6 float"},
      // Min_max starts from 1e32 and -1e32: values all beyond them must
      // still give their own extremes.
      {"all above 1e32", {3e38f, 2e32f, INF, 1.5e35f}, {}, "2 x 2 float"},
      {"all below -1e32", {-3e38f, -2e32f, -INF, -1.5e35f}, {}, "2 x 2 float"},
      {"exactly 1e32", {1e32f, 1e32f, 1e32f, 1e32f}, {}, "2 x 2 float"},
      {"rows given",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {"--nx", "4"},
       "4 x 3 float"},
      {"columns given", {1, 2, 3, 4, 5, 6}, {"--ny", "3"}, "2 x 3 float"},
      {"both given",
       {9, 8, 7, 6, 5, 4},
       {"--nx", "6", "--ny", "1"},
       "6 x 1 float"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    put("map.raw", raw(c.values));
    std::vector<std::string> args = c.shape_args;
    args.insert(args.begin(), "info");
    args.push_back("map.raw");
    const Program_result result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const auto found = blocks(result.out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("shape"), c.shape);
    EXPECT_EQ(found[0].at("bytes"), std::to_string(4 * c.values.size()));
    expect_block(found[0], c.values);
  }
}

TEST_F(Gridimage, InfoOfComplexFilesIsOfMagnitudes) {
  if (test_support::emulator_widens_wrongly())
    GTEST_SKIP() << test_support::EMULATOR_WIDENS_WRONGLY;
  const std::vector<float> pairs = {3, 4, 0,   0,     -0.0f, 0,  5, 12, NaN,
                                    1, 1, INF, 3e38f, 3e38f, -1, 0, 0,  -2};
  put("field.raw", raw(pairs));
  const Program_result result = run({"--complex", "info", "field.raw"});
  EXPECT_EQ(result.status, 0);
  const auto found = blocks(result.out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at("shape"), "3 x 3 complex");
  std::vector<float> magnitudes;
  for (std::size_t k = 0; k < pairs.size(); k += 2) {
    magnitudes.push_back(static_cast<float>(
        std::sqrt(static_cast<long double>(pairs[k]) * pairs[k] +
                  static_cast<long double>(pairs[k + 1]) * pairs[k + 1])));
  }
  // 3e38 + 3e38i has a magnitude beyond the float range: infinite.
  expect_block(found[0], magnitudes);
  EXPECT_EQ(found[0].at("non-finite"), "3");
}

TEST_F(Gridimage, InfoOfTheSampleMaps) {
  if (test_support::emulator_widens_wrongly())
    GTEST_SKIP() << test_support::EMULATOR_WIDENS_WRONGLY;
  ASSERT_EQ(run_program(dir_.path(), MAKE_SAMPLE_MAPS_PATH, {}).status, 0);
  ASSERT_EQ(run_program(dir_.path(), MAP_CONVERT_PATH, {}).status, 0);
  const char *const names[] = {"primary.new", "second.new"};
  std::vector<float> maps[2];
  for (int k = 0; k < 2; ++k) {
    const std::string bytes = read_file(dir_.file(names[k]));
    ASSERT_EQ(bytes.size(), 473344u);
    maps[k].resize(344 * 344);
    std::memcpy(maps[k].data(), bytes.data(), bytes.size());
  }
  const float zero = 0.0f;
  for (const float *no_data : {static_cast<const float *>(nullptr), &zero}) {
    SCOPED_TRACE(no_data != nullptr ? "--nodata 0" : "all values");
    std::vector<std::string> args = {"info", "primary.new", "second.new"};
    if (no_data != nullptr) args.insert(args.begin() + 1, {"--nodata", "0"});
    const Program_result result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const auto found = blocks(result.out);
    ASSERT_EQ(found.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(names[k]);
      EXPECT_EQ(found[k].at("file"), names[k]);
      EXPECT_EQ(found[k].at("shape"), "344 x 344 float");
      expect_block(found[k], maps[k], no_data);
    }
  }
}

TEST_F(Gridimage, InfoLeavesNoDataOut) {
  if (test_support::emulator_widens_wrongly())
    GTEST_SKIP() << test_support::EMULATOR_WIDENS_WRONGLY;
  struct Case {
    const char *what;
    const char *no_data;
    float value;
    std::vector<float> values;
  };
  const Case cases[] = {
      // -0 is the same value as 0, so neither counts.
      {"zero of either sign", "0", 0.0f, {0.0f, -0.0f, 2, 4, NaN, 0, 6, 0, 0}},
      {"-0 given", "-0", -0.0f, {0.0f, -0.0f, 2, 4}},
      {"a value inside the range", "-9999", -9999.0f, {-9999, 1, 3, -9999}},
      {"NaN marks no data", "nan", NaN, {NaN, 1, INF, 3}},
      {"nothing left", "5", 5.0f, {5, 5, 5, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    put("map.raw", raw(c.values));
    const Program_result result =
        run({"info", "--nodata", c.no_data, "map.raw"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const auto found = blocks(result.out);
    ASSERT_EQ(found.size(), 1u);
    expect_block(found[0], c.values, &c.value);
  }
}

TEST_F(Gridimage, InfoReadsFitsWithItsShape) {
  // 4 x 3: the shape comes from the header, not from a square size.
  const std::vector<float> values = {0, 1, 2, 3, 0, -5, 6, NaN, 8, 0, 10, 11};
  put("map.raw", raw(values));
  const Program_result made =
      run({"convert", "--nx", "4", "map.raw", "map.fits"});
  if (made.err.find("without FITS support") != std::string::npos)
    GTEST_SKIP() << "built without cfitsio";
  ASSERT_EQ(made.status, 0) << made.err;
  const Program_result result =
      run({"info", "--nodata", "0", "map.fits", "--nx", "4", "map.raw"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const auto found = blocks(result.out);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].at("shape"), "4 x 3 float");
  // A float FITS file's NaNs are its blanks: no data, beside the zeros.
  std::vector<float> blanked = values;
  for (float &v : blanked) v = std::isnan(v) ? 0.0f : v;
  const float zero = 0.0f;
  expect_block(found[0], blanked, &zero);
  EXPECT_EQ(found[0].at("nodata-value"), "0 and nan");
  EXPECT_EQ(found[1].at("nodata-value"), "0");
  // Every figure as for the raw file.
  for (const auto &[key, value] : found[1]) {
    if (key == "file" || key == "bytes" || key.starts_with("nodata") ||
        key == "non-finite")
      continue;
    EXPECT_EQ(found[0].at(key), value) << key;
  }
}

TEST_F(Gridimage, InfoReadsStandardInput) {
  if (test_support::emulator_widens_wrongly())
    GTEST_SKIP() << test_support::EMULATOR_WIDENS_WRONGLY;
  const std::vector<float> values = {0, 1.5f, -2, 0, 4, 0};
  put("map.raw", raw(values));
  const Program_result result = test_support::run_in(
      dir_.path(), GRIDIMAGE_TOOL_PATH,
      {"info", "--nodata", "0", "--nx", "3", "-"}, dir_.file("map.raw"));
  EXPECT_EQ(result.status, 0) << result.err;
  const auto found = blocks(result.out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at("file"), "-");
  EXPECT_EQ(found[0].at("shape"), "3 x 2 float");
  const float zero = 0.0f;
  expect_block(found[0], values, &zero);
}

TEST_F(Gridimage, FilesThatDoNotFitAreErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string bytes;
    std::string err;
  };
  const std::string map(473344, '\0');
  const Case cases[] = {
      {{"info", "m"},
       map.substr(1),
       "gridimage: m: 473343 bytes is not a square float image (n x n x 4 "
       "bytes); give --nx and --ny\n"},
      {{"info", "--nx", "344", "--ny", "344", "m"},
       map.substr(1),
       "gridimage: m: 473343 bytes, but 344 x 344 floats take 473344\n"},
      // A size that fits the other element size says so: read as floats,
      // complex values would make a picture of noise.
      {{"info", "--complex", "m"},
       std::string(16, '\0'),
       "gridimage: m: 16 bytes is not a square complex image (n x n x 8 "
       "bytes), but 2 x 2 floats: give --type f4, or --nx and --ny\n"},
      // An 8-byte size names both readings: doubles and complex values.
      {{"info", "m"},
       map + map,
       "gridimage: m: 946688 bytes is not a square float image (n x n x 4 "
       "bytes), but 344 x 344 values of 8 bytes: give --type f8 if they are "
       "doubles or --type c8 if they are complex, else --nx and --ny\n"},
      {{"info", "--nx", "344", "--ny", "344", "m"},
       map + map,
       "gridimage: m: 946688 bytes, but 344 x 344 floats take 473344; give "
       "--type f8 if its values are doubles or --type c8 if they are "
       "complex\n"},
      {{"info", "--type", "f8", "--nx", "344", "--ny", "344", "m"},
       map,
       "gridimage: m: 473344 bytes, but 344 x 344 doubles take 946688; give "
       "--type f4 if its values are floats\n"},
      {{"info", "--complex", "m"},
       std::string(24, '\0'),
       "gridimage: m: 24 bytes is not a square complex image (n x n x 8 "
       "bytes); give --nx and --ny\n"},
      // nx * ny * 8 wraps 64 bits to this very size.
      {{"info", "--complex", "--nx", "2147437309", "--ny", "1073764994", "m"},
       std::string(537552, '\0'),
       "gridimage: m: 537552 bytes, but 2147437309 x 1073764994 complex "
       "values take 18446744073710089168\n"},
      {{"info", "--nx", "2147483647", "--ny", "2147483647", "m"},
       std::string(16, '\0'),
       "gridimage: m: 16 bytes, but 2147483647 x 2147483647 floats take "
       "18446744056529682436\n"},
      {{"info", "--nx", "5", "m"},
       std::string(24, '\0'),
       "gridimage: m: 24 bytes is not a whole number of rows of 5 floats\n"},
      {{"info", "--ny", "4", "--complex", "m"},
       std::string(24, '\0'),
       "gridimage: m: 24 bytes is not a whole number of columns of 4 complex "
       "values\n"},
      {{"info", "m"}, "", "gridimage: m: empty file\n"},
      {{"info", "missing"},
       "",
       "gridimage: missing: No such file or directory\n"},
      {{"info", "."}, "", "gridimage: .: Is a directory\n"},
#ifdef GRIDIMAGE_WITH_PNG
      {{"png", "m", "m.png"},
       map.substr(4),
       "gridimage: m: 473340 bytes is not a square float image (n x n x 4 "
       "bytes); give --nx and --ny\n"},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    put("m", c.bytes);
    const Program_result result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_FALSE(test_support::exists(dir_.file("m.png")));
}

TEST_F(Gridimage, InfoGoesOnPastABadFile) {
  put("good.raw", raw({1, 2, 3, 4}));
  put("short.raw", "abc");
  const Program_result result = run({"info", "short.raw", "good.raw"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "gridimage: short.raw: 3 bytes is not a square float image (n x "
            "n x 4 bytes); give --nx and --ny\n");
  const auto found = blocks(result.out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at("file"), "good.raw");
}

// A usage error, pointing at the command's help when there is a command.
std::string usage(const std::string &what, const std::string &command = "") {
  return "gridimage: " + what + " (see gridimage " +
         (command.empty() ? "" : command + " ") + "--help)\n";
}

TEST_F(Gridimage, UsageErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, usage("no command given")},
      {{"frob", "x"}, usage("unknown command 'frob'")},
      {{"info"}, usage("info wants at least one FILE", "info")},
      {{"png", "a"}, usage("png wants FILE and OUT.png", "png")},
      {{"png", "a", "b", "c"}, usage("png wants FILE and OUT.png", "png")},
      {{"info", "--nx", "0", "a"},
       usage("--nx wants a positive whole number, not '0'", "info")},
      {{"info", "--ny=12x", "a"},
       usage("--ny wants a positive whole number, not '12x'", "info")},
      {{"info", "--nx", "2147483648", "a"},
       usage("--nx wants a positive whole number, not '2147483648'", "info")},
      {{"png", "--range", "1:1", "a", "b"},
       usage("--range wants MIN:MAX, finite, MIN < MAX, not '1:1'", "png")},
      {{"png", "--range", "0:nan", "a", "b"},
       usage("--range wants MIN:MAX, finite, MIN < MAX, not '0:nan'", "png")},
      {{"png", "--range", "0", "a", "b"},
       usage("--range wants MIN:MAX, finite, MIN < MAX, not '0'", "png")},
      {{"png", "--range", ":1", "a", "b"},
       usage("--range wants MIN:MAX, finite, MIN < MAX, not ':1'", "png")},
      {{"info", "--nodata", "zero", "a"},
       usage("--nodata wants a number, not 'zero'", "info")},
      {{"info", "--nodata", " 0", "a"},  // strtof alone would skip the space
       usage("--nodata wants a number, not ' 0'", "info")},
      {{"png", "--pixel-scale", "0mm", "a", "b"},
       usage("--pixel-scale wants a positive number and a unit, not '0mm'",
             "png")},
      {{"png", "--pixel-scale", "mm", "a", "b"},
       usage("--pixel-scale wants a positive number and a unit, not 'mm'",
             "png")},
      {{"png", "--origin", "bottom", "a", "b"},
       usage("--origin wants lower or upper, not 'bottom'", "png")},
      {{"convert", "--scale", "inf", "a", "b"},
       usage("--scale wants a finite number, not 'inf'", "convert")},
      {{"convert", "--from", "png", "a", "b"},
       usage("--from wants raw, fits, npy, text or csv, not 'png'", "convert")},
      {{"convert", "--type", "f2", "a", "b"},
       usage("--type wants f4, f8 or c8, not 'f2'", "convert")},
      {{"info", "--byte-order", "middle", "a"},
       usage("--byte-order wants native, little or big, not 'middle'", "info")},
      {{"convert", "--to", "tif", "a", "b"},
       usage("--to wants raw, fits, npy, text or csv, not 'tif'", "convert")},
      {{"convert", "--units", "\xB5m", "a", "b"},
       usage("--units wants at most 68 printable ASCII characters, not "
             "'\xB5m'",
             "convert")},
      // In getopt's own words: the option as typed where it matched none or
      // several, its full name where it matched one.
      {{"info", "--n", "100", "a"},
       "gridimage: option '--n' is ambiguous; possibilities: '--nx' '--ny' "
       "'--nodata'\n"},
      {{"--n=100", "info", "a"},
       "gridimage: option '--n=100' is ambiguous; possibilities: '--nx' "
       "'--ny' '--nodata'\n"},
      {{"convert", "--o", "f8", "a", "b"},  // only convert has --out-*
       "gridimage: option '--o' is ambiguous; possibilities: '--out-type' "
       "'--out-byte-order'\n"},
      {{"png", "--r", "1", "a", "b"},  // png's own options only
       "gridimage: option '--r' is ambiguous; possibilities: '--range' "
       "'--remove'\n"},
      {{"info", "--bogus=1", "a"},
       "gridimage: unrecognized option '--bogus=1'\n"},
      {{"info", "-q", "a"}, "gridimage: invalid option -- 'q'\n"},
      {{"info", "a", "--n"},
       "gridimage: option '--n' is ambiguous; possibilities: '--nx' '--ny' "
       "'--nodata'\n"},
      {{"info", "a", "--nod"},
       "gridimage: option '--nodata' requires an argument\n"},
      {{"png", "--div=yes", "a", "b"},
       "gridimage: option '--diverging' doesn't allow an argument\n"},
      {{"info", "--range", "0:1", "a"},
       "gridimage: option '--range' is for png only\n"},
      {{"info", "--units", "nm", "a"},
       "gridimage: option '--units' is for png and convert only\n"},
      {{"convert", "--diverging", "a", "b"},
       "gridimage: option '--diverging' is for png only\n"},
      {{"convert", "--json", "a", "b"},
       "gridimage: option '--json' is for figure only\n"},
      {{"info", "--wavelength", "1", "a"},
       "gridimage: option '--wavelength' is for figure only\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    const Program_result result = run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(Gridimage, OptionsStandAnywhereBeforeADoubleDash) {
  put("map.raw", raw({1, 2, 3, 4, 5, 6}));
  put("--nx", raw({7, 8, 9, 10}));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shapes;  // of the files shown, in order
  };
  const Case cases[] = {
      {{"--nx", "3", "info", "map.raw"}, {"3 x 2 float"}},
      {{"info", "map.raw", "--nx=2"}, {"2 x 3 float"}},
      {{"info", "--ny", "1", "map.raw"}, {"6 x 1 float"}},
      // After "--" an operand may look like an option.
      {{"info", "--nx", "2", "--", "map.raw", "--nx"},
       {"2 x 3 float", "2 x 2 float"}},
      {{"--", "info", "--nx"}, {"2 x 2 float"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Program_result result = run(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto found = blocks(result.out);
    ASSERT_EQ(found.size(), c.shapes.size());
    for (std::size_t i = 0; i < found.size(); ++i)
      EXPECT_EQ(found[i].at("shape"), c.shapes[i]);
  }
}

TEST_F(Gridimage, HelpAndVersion) {
  Program_result result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("Usage: gridimage info", 0), 0u);
  EXPECT_NE(result.out.find("2 on a usage error"), std::string::npos);
  result = run({"info", "-V"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "gridimage " GRIDIMAGE_VERSION
            "\nCopyright (c) 2026 the gridimage authors; MIT licence\n");
}

#if defined(GRIDIMAGE_WITH_CAIRO) && defined(GRIDIMAGE_WITH_PNG)

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  std::uint32_t at(int x, int y) const {
    const std::uint8_t *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
};

Picture decode(const std::string &path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return picture;
  }
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    picture = {};
  }
  return picture;
}

constexpr std::uint32_t RED = 0xFF0000;
constexpr std::uint32_t WHITE = 0xFFFFFF;
constexpr std::uint32_t BLACK = 0x000000;
constexpr std::uint32_t GREY = 0x808080;  // no data, as the help says

// The pixels a map of nx x ny elements takes, as the help describes it:
// enlarged by a whole factor to 256 on its shorter side while its longer
// side stays within 1024, or reduced by a whole factor to within 1024.
struct Side {
  int width, height;
};
Side drawn_size(int nx, int ny) {
  const int shorter = std::min(nx, ny);
  const int longer = std::max(nx, ny);
  if (longer > 1024) {
    const int f = (longer + 1023) / 1024;
    return {(nx + f - 1) / f, (ny + f - 1) / f};
  }
  const int k =
      shorter >= 256
          ? 1
          : std::max(1, std::min((256 + shorter - 1) / shorter, 1024 / longer));
  return {nx * k, ny * k};
}

// Where the map of width x height pixels lies: the top left pixel inside a
// one-pixel black frame of exactly that size, or {-1, -1}.
std::array<int, 2> find_map(const Picture &p, int width, int height) {
  auto black = [&](int x, int y) { return p.at(x, y) == BLACK; };
  for (int y = 0; y + height + 1 < p.height; ++y) {
    for (int x = 0; x + width + 1 < p.width; ++x) {
      if (!black(x, y)) continue;
      bool frame = true;
      for (int i = 0; frame && i < width + 2; ++i)
        frame = black(x + i, y) && black(x + i, y + height + 1);
      for (int i = 0; frame && i < height + 2; ++i)
        frame = black(x, y + i) && black(x + width + 1, y + i);
      if (frame) return {x + 1, y + 1};
    }
  }
  return {-1, -1};
}

bool any_ink_right_of(const Picture &picture, int x0) {
  for (int y = 0; y < picture.height; ++y) {
    for (int x = x0; x < picture.width; ++x) {
      if (picture.at(x, y) == BLACK) return true;
    }
  }
  return false;
}

// A picture of an nx x ny map and where its parts lie: the map at (x0, y0),
// every element a square of k x k pixels; the bar at column bar from row y0
// down bar_height rows, framed, its ticks right of its frame.
struct Drawn {
  Picture picture;
  int nx = 0, ny = 0, k = 0, x0 = -1, y0 = -1;
  int bar = -1, bar_width = 0, bar_height = 0;

  std::uint32_t element(int x, int y) const {
    return picture.at(x0 + x * k + k / 2, y0 + y * k + k / 2);
  }
  std::uint32_t bar_top() const { return picture.at(bar, y0); }
  std::uint32_t bar_bottom() const {
    return picture.at(bar, y0 + bar_height - 1);
  }
  int tick_column() const { return bar + bar_width + 2; }  // past the frame
};

// Finds the parts of a picture of an nx x ny map; bar stays -1 without one.
Drawn locate(Picture picture, int nx, int ny) {
  Drawn d;
  d.picture = std::move(picture);
  d.nx = nx;
  d.ny = ny;
  const Side side = drawn_size(nx, ny);
  d.k = side.width / nx;
  const auto [x0, y0] = find_map(d.picture, side.width, side.height);
  EXPECT_GE(x0, 0) << "no frame of " << side.width << " x " << side.height;
  if (x0 < 0) return d;
  d.x0 = x0;
  d.y0 = y0;
  // Right of the map's frame, on its first row: white, then the bar's frame.
  for (int x = x0 + side.width + 1; x < d.picture.width; ++x) {
    if (d.picture.at(x, y0) == WHITE) continue;
    if (d.picture.at(x, y0) != BLACK) break;
    d.bar = x + 1;
    while (y0 + d.bar_height < d.picture.height &&
           d.picture.at(d.bar, y0 + d.bar_height) != BLACK)
      ++d.bar_height;
    while (d.bar + d.bar_width < d.picture.width &&
           d.picture.at(d.bar + d.bar_width, y0) != BLACK)
      ++d.bar_width;
    break;
  }
  return d;
}

// OKLab coordinates of an sRGB colour.
std::array<double, 3> oklab(std::uint32_t c) {
  auto linear = [](int byte) {
    const double x = byte / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  const double r = linear(c >> 16 & 255);
  const double g = linear(c >> 8 & 255);
  const double b = linear(c & 255);
  const double l =
      std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m =
      std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s =
      std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double distance(std::uint32_t a, std::uint32_t b) {
  const auto p = oklab(a);
  const auto q = oklab(b);
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) +
                   (p[1] - q[1]) * (p[1] - q[1]) +
                   (p[2] - q[2]) * (p[2] - q[2]));
}

class GridimagePng : public Gridimage {
 protected:
  // Draws values as an nx-wide map with the options into out and returns
  // the tool's result.
  Program_result draw_to(const std::vector<float> &values, int nx,
                         std::vector<std::string> options,
                         const std::string &out) {
    put("map.raw", raw(values));
    options.insert(options.begin(), "png");
    options.insert(options.end(), {"--nx", std::to_string(nx), "map.raw", out});
    return run(options);
  }

  // Draws values as an nx-wide map with the options and decodes the result.
  Drawn draw(const std::vector<float> &values, int nx,
             std::vector<std::string> options = {}) {
    const bool complex =
        std::find(options.begin(), options.end(), "--complex") != options.end();
    const Program_result result = draw_to(values, nx, options, "map.png");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    if (result.status != 0) return {};
    const int ny = static_cast<int>(values.size()) / nx / (complex ? 2 : 1);
    return locate(decode(dir_.file("map.png")), nx, ny);
  }

  // The text of a PDF drawn from values, through poppler's pdftotext; empty
  // after a skip.
  std::string pdf_text(const std::vector<float> &values, int nx,
                       const std::vector<std::string> &options) {
    const Program_result result = draw_to(values, nx, options, "map.pdf");
    EXPECT_EQ(result.status, 0) << result.err;
    const Program_result text = run_program(dir_.path(), "/usr/bin/pdftotext",
                                            {"-layout", "map.pdf", "-"});
    EXPECT_EQ(text.status, 0) << text.err;
    return text.out;
  }
};

TEST_F(GridimagePng, ShowsTheMapWithAColourBar) {
  // 32 x 30: a ramp from -1 to 1 along each row, a NaN and infinities.
  constexpr int NX = 32;
  constexpr int NY = 30;
  std::vector<float> values(NX * NY);
  for (int y = 0; y < NY; ++y) {
    for (int x = 0; x < NX; ++x) values[y * NX + x] = -1.0f + x / 15.5f;
  }
  values[5 * NX + 7] = NaN;
  values[6 * NX + 7] = INF;
  values[7 * NX + 7] = -INF;
  const Drawn d = draw(values, NX);
  ASSERT_GT(d.bar, 0);
  EXPECT_EQ(d.bar_height, NY * d.k);              // as tall as the map
  EXPECT_EQ(d.element(0, 0), d.bar_bottom());     // the least value
  EXPECT_EQ(d.element(NX - 1, 20), d.bar_top());  // the greatest
  EXPECT_EQ(d.element(7, 5), RED);                // NaN
  EXPECT_EQ(d.element(7, 6), RED);                // and infinities
  EXPECT_EQ(d.element(7, 7), RED);
  EXPECT_EQ(d.element(7, 8), d.element(7, 9));  // one column, one colour
  for (int y = d.y0; y < d.y0 + d.bar_height; ++y)
    EXPECT_NE(d.picture.at(d.bar, y), RED);
  EXPECT_TRUE(any_ink_right_of(d.picture, d.bar + 11));  // ticks and labels
}

TEST_F(GridimagePng, EnlargesSmallMapsAndReducesLargeOnes) {
  struct Case {
    int nx, ny;
    int width, height;  // of the map in the picture
  };
  const Case cases[] = {
      {4, 4, 256, 256},      // 64 pixels an element
      {3, 3, 258, 258},      // the least factor that reaches 256: 86
      {32, 30, 288, 270},    // by the shorter side: 9
      {344, 344, 344, 344},  // large enough already
      {300, 2, 900, 6},      // 128 would be 38400 wide: the longer side caps it
      {1, 300, 3, 900},      // the same, upright
      {5000, 1, 1000, 1},    // a pixel a block of 5
      {2048, 3, 1024, 2},    // a block of 2 x 2, the last row of blocks half
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
    const Side side = drawn_size(c.nx, c.ny);
    ASSERT_EQ(side.width, c.width);  // the rule the other tests rely on
    ASSERT_EQ(side.height, c.height);
    std::vector<float> values(static_cast<std::size_t>(c.nx) * c.ny);
    // Neighbours differ, so each element's square shows on its own.
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>((i * 7919) % 101);
    const Drawn d = draw(values, c.nx);
    ASSERT_GE(d.x0, 0);
    EXPECT_GT(d.bar, d.x0 + c.width);
    if (c.nx * c.ny > 16) continue;
    for (int y = 0; y < c.ny; ++y) {
      for (int x = 0; x < c.nx; ++x) {
        const std::uint32_t colour = d.element(x, y);
        for (int py = y * d.k; py < (y + 1) * d.k; ++py) {
          for (int px = x * d.k; px < (x + 1) * d.k; ++px)
            ASSERT_EQ(d.picture.at(d.x0 + px, d.y0 + py), colour)
                << px << ", " << py;
        }
      }
    }
  }
}

TEST_F(GridimagePng, ReducedMapsShowTheMeanOfEachBlock) {
  // 2050 x 6 in blocks of 3 x 3 (--nodata 0): each pixel of the top row
  // of blocks a case.
  constexpr int NX = 2050;
  std::vector<float> values(NX * 6, 6.0f);
  auto block = [&](int b, std::vector<float> nine) {
    for (int i = 0; i < 9; ++i) values[i / 3 * NX + b * 3 + i % 3] = nine[i];
  };
  block(0, {2, 0, 0, 4, 0, 0, 0, 0, 0});  // mean 3 of its valid values
  block(1, {3, 3, 3, 3, 3, 3, 3, 3, 3});
  block(2, {NaN, 3, 3, 3, 3, 3, 3, 3, 3});  // a non-finite value shows
  block(3, {0, 0, 0, 0, 0, 0, 0, 0, 0});    // nothing but no-data
  block(4, {1, 1, 1, 1, 1, 1, 1, 1, 1});    // the least value
  block(5, {9, 9, 9, 9, 9, 9, 9, 9, 9});    // the greatest
  const Drawn d = draw(values, NX, {"--nodata", "0"});
  ASSERT_GT(d.bar, 0);
  ASSERT_EQ(d.k, 0);  // a pixel is less than an element
  const Picture &p = d.picture;
  EXPECT_EQ(p.at(d.x0, d.y0), p.at(d.x0 + 1, d.y0));
  EXPECT_NE(p.at(d.x0, d.y0), p.at(d.x0 + 6, d.y0));  // 3, not 6
  EXPECT_EQ(p.at(d.x0 + 2, d.y0), RED);
  EXPECT_EQ(p.at(d.x0 + 3, d.y0), GREY);
  EXPECT_EQ(p.at(d.x0 + 4, d.y0), d.bar_bottom());
  EXPECT_EQ(p.at(d.x0 + 5, d.y0), d.bar_top());
}

TEST_F(GridimagePng, OriginLowerPutsRowZeroAtTheBottom) {
  // Three rows of distinct values; each row drawn where the origin says.
  const std::vector<float> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const Drawn upper = draw(values, 4);
  const Drawn lower = draw(values, 4, {"--origin", "lower"});
  const Drawn given = draw(values, 4, {"--origin=upper"});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(lower.element(x, 2 - y), upper.element(x, y));
      EXPECT_EQ(given.element(x, y), upper.element(x, y));
    }
  }
  EXPECT_EQ(upper.element(0, 0), upper.bar_bottom());  // 0, the least
  EXPECT_EQ(lower.element(0, 2), lower.bar_bottom());
  EXPECT_EQ(lower.element(3, 0), lower.bar_top());  // 11, the greatest
  EXPECT_EQ(lower.bar_top(), upper.bar_top());      // the bar stays
}

TEST_F(GridimagePng, NoDataIsGreyOffEitherScale) {
  // An aperture: zeros of both signs outside, values inside, one NaN.
  const std::vector<float> values = {0, -0.0f, 0,  0, 0.5f, -1, 0, 2,
                                     3, NaN,   -2, 0, 0,    0,  1, 0};
  for (const bool diverging : {false, true}) {
    SCOPED_TRACE(diverging ? "diverging" : "sequential");
    std::vector<std::string> options = {"--nodata", "0"};
    if (diverging) options.push_back("--diverging");
    const Drawn d = draw(values, 4, options);
    ASSERT_GT(d.bar, 0);
    for (int i = 0; i < 16; ++i) {
      const std::uint32_t c = d.element(i % 4, i / 4);
      if (values[i] == 0.0f) {
        EXPECT_EQ(c, GREY) << i;
      } else if (std::isnan(values[i])) {
        EXPECT_EQ(c, RED);
      } else {
        EXPECT_NE(c, GREY) << i;
      }
    }
    // The scale spans the valid values alone: -2 is its low end, or 3 its
    // top, less -3 the diverging scale's low end.
    EXPECT_EQ(d.element(diverging ? 0 : 2, 2),
              diverging ? d.bar_top() : d.bar_bottom());
    // No entry of the bar comes near grey or red.
    for (int y = d.y0; y < d.y0 + d.bar_height; ++y) {
      const std::uint32_t c = d.picture.at(d.bar, y);
      EXPECT_GT(distance(c, GREY), 0.08) << y;
      EXPECT_GT(distance(c, RED), 0.1) << y;
    }
  }
  // Without --nodata the zeros are values like any other.
  const Drawn plain = draw(values, 4);
  EXPECT_NE(plain.element(0, 0), GREY);
  EXPECT_EQ(plain.element(0, 0), plain.element(1, 0));
}

TEST_F(GridimagePng, DivergingScaleIsCentredOnZero) {
  // -2 .. 1: the scale runs from -2 to 2, so 1 is not its top.
  const std::vector<float> values = {
      -2, -1, 0, 1, -0.0f, 0.5f, -0.5f, 0, 0.05f, -0.05f, 0, 0, 0, 0, 0, 0};
  const Drawn d = draw(values, 4, {"--diverging"});
  ASSERT_GT(d.bar, 0);
  const std::uint32_t zero = d.element(2, 0);
  EXPECT_EQ(d.element(0, 1), zero);  // -0
  // A light neutral: equal channels, near white but not the background.
  EXPECT_EQ(zero >> 16 & 255, zero & 255);
  EXPECT_EQ(zero >> 8 & 255, zero & 255);
  EXPECT_GT(oklab(zero)[0], 0.85);
  EXPECT_NE(zero, WHITE);
  EXPECT_EQ(d.element(0, 0), d.bar_bottom());  // -2
  EXPECT_NE(d.element(3, 0), d.bar_top());     // 1
  // Blue below zero, red above, and equally strong at equal distances.
  for (const auto &[below, above] :
       {std::pair{d.element(1, 0), d.element(3, 0)},     // -1, 1
        std::pair{d.element(2, 1), d.element(1, 1)}}) {  // -0.5, 0.5
    const auto b = oklab(below);
    const auto r = oklab(above);
    EXPECT_LT(b[2], -0.02);         // OKLab b < 0: blue
    EXPECT_GT(r[1], 0.02);          // OKLab a > 0: red
    EXPECT_NEAR(b[0], r[0], 0.01);  // same lightness
    EXPECT_NEAR(std::hypot(b[1], b[2]), std::hypot(r[1], r[2]), 0.01);
  }
  // The middle of the bar is zero's colour; the ends are dark.
  EXPECT_LT(distance(d.picture.at(d.bar, d.y0 + (d.bar_height - 1) / 2), zero),
            0.01);
  EXPECT_LT(oklab(d.bar_top())[0], 0.6);
  EXPECT_LT(oklab(d.bar_bottom())[0], 0.6);
  // Small values of either sign stay near the centre, on their own side.
  EXPECT_NE(d.element(0, 2), zero);
  EXPECT_NE(d.element(1, 2), zero);
  EXPECT_LT(distance(d.element(0, 2), zero), 0.03);
  EXPECT_NEAR(distance(d.element(0, 2), zero), distance(d.element(1, 2), zero),
              0.005);
}

TEST_F(GridimagePng, DrawsMapsWithNothingToScale) {
  enum Want { MIDDLE, TOP, NEUTRAL, FIXED };  // where every element's colour is
  struct Case {
    const char *what;
    std::vector<float> values;
    std::vector<std::string> options;
    Want want;
    std::uint32_t colour = 0;  // for FIXED
  };
  const Case cases[] = {
      {"one value", {2.5f, 2.5f, 2.5f, 2.5f}, {}, MIDDLE},
      {"a single element", {7}, {}, MIDDLE},
      // From -2.5 to 2.5: the value is the top.
      {"one value, diverging", {2.5f, 2.5f, 2.5f, 2.5f}, {"--diverging"}, TOP},
      {"all zero, diverging", {0, -0.0f, 0, 0}, {"--diverging"}, NEUTRAL},
      {"no data at all", {0, 0, 0, 0}, {"--nodata", "0"}, FIXED, GREY},
      {"nothing finite", {NaN, INF, -INF, NaN}, {}, FIXED, RED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int side = c.values.size() == 1 ? 1 : 2;
    const Drawn d = draw(c.values, side, c.options);
    ASSERT_GE(d.x0, 0);
    EXPECT_EQ(d.bar == -1, c.want == FIXED);  // no bar for want of a range
    const std::uint32_t first = d.element(0, 0);
    for (int i = 0; i < side * side; ++i)
      EXPECT_EQ(d.element(i % side, i / side), first) << i;
    switch (c.want) {
      case MIDDLE:
        EXPECT_EQ(first, d.picture.at(d.bar, d.y0 + (d.bar_height - 1) / 2));
        break;
      case TOP:
        EXPECT_EQ(first, d.bar_top());
        break;
      case NEUTRAL:
        EXPECT_EQ(first >> 16, first & 255);
        EXPECT_EQ(first >> 8 & 255, first & 255);
        break;
      case FIXED:
        EXPECT_EQ(first, c.colour);
        break;
    }
  }
}

TEST_F(GridimagePng, ColourBarHasTicksAtRoundValues) {
  struct Case {
    const char *what;
    float lo, hi;
  };
  const Case cases[] = {
      {"0 to 1", 0.0f, 1.0f},
      {"an aperture's range", -0.058652114f, 0.064181246f},
      {"large values", 1234.5f, 98765.0f},
      {"away from zero", 1000.25f, 1000.75f},
      {"negative", -3e-7f, -1e-7f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> values(256 * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = c.lo + (c.hi - c.lo) * static_cast<float>(i % 7) / 6;
    const Drawn d = draw(values, 256);
    ASSERT_GT(d.bar, 0);
    const int h = d.bar_height;
    // A tick is a mark right of the bar's frame; the labels are further
    // right.
    const int x = d.tick_column();
    std::vector<int> rows;
    for (int y = 0; y < h; ++y) {
      if (d.picture.at(x, d.y0 + y) == BLACK) rows.push_back(y);
    }
    ASSERT_GE(rows.size(), 3u);
    EXPECT_TRUE(any_ink_right_of(d.picture, x + 4));
    // Each stands at a multiple of one round step (1, 2 or 5 times a power
    // of ten), to within the half pixel the bar rounds it by.
    const double lo = c.lo, hi = c.hi;
    auto value_at = [&](double y) { return hi - y / (h - 1) * (hi - lo); };
    const double step = value_at(rows[0]) - value_at(rows[1]);
    const double power = std::pow(10.0, std::floor(std::log10(step)));
    const double mantissa = std::round(step / power);
    EXPECT_TRUE(mantissa == 1 || mantissa == 2 || mantissa == 5 ||
                mantissa == 10)
        << step;
    const double round_step = mantissa * power;
    const double pixel = (hi - lo) / (h - 1);
    for (const int y : rows) {
      const double v = value_at(y);
      const double nearest = std::round(v / round_step) * round_step;
      EXPECT_LE(std::fabs(v - nearest), 0.6 * pixel) << y << ": " << v;
    }
  }
}

TEST_F(GridimagePng, SequentialScaleRisesInLightnessInEvenSteps) {
  // 256 rows: the bar shows each colour of the scale once, low at the bottom.
  std::vector<float> values(256 * 256);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i / 256);
  const Drawn d = draw(values, 256);
  ASSERT_EQ(d.bar_height, 256);
  std::vector<std::array<double, 3>> scale;
  for (int y = 255; y >= 0; --y)
    scale.push_back(oklab(d.picture.at(d.bar, d.y0 + y)));
  EXPECT_EQ(d.element(0, 0), d.bar_bottom());
  EXPECT_LT(scale.front()[0], 0.3);  // dark to light
  EXPECT_GT(scale.back()[0], 0.85);
  for (int k = 1; k < 256; ++k) {
    EXPECT_GT(scale[k][0], scale[k - 1][0]) << "entry " << k;
  }
  // Equal spans of the scale are equal distances in OKLab, up to the
  // rounding of each colour to bytes.
  std::vector<double> spans;
  for (int k = 16; k < 256; k += 16) {
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      d2 += (scale[k][i] - scale[k - 16][i]) * (scale[k][i] - scale[k - 16][i]);
    }
    spans.push_back(std::sqrt(d2));
  }
  const double mean =
      std::accumulate(spans.begin(), spans.end(), 0.0) / spans.size();
  for (const double s : spans) EXPECT_NEAR(s, mean, 0.1 * mean);
}

TEST_F(GridimagePng, RangeClampsAndComplexShowsMagnitude) {
  const std::vector<float> ramp = {0.0f,  0.25f, 0.5f, 0.75f, 1.0f,
                                   -5.0f, 5.0f,  0.5f, 0.5f};
  const Drawn d = draw(ramp, 3, {"--range=0.25:0.75"});
  ASSERT_GT(d.bar, 0);
  EXPECT_EQ(d.element(0, 0), d.bar_bottom());   // 0: below the range
  EXPECT_EQ(d.element(1, 0), d.bar_bottom());   // 0.25: its low end
  EXPECT_EQ(d.element(2, 1), d.bar_bottom());   // -5
  EXPECT_EQ(d.element(0, 1), d.bar_top());      // 0.75
  EXPECT_EQ(d.element(0, 2), d.bar_top());      // 5
  EXPECT_EQ(d.element(2, 0), d.element(1, 2));  // 0.5 twice
  EXPECT_NE(d.element(2, 0), d.bar_top());
  EXPECT_NE(d.element(2, 0), d.bar_bottom());

  // |3 + 4i| = |5| = |0 - 5i|, and 0 is the least magnitude.
  const std::vector<float> field = {3, 4, 5, 0, 0, -5, 0, 0};
  const Drawn f = draw(field, 2, {"--complex"});
  ASSERT_GT(f.bar, 0);
  EXPECT_EQ(f.element(0, 0), f.bar_top());
  EXPECT_EQ(f.element(1, 0), f.bar_top());
  EXPECT_EQ(f.element(0, 1), f.bar_top());
  EXPECT_EQ(f.element(1, 1), f.bar_bottom());
}

TEST_F(GridimagePng, DrawsFitsAsItsRawMap) {
  const std::vector<float> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0};
  const Drawn from_raw = draw(values, 4, {"--origin", "lower"});
  const Program_result made =
      run({"convert", "--nx", "4", "map.raw", "map.fits"});
  if (made.err.find("without FITS support") != std::string::npos)
    GTEST_SKIP() << "built without cfitsio";
  ASSERT_EQ(made.status, 0) << made.err;
  const Program_result result =
      run({"png", "--origin", "lower", "map.fits", "fits.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Drawn from_fits = locate(decode(dir_.file("fits.png")), 4, 3);
  ASSERT_GE(from_fits.x0, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(from_fits.element(x, y), from_raw.element(x, y));
  }
}

// An annular aperture of side n: values inside, zero outside.
std::vector<float> aperture(int n) {
  std::vector<float> values(static_cast<std::size_t>(n) * n, 0.0f);
  const double c = (n - 1) / 2.0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double r = std::hypot(x - c, y - c) / (n / 2.0);
      if (r <= 1.0 && r >= 0.3)
        values[static_cast<std::size_t>(y) * n + x] =
            static_cast<float>(0.06 * (2 * r * r - 1));
    }
  }
  return values;
}

TEST_F(GridimagePng, WritesSvgAndPdfByTheExtension) {
  const std::vector<float> map = aperture(344);
  const Drawn png = draw(map, 344, {"--nodata", "0"});
  ASSERT_GE(png.x0, 0);
  for (const char *name : {"map.svg", "MAP.PDF", "map.pdf", "upper.PNG"}) {
    SCOPED_TRACE(name);
    const Program_result result = draw_to(map, 344, {"--nodata", "0"}, name);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  const Picture upper = decode(dir_.file("upper.PNG"));
  EXPECT_TRUE(upper.rgb == png.picture.rgb);
  // One pixel a point: the same size in SVG and PDF as in PNG.
  const std::string size = std::to_string(png.picture.width) + " x " +
                           std::to_string(png.picture.height);
  const Program_result svg =
      run_program(dir_.path(), "/usr/bin/python3", {"-c", R"(
import sys, xml.etree.ElementTree as tree
root = tree.parse('map.svg').getroot()
assert root.tag == '{http://www.w3.org/2000/svg}svg', root.tag
print(root.get('width').removesuffix('px'), 'x', root.get('height').removesuffix('px'))
)"});
  if (svg.status != 0 && !test_support::exists("/usr/bin/python3")) {
    ADD_FAILURE() << "no /usr/bin/python3 to parse the SVG (Debian: python3)";
  } else {
    EXPECT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(svg.out, size + "\n");
  }
  EXPECT_EQ(read_file(dir_.file("MAP.PDF")).substr(0, 5), "%PDF-");
  if (!test_support::exists("/usr/bin/pdfinfo"))
    GTEST_SKIP() << "no pdfinfo to check the PDF (Debian: poppler-utils)";
  const Program_result info =
      run_program(dir_.path(), "/usr/bin/pdfinfo", {"map.pdf"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "");  // no syntax errors or warnings
  EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos);
  EXPECT_NE(info.out.find("Page size:       " + size + " pts"),
            std::string::npos)
      << info.out;
}

TEST_F(GridimagePng, SvgShowsSmallMapsUnsmoothed) {
  // A viewer that enlarges an embedded image smooths it: each element of a
  // 4 x 4 map must still be one flat square when the SVG is drawn.
  if (!test_support::exists("/usr/bin/rsvg-convert"))
    GTEST_SKIP() << "no rsvg-convert to draw the SVG (Debian: librsvg2-bin)";
  const std::vector<float> values = {0, 9, 0, 9, 9, 0, 9, 0,
                                     0, 9, 0, 9, 9, 0, 9, 0};
  const Drawn png = draw(values, 4);
  ASSERT_GE(png.x0, 0);
  ASSERT_EQ(draw_to(values, 4, {}, "map.svg").status, 0);
  const Program_result drawn = run_program(dir_.path(), "/usr/bin/rsvg-convert",
                                           {"-o", "svg.png", "map.svg"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const Drawn svg = locate(decode(dir_.file("svg.png")), 4, 4);
  ASSERT_EQ(svg.x0, png.x0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint32_t c = png.element(x, y);
      for (const int corner : {1, png.k - 2}) {
        EXPECT_EQ(svg.picture.at(svg.x0 + x * png.k + corner,
                                 svg.y0 + y * png.k + corner),
                  c)
            << x << ", " << y;
      }
    }
  }
}

TEST_F(GridimagePng, RefusesOtherExtensionsAndKeepsOldPictures) {
  put("map.raw", raw({1, 2, 3, 4}));
  put("old.png", "old");
  for (const char *name : {"map.jpg", "map.png.tif"}) {
    SCOPED_TRACE(name);
    const Program_result result = run({"png", "map.raw", name});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              std::string("gridimage: ") + name +
                  ": a picture's name ends in .png, .svg or .pdf\n");
    EXPECT_FALSE(test_support::exists(dir_.file(name)));
  }
  // Without an extension, PNG: standard output, a device.
  Program_result out = run({"png", "map.raw", "-"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A map that cannot be read leaves the old picture as it was.
  const Program_result result = run({"png", "--nx", "3", "map.raw", "old.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(dir_.file("old.png")), "old");
}

TEST_F(GridimagePng, LabelsReadAsAPersonWritesThem) {
  if (!test_support::exists("/usr/bin/pdftotext"))
    GTEST_SKIP() << "no pdftotext to read the labels (Debian: poppler-utils)";
  const std::string MINUS = "\u2212";
  struct Case {
    const char *what;
    float lo, hi;
    std::vector<std::string> options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"thousands",
       0,
       6000,
       {},
       {"6000", "4000", "rms ", "pv 6000"},
       {"e+", "e-"}},
      {"an aperture's range, in units",
       -0.058652114f,
       0.064181246f,
       {"--units", "\u00b5m"},
       {MINUS + "0.04", "0.06", "pv 0.1228 \u00b5m", "\u00b5m"},
       {"-0.04"}},  // a hyphen for a minus
      {"a common power of ten",
       -3e-7f,
       -1e-7f,
       {"--units", "m"},
       {"\u00d710\u207b\u2077 m", MINUS + "3.0", MINUS + "1.0"},
       {"0.0000003", "e-"}},
      {"large values", 1234.5f, 9.8765e6f, {}, {"\u00d710\u2076"}, {"e+"}},
      {"one value", 7, 7, {}, {"rms 7 ", "pv 0 "}, {"7.0"}},
      {"decimals away from zero",
       1000.25f,
       1000.75f,
       {},
       {"1000.4", "1000.6"},
       {}},
      {"pixel scale and origin",
       0,
       1,
       {"--pixel-scale", "0.5mm", "--origin", "lower"},
       {"x (mm)", "y (mm)", "row 0 at the bottom", "30"},
       {"x index"}},
      {"indices",
       0,
       1,
       {},
       {"x index", "y index", "row 0 at the top", "60", "map.raw"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // 64 x 64 from lo to hi.
    std::vector<float> values(64 * 64);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = c.lo + (c.hi - c.lo) * static_cast<float>(i % 7) / 6;
    const std::string text = pdf_text(values, 64, c.options);
    for (const std::string &s : c.present)
      EXPECT_NE(text.find(s), std::string::npos) << s << " in\n" << text;
    for (const std::string &s : c.absent)
      EXPECT_EQ(text.find(s), std::string::npos) << s << " in\n" << text;
  }
  // Floats near both ends of their range: their span exceeds any double.
  const std::string wide = pdf_text({-3.4e38f, 3.4e38f, 0, 1}, 2, {});
  for (const std::string &s : std::vector<std::string>{
           "\u00d710\u00b3\u2078", MINUS + "3", "pv 6.8\u00d710\u00b3\u2078"})
    EXPECT_NE(wide.find(s), std::string::npos) << s << " in\n" << wide;
  // A name and units in Latin-1, not UTF-8: drawn, each stray byte as
  // U+FFFD.
  put("caf\xe9.raw", raw({1, 2, 3, 4}));
  const Program_result latin =
      run({"png", "--units", "\xb5m", "caf\xe9.raw", "latin.pdf"});
  ASSERT_EQ(latin.status, 0) << latin.err;
  const Program_result read =
      run_program(dir_.path(), "/usr/bin/pdftotext", {"latin.pdf", "-"});
  EXPECT_NE(read.out.find("caf\uFFFD.raw"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("\uFFFDm"), std::string::npos) << read.out;
  // The legend names the colours that are not on the scale.
  std::vector<float> values = {0, 1, NaN, 2};
  std::string text = pdf_text(values, 2, {"--nodata", "0"});
  EXPECT_NE(text.find("no data"), std::string::npos) << text;
  EXPECT_NE(text.find("NaN or \u00b1\u221e"), std::string::npos) << text;
  text = pdf_text({1, 2, 3, 4}, 2, {"--nodata", "0"});
  EXPECT_EQ(text.find("no data"), std::string::npos) << text;
  EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
}

TEST_F(Gridimage, PngReportsAnOutputItCannotWrite) {
  put("map.raw", raw({1, 2, 3, 4}));
  Program_result result = run({"png", "map.raw", "no/such/dir/map.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "gridimage: no/such/dir/map.png: No such file or directory\n");
  if (!test_support::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  result = run({"png", "map.raw", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("gridimage: /dev/full: ", 0), 0u) << result.err;
  for (const char *format : {"svg", "pdf"}) {
    // A device takes the picture in place, under any name.
    const std::string link = dir_.file(std::string("full.") + format);
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    result = run({"png", "map.raw", link});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("gridimage: " + link + ": ", 0), 0u)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
}

#elif defined(GRIDIMAGE_WITH_CAIRO)

TEST_F(Gridimage, PngPicturesNeedLibpngToBeChecked) {
  GTEST_SKIP() << "built without libpng: pictures are drawn, but the tests "
                  "cannot decode them (Debian: libpng-dev)";
}

#else

TEST_F(Gridimage, PngSaysItIsNotBuiltIn) {
  put("map.raw", raw({1, 2, 3, 4}));
  const Program_result result = run({"png", "map.raw", "map.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "gridimage: png: this gridimage was built without Cairo\n");
  GTEST_SKIP() << "built without Cairo: pictures not checked";
}

#endif  // GRIDIMAGE_WITH_CAIRO

}  // namespace
