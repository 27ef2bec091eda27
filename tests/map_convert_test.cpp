// map_convert end to end: the built program in a fresh folder per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "map_format.h"
#include "reference.h"
#include "test_support.h"

namespace {

using test_support::bits;
using test_support::exists;
using test_support::Program_result;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

using reference::BOTH_CREATED;

// The map the converter must write for a table.
std::string expected_map(const std::string &table) {
  return reference::converter_map(table).map;
}

std::string join(const std::vector<std::string> &tokens,
                 const char *separator) {
  // The separator follows the last token too, so a nonempty table ends with white space and an
  // empty list gives an empty table.
  std::string text;
  for (const std::string &token : tokens) text += token + separator;
  return text;
}

// Seeded numbers in the forms real tables use, and a few they rarely do.
std::vector<std::string> random_tokens(unsigned seed, int count = MAP_VALUES) {
  // Within one build a seed gives the same tokens again, which lets ReportsTablesThatFallShort
  // rebuild table 5 for its last check instead of keeping a copy.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  const char *const odd[] = {"-0",  "+.5",     "1e-3", "inf",  "-INF",
                             "nan", "0x1.8p1", "1E+5", "-0.0", "3.4028235e38"};
  std::vector<std::string> tokens;
  char buffer[64];
  for (int k = 0; k < count; ++k) {
    // About one token in 50 comes from the odd list, some 2,400 in a full table of 118336.
    if (rng() % 50 == 0) {
      tokens.emplace_back(odd[rng() % std::size(odd)]);
    } else {
      // Nine significant digits are enough to tell any two floats apart. The other form is padded
      // to 13 characters, so a positive value such as 1.500000e+00, which has 12, gets a leading
      // blank on top of the separator.
      std::snprintf(buffer, sizeof buffer, rng() % 2 ? "%.9g" : "%13.6e",
                    value(rng));
      tokens.emplace_back(buffer);
    }
  }
  return tokens;
}

// Reads value k of a map, counted from 0 in file order. The bytes are copied because a string's
// buffer need not be aligned for a float. Nothing checks k, so the map must hold at least 4 * (k +
// 1) bytes.
float element(const std::string &map, int k) {
  float v;
  std::memcpy(&v, map.data() + 4 * k, 4);
  return v;
}

// Googletest builds a new fixture for each test, so each starts with its own folder. Within one
// test the folder is kept between runs: files put there stay until they are overwritten or
// removed.
class MapConvert : public testing::Test {
 protected:
  void put(const std::string &name, const std::string &bytes) {
    write_file(dir_.file(name), bytes);
  }
  std::string get(const std::string &name) {
    return read_file(dir_.file(name));
  }
  Program_result run(const std::vector<std::string> &args = {}) {
    return test_support::run_in(dir_.path(), MAP_CONVERT_PATH, args);
  }
  // Every entry of the folder, by name, with its bytes.
  std::map<std::string, std::string> snapshot() {
    // Keyed by name, so two snapshots compare equal whatever order the folder is listed in. A file
    // added, removed or changed makes them differ.
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
      files[entry.path().filename().string()] = read_file(entry.path());
    return files;
  }

  Temp_dir dir_;
};

TEST_F(MapConvert, ConvertsBothTables) {
  std::vector<std::string> primary = random_tokens(1);
  // Three fixed values at the front allow checks against literal bits below, which hold even if
  // the reference converter and the program share a mistake.
  primary[0] = "1.0";
  primary[1] = "0.1";
  primary[2] = "-0";
  const std::string pri = join(primary, "\n");
  const std::string sec = join(random_tokens(2), " ");
  put("newpri.tab", pri);
  put("newsec.tab", sec);

  const Program_result result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, BOTH_CREATED);
  EXPECT_EQ(result.err, "");
  const std::string map = get("primary.new");
  // An assertion that ends the test, since element would read past the end of a shorter map.
  ASSERT_EQ(map.size(), MAP_BYTES);
  // 1.0 times the scale, a float in the machine's byte order (D8 13 94 3F
  // on x86 and ARM, 3F 94 13 D8 on s390x).
  EXPECT_EQ(bits(element(map, 0)), 0x3F9413D8u);
  EXPECT_EQ(bits(element(map, 1)), 0x3DECEC8Du);
  // Scaling keeps the sign of zero, so only the top bit is set. Comparing as floats would miss a
  // lost sign, because -0 equals 0.
  EXPECT_EQ(bits(element(map, 2)), 0x80000000u);
  // Whole maps are compared as bytes, so NaN values can match and signed zeros stay distinct.
  // EXPECT_TRUE also keeps a failure from printing both binary maps, as EXPECT_EQ would.
  EXPECT_TRUE(map == expected_map(pri));
  EXPECT_TRUE(get("second.new") == expected_map(sec));
}

