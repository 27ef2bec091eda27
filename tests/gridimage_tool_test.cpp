// The gridimage tool end to end: the built program on files made here, its
// statistics checked against plain loops, its pictures decoded with libpng.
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

#include "test_support.h"

namespace {

using test_support::bits;
using test_support::Program_result;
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

std::string raw(const std::vector<float> &values) {
  return std::string(reinterpret_cast<const char *>(values.data()),
                     values.size() * sizeof(float));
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
  const float zero = 0.0f;
  expect_block(found[0], values, &zero);
  // Every line but the file's name and size as for the raw file.
  for (const auto &[key, value] : found[1]) {
    if (key == "file" || key == "bytes") continue;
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
       "bytes), but 2 x 2 floats; leave out --complex, or give --nx and "
       "--ny\n"},
      {{"info", "m"},
       map + map,
       "gridimage: m: 946688 bytes is not a square float image (n x n x 4 "
       "bytes), but 344 x 344 values of 8 bytes; give --complex if they are "
       "complex, else --nx and --ny\n"},
      {{"info", "--nx", "344", "--ny", "344", "m"},
       map + map,
       "gridimage: m: 946688 bytes, but 344 x 344 floats take 473344; give "
       "--complex if its values are complex\n"},
      {{"info", "--complex", "m"},
       std::string(24, '\0'),
       "gridimage: m: 24 bytes is not a square complex image (n x n x 8 "
       "bytes); give --nx and --ny\n"},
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
      {{"info", "."}, "", "gridimage: .: not a regular file\n"},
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

std::string usage(const std::string &what) {
  return "gridimage: " + what + " (see gridimage --help)\n";
}

TEST_F(Gridimage, UsageErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, usage("no command given")},
      {{"frob", "x"}, usage("unknown command 'frob'")},
      {{"info"}, usage("info wants at least one FILE")},
      {{"png", "a"}, usage("png wants FILE and OUT.png")},
      {{"png", "a", "b", "c"}, usage("png wants FILE and OUT.png")},
      {{"info", "--nx", "0", "a"},
       usage("--nx wants a positive whole number, not '0'")},
      {{"info", "--ny=12x", "a"},
       usage("--ny wants a positive whole number, not '12x'")},
      {{"info", "--nx", "2147483648", "a"},
       usage("--nx wants a positive whole number, not '2147483648'")},
      {{"png", "--range", "1:1", "a", "b"},
       usage("--range wants MIN:MAX, finite, MIN < MAX, not '1:1'")},
      {{"png", "--range", "0:nan", "a", "b"},
       usage("--range wants MIN:MAX, finite, MIN < MAX, not '0:nan'")},
      {{"png", "--range", "0", "a", "b"},
       usage("--range wants MIN:MAX, finite, MIN < MAX, not '0'")},
      {{"png", "--range", ":1", "a", "b"},
       usage("--range wants MIN:MAX, finite, MIN < MAX, not ':1'")},
      {{"info", "--nodata", "zero", "a"},
       usage("--nodata wants a number, not 'zero'")},
      {{"info", "--nodata", " 0", "a"},  // strtof alone would skip the space
       usage("--nodata wants a number, not ' 0'")},
      {{"png", "--origin", "bottom", "a", "b"},
       usage("--origin wants lower or upper, not 'bottom'")},
      {{"convert", "--scale", "inf", "a", "b"},
       usage("--scale wants a finite number, not 'inf'")},
      {{"convert", "--from", "png", "a", "b"},
       usage("--from wants text, raw or fits, not 'png'")},
      // In getopt's own words: the option as typed where it matched none or
      // several, its full name where it matched one.
      {{"info", "--n", "100", "a"},
       "gridimage: option '--n' is ambiguous; possibilities: '--nx' '--ny' "
       "'--nodata'\n"},
      {{"--n=100", "info", "a"},
       "gridimage: option '--n=100' is ambiguous; possibilities: '--nx' "
       "'--ny' '--nodata'\n"},
      {{"convert", "--n", "100", "a", "b"},  // convert has no --nodata
       "gridimage: option '--n' is ambiguous; possibilities: '--nx' "
       "'--ny'\n"},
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
      {{"convert", "--nodata", "0", "a", "b"},
       "gridimage: option '--nodata' is for info and png only\n"},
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

#ifdef GRIDIMAGE_WITH_PNG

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

// The first column right of the map that is not background: the bar.
int bar_column(const Picture &picture, int map_width) {
  for (int x = map_width; x < picture.width; ++x) {
    if (picture.at(x, picture.height / 2) != WHITE) return x;
  }
  return -1;
}

bool any_ink_right_of(const Picture &picture, int x0) {
  for (int y = 0; y < picture.height; ++y) {
    for (int x = x0; x < picture.width; ++x) {
      if (picture.at(x, y) == BLACK) return true;
    }
  }
  return false;
}

// A picture of an nx x ny map and where its parts lie: every element a
// square of k x k pixels from the top left, then the bar.
struct Drawn {
  Picture picture;
  int nx = 0, ny = 0, k = 0, bar = -1;

  std::uint32_t element(int x, int y) const {
    return picture.at(x * k + k / 2, y * k + k / 2);
  }
  std::uint32_t bar_top() const { return picture.at(bar, 0); }
  std::uint32_t bar_bottom() const {
    return picture.at(bar, picture.height - 1);
  }
};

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
  // Draws values as an nx-wide map with the options and decodes the result.
  Drawn draw(const std::vector<float> &values, int nx,
             std::vector<std::string> options = {}) {
    put("map.raw", raw(values));
    options.insert(options.begin(), "png");
    for (const char *arg : {"--nx", "", "map.raw", "map.png"})
      options.push_back(arg);
    options[options.size() - 3] = std::to_string(nx);
    const Program_result result = run(options);
    Drawn d;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    if (result.status != 0) return d;
    d.picture = decode(dir_.file("map.png"));
    d.nx = nx;
    const bool complex =
        std::find(options.begin(), options.end(), "--complex") != options.end();
    d.ny = static_cast<int>(values.size()) / nx / (complex ? 2 : 1);
    d.k = d.picture.height / d.ny;
    EXPECT_EQ(d.picture.height, d.ny * d.k);
    d.bar = bar_column(d.picture, nx * d.k);
    EXPECT_GT(d.bar, nx * d.k);
    return d;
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
  EXPECT_EQ(d.element(0, 0), d.bar_bottom());     // the least value
  EXPECT_EQ(d.element(NX - 1, 20), d.bar_top());  // the greatest
  EXPECT_EQ(d.element(7, 5), RED);                // NaN
  EXPECT_EQ(d.element(7, 6), RED);                // and infinities
  EXPECT_EQ(d.element(7, 7), RED);
  EXPECT_EQ(d.element(7, 8), d.element(7, 9));  // one column, one colour
  for (int y = 0; y < d.picture.height; ++y)
    EXPECT_NE(d.picture.at(d.bar, y), RED);
  EXPECT_TRUE(any_ink_right_of(d.picture, d.bar + 1));  // the ticks, written
}

TEST_F(GridimagePng, EnlargesSmallMapsByAWholeFactor) {
  struct Case {
    int nx, ny, k;
  };
  const Case cases[] = {
      {4, 4, 64},     // 256 pixels a side
      {3, 3, 86},     // the least factor that reaches 256: 258
      {32, 30, 9},    // by the shorter side
      {256, 256, 1},  // large enough already
      {300, 2, 13},   // 128 would make 38400 pixels: the longer side caps it
      {1, 300, 13},  {5000, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
    std::vector<float> values(static_cast<std::size_t>(c.nx) * c.ny);
    // Neighbours differ, so each element's square shows on its own.
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>((i * 7919) % 101);
    const Drawn d = draw(values, c.nx);
    ASSERT_EQ(d.k, c.k);
    EXPECT_EQ(d.bar, c.nx * c.k + 6);  // the bar right after the map
    if (c.nx * c.ny > 16) continue;
    for (int y = 0; y < c.ny; ++y) {
      for (int x = 0; x < c.nx; ++x) {
        const std::uint32_t colour = d.element(x, y);
        for (int py = y * c.k; py < (y + 1) * c.k; ++py) {
          for (int px = x * c.k; px < (x + 1) * c.k; ++px)
            ASSERT_EQ(d.picture.at(px, py), colour) << px << ", " << py;
        }
      }
    }
  }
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
    for (int y = 0; y < d.picture.height; ++y) {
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
  const Picture &p = d.picture;
  EXPECT_LT(distance(p.at(d.bar, (p.height - 1) / 2), zero), 0.01);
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
    std::vector<std::string> options = c.options;
    options.insert(options.begin(), "png");
    options.insert(options.end(), {"map.raw", "map.png"});
    put("map.raw", raw(c.values));
    const Program_result result = run(options);
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture p = decode(dir_.file("map.png"));
    const int side = c.values.size() == 1 ? 1 : 2;
    ASSERT_EQ(p.height, 256);
    const int k = p.height / side;
    const int bar = bar_column(p, side * k);
    // No bar for want of a range.
    EXPECT_EQ(bar == -1, c.want == FIXED);
    const std::uint32_t first = p.at(k / 2, k / 2);
    for (int i = 0; i < side * side; ++i)
      EXPECT_EQ(p.at(i % side * k + k / 2, i / side * k + k / 2), first) << i;
    switch (c.want) {
      case MIDDLE:
        EXPECT_EQ(first, p.at(bar, (p.height - 1) / 2));
        break;
      case TOP:
        EXPECT_EQ(first, p.at(bar, 0));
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
    const int h = d.picture.height;
    // A tick is a mark right of the bar; the labels are further right.
    const int x = d.bar + 10;
    std::vector<int> rows;
    for (int y = 0; y < h; ++y) {
      if (d.picture.at(x, y) == BLACK) rows.push_back(y);
    }
    ASSERT_GE(rows.size(), 3u);
    EXPECT_TRUE(any_ink_right_of(d.picture, x + 2));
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
  ASSERT_EQ(d.picture.height, 256);
  std::vector<std::array<double, 3>> scale;
  for (int y = 255; y >= 0; --y) scale.push_back(oklab(d.picture.at(d.bar, y)));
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
  const Picture picture = decode(dir_.file("fits.png"));
  EXPECT_EQ(picture.width, from_raw.picture.width);
  EXPECT_EQ(picture.height, from_raw.picture.height);
  EXPECT_TRUE(picture.rgb == from_raw.picture.rgb);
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
}

#else

TEST_F(Gridimage, PngSaysItIsNotBuiltIn) {
  put("map.raw", raw({1, 2, 3, 4}));
  const Program_result result = run({"png", "map.raw", "map.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "gridimage: png: this gridimage was built without PNG support\n");
  GTEST_SKIP() << "built without libpng: pictures not checked";
}

#endif  // GRIDIMAGE_WITH_PNG

}  // namespace