TEST_F(MapConvert, LineLayoutDoesNotMatterAndExtraValuesAreIgnored) {
  const std::vector<std::string> tokens = random_tokens(3, MAP_VALUES + 50);
  const std::vector<std::string> exact(tokens.begin(),
                                       tokens.begin() + MAP_VALUES);
  // Worked out once, from the newline layout, so every separator below has to lead to the same
  // map.
  const std::string want = expected_map(join(exact, "\n"));
  const char *const separators[] = {"\n", " ", "\t", " \r\n\v\f "};
  for (const char *separator : separators) {
    // The first table carries 50 values too many and the second exactly enough; both must give the
    // same map, with status 0 and no message.
    put("newpri.tab", join(tokens, separator));
    put("newsec.tab", join(exact, separator));
    const Program_result result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(get("primary.new") == want);
    EXPECT_TRUE(get("second.new") == want);
  }
}

TEST_F(MapConvert, ReportsTablesThatFallShort) {
  // Each table is converted as far as it goes, the rest stays zero, and the
  // shortfall is reported.
  struct Case {
    const char *what;
    std::vector<std::string> tokens;
    // Counts the values converted, not the place of the bad token. The comma is not consumed, so
    // every later conversion fails on it too and 100 values remain. A lone minus or point is
    // consumed and costs one slot: reading goes on behind it, and 118335 of the 118336 slots are
    // filled.
    int stored;
  };
  std::vector<std::string> lone_minus = random_tokens(4);
  lone_minus.insert(lone_minus.begin() + 500, "-");
  std::vector<std::string> lone_point = random_tokens(5);
  lone_point.insert(lone_point.begin() + 7, ".");
  std::vector<std::string> comma = random_tokens(6);
  comma[100] = ",";
  const Case cases[] = {
      {"ends after 10 values", random_tokens(7, 10), 10},
      {"empty", {}, 0},
      {"comma at 100", comma, 100},
      {"lone minus at 500", lone_minus, MAP_VALUES - 1},
      {"lone point at 7", lone_point, MAP_VALUES - 1},
  };
  // The second table is complete, so the single error line must concern the first, and its
  // shortfall must not keep the second map from being written.
  const std::string full = join(random_tokens(8), "\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string table = join(c.tokens, "\n");
    put("newpri.tab", table);
    put("newsec.tab", full);
    const Program_result result = run();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, BOTH_CREATED);
    EXPECT_EQ(result.err, "Error reading file newpri.tab: only " +
                              std::to_string(c.stored) +
                              " of 118336 values read\n");
    const std::string map = get("primary.new");
    EXPECT_TRUE(map == expected_map(table));
    EXPECT_TRUE(get("second.new") == expected_map(full));
  }
  // The zeros of the fixture itself, so the reference cannot hide a shift.
  const std::string map = get("primary.new");
  // Relies on the lone point being the last case, as primary.new still holds its map. The point
  // took slot 7, which stays zero, and the token that was number 7 before the insertion lands in
  // slot 8.
  EXPECT_EQ(bits(element(map, 7)), 0u);
  EXPECT_EQ(element(map, 8),
            element(expected_map(join(random_tokens(5), "\n")), 7));
}

TEST_F(MapConvert, StopsWhenTheFirstTableIsMissing) {
  // The second table is present, so the absence of second.new shows that the program stopped
  // rather than had nothing to convert.
  put("newsec.tab", join(random_tokens(9), "\n"));
  const Program_result result = run();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error opening file newpri.tab\n");
  EXPECT_FALSE(exists(dir_.file("primary.new")));
  EXPECT_FALSE(exists(dir_.file("second.new")));
}

TEST_F(MapConvert, KeepsTheFirstMapWhenTheSecondTableIsMissing) {
  const std::string pri = join(random_tokens(10), "\n");
  put("newpri.tab", pri);
  const Program_result result = run();
  EXPECT_EQ(result.status, 2);
  // Only the first map is announced: the second table is opened after the first map has been dealt
  // with.
  EXPECT_EQ(result.out, "  Creating primary.new\n");
  EXPECT_EQ(result.err, "Error opening file newsec.tab\n");
  EXPECT_TRUE(get("primary.new") == expected_map(pri));
  EXPECT_FALSE(exists(dir_.file("second.new")));
}

TEST_F(MapConvert, ReplacesExistingMaps) {
  const std::string table = join(random_tokens(11), "\n");
  put("newpri.tab", table);
  put("newsec.tab", table);
  // One old map is longer than a new one and the other shorter. If the file were overwritten
  // without being cut, the tail of the longer would remain and the comparison would fail.
  put("primary.new", std::string(2 * MAP_BYTES, 'x'));
  put("second.new", std::string(10, 'x'));
  const Program_result result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(get("primary.new") == expected_map(table));
  EXPECT_TRUE(get("second.new") == expected_map(table));
}

TEST_F(MapConvert, ReportsMapsThatCannotBeWritten) {
  const std::string table = join(random_tokens(12), "\n");
  put("newpri.tab", table);
  put("newsec.tab", table);
  // A folder under the map's name makes opening it for writing fail, even for root, whom
  // permission bits would not stop. The map is still announced on standard output, and the second
  // one must come out whole.
  std::filesystem::create_directory(dir_.file("primary.new"));
  Program_result result = run();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, BOTH_CREATED);
  EXPECT_EQ(result.err, "Error writing file primary.new\n");
  EXPECT_TRUE(get("second.new") == expected_map(table));

  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Both names must be free again: the folder would block the first map once more, and
  // create_symlink throws when its name is taken.
  std::filesystem::remove(dir_.file("primary.new"));
  std::filesystem::remove(dir_.file("second.new"));
  // Unlike the folder, /dev/full opens normally and fails when data is written, so two messages
  // are due: one from Write_image and one naming the file.
  std::filesystem::create_symlink("/dev/full", dir_.file("second.new"));
  result = run();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, BOTH_CREATED);
  EXPECT_EQ(
      result.err,
      "Write_image - Error writing to file.\nError writing file second.new\n");
  EXPECT_TRUE(get("primary.new") == expected_map(table));
}

TEST_F(MapConvert, AnswersHelpAndVersionAndRefusesArgumentsTouchingNothing) {
  // A folder the converter would otherwise overwrite: tables and old maps.
  put("newpri.tab", join(random_tokens(13, 100), "\n"));
  // With both tables in place, a run that went on to convert would replace the old maps and show
  // up in the snapshot.
  put("newsec.tab", join(random_tokens(14, 100), " "));
  put("primary.new", "old primary map");
  put("second.new", "");
  const auto before = snapshot();

  const std::string version = "map_convert " GRIDIMAGE_VERSION
                              "\nCopyright (c) 2026 the gridimage authors; "
                              "MIT licence\n";
  const std::string long_arg(5000, 'a');  // far beyond a message buffer
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // "help": the help text
    std::string err;  // the argument refused, or empty
  };
  const Case cases[] = {
      {{"--help"}, 0, "help", ""},
      {{"-h"}, 0, "help", ""},
      {{"--version"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"--version", "--help"}, 0, version, ""},  // the first one asked
      {{"x.tab"}, 2, "", "x.tab"},
      {{"--help", "newpri.tab"}, 2, "", "newpri.tab"},  // help is no way in
      {{"newpri.tab", "--help"}, 2, "", "newpri.tab"},
      {{"--verbose"}, 2, "", "--verbose"},
      {{"--hel"}, 2, "", "--hel"},  // no abbreviations
      {{"-"}, 2, "", "-"},
      {{""}, 2, "", ""},
      {{long_arg}, 2, "", long_arg},
  };
  std::string help;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0].substr(0, 20));
    const Program_result result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    // The status decides, not an empty err field, because the empty argument is also refused and
    // must be quoted as ''.
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.err, "map_convert: unexpected argument '" + c.err +
                                "' (it takes none; see map_convert --help)\n");
    }
    if (c.out == "help") {
      // The first help case supplies the text that later ones must repeat, so -h is held to the
      // output of --help.
      if (help.empty()) help = result.out;
      EXPECT_EQ(result.out, help);
      // Searching backwards from position 0 can match only at the very start, so this tests for a
      // prefix.
      EXPECT_EQ(result.out.rfind("Usage: map_convert\n", 0), 0u);
      for (const char *needed :
           {"newpri.tab", "newsec.tab", "primary.new", "second.new",
            "Exit status: 0", "2 when", "man map_convert\n"}) {
        EXPECT_NE(result.out.find(needed), std::string::npos) << needed;
      }
    } else {
      EXPECT_EQ(result.out, c.out);
    }
    // Checked after every case, so the trace names the arguments that touched the folder.
    EXPECT_TRUE(snapshot() == before);
  }
}

}  // namespace
