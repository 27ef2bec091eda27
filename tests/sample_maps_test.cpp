// The converter's output is pinned on tables of this test's own: any drift
// in the reading, the scaling or the file format, on any platform the suite
// runs on, changes these hashes. Maps are floats in the machine's byte
// order, so a big-endian machine's words are the little-endian ones
// reversed: its maps are hashed with their words in little-endian order.
// The sample maps themselves are checked by what they hold: the Zernike
// coefficients they are made of.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "held_writer.h"
#include "map_format.h"
#include "reference.h"
#include "test_support.h"

namespace {

// bytes with each 4-byte word in little-endian order.
std::string little_endian_words(std::string bytes) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) {
      std::swap(bytes[k], bytes[k + 3]);
      std::swap(bytes[k + 1], bytes[k + 2]);
    }
  }
  return bytes;
}

using test_support::fnv1a;
using test_support::Held_writer;
using test_support::Program_result;
using test_support::read_file;
using test_support::Temp_dir;

// A table of MAP_VALUES numbers in the forms tables hold: fixed and
// scientific, signs, many digits, values that round to float halfway, zeros
// outside a disk; eight a line, from a fixed integer generator.
std::string own_table(std::uint32_t seed) {
  std::string text;
  char number[64];
  std::uint32_t state = seed;
  for (int k = 0; k < MAP_VALUES; ++k) {
    state = state * 1664525u + 1013904223u;
    const int r = k / MAP_SIDE - MAP_SIDE / 2, c = k % MAP_SIDE - MAP_SIDE / 2;
    const double v = static_cast<double>(static_cast<std::int32_t>(state)) /
                     2147483648.0 * 0.06;
    if (r * r + c * c > 170 * 170)
      std::snprintf(number, sizeof number, "%14.6e", 0.0);
    else if (state % 5 == 0)
      std::snprintf(number, sizeof number, "%.17g", v);
    else if (state % 5 == 1)
      std::snprintf(number, sizeof number, "%+.9f", v);
    else if (state % 5 == 2)  // a float and a half: rounding to even
      std::snprintf(
          number, sizeof number, "%.20e",
          (static_cast<double>(static_cast<float>(v)) +
           std::nextafter(static_cast<double>(static_cast<float>(v)), 1.0)) /
              2);
    else
      std::snprintf(number, sizeof number, "%14.6e", v);
    text += number;
    text += k % 8 == 7 ? "\n" : " ";
  }
  return text;
}

TEST(ConverterBytes, AreTheCommittedOnesOnTablesOfTheTestsOwn) {
  struct File {
    const char *table;
    const char *map;
    std::uint32_t seed;
    std::uint64_t table_hash, map_hash;  // the map's words little-endian
  };
  const File files[] = {
      {"newpri.tab", "primary.new", 1, 0xd9cf8563c4df7aa2u,
       0x6caca9a7413714a5u},
      {"newsec.tab", "second.new", 2, 0x5c182708e5caf030u, 0x094e694b19fd5307u},
  };
  Temp_dir dir;
  std::string tables[2];
  for (int k = 0; k < 2; ++k) {
    tables[k] = own_table(files[k].seed);
    test_support::write_file(dir.file(files[k].table), tables[k]);
  }
  const Program_result converted =
      test_support::run(dir.path(), MAP_CONVERT_PATH);
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err, "");
  for (int k = 0; k < 2; ++k) {
    const File &f = files[k];
    SCOPED_TRACE(f.map);
    const std::string map = read_file(dir.file(f.map));
    // The plain form: fscanf("%f") times the factor, float by float.
    EXPECT_TRUE(map == reference::converter_map(tables[k]).map);
    const std::string words = little_endian_words(map);
    char hash[48];
    std::snprintf(hash, sizeof hash, "%016" PRIx64 " %016" PRIx64,
                  fnv1a(tables[k]), fnv1a(words));
    EXPECT_EQ(fnv1a(tables[k]), f.table_hash) << "hashes " << hash;
    EXPECT_EQ(fnv1a(words), f.map_hash) << "hashes " << hash;
  }
}

TEST(SampleMaps, HoldTheListedZernikeCoefficients) {
  // The coefficients make_sample_maps lists (Noll, RMS-normalised, in
  // micrometres of the map), which `gridimage figure --nodata 0` must give
  // back within the noise: the tables' 7 digits, the floats and a uniform
  // noise of 0.0005 over some 80,000 values.
  struct Sample {
    const char *map;
    double z[11];
  };
  const Sample samples[] = {
      {"primary.new",
       {0.0120, 0.0040, -0.0030, 0.0210, -0.0085, 0.0162, 0.0047, -0.0069,
        0.0058, -0.0031, -0.0112}},
      {"second.new",
       {-0.0060, -0.0025, 0.0018, -0.0145, 0.0072, -0.0093, -0.0038, 0.0051,
        -0.0027, 0.0064, 0.0089}},
  };
  Temp_dir dir;
  ASSERT_EQ(test_support::run(dir.path(), MAKE_SAMPLE_MAPS_PATH).status, 0);
  ASSERT_EQ(test_support::run(dir.path(), MAP_CONVERT_PATH).status, 0);
  for (const Sample &s : samples) {
    SCOPED_TRACE(s.map);
    test_support::Launch launch;
    launch.args = {"figure", "--nodata", "0", "--fit", "11", "--json", s.map};
    const Program_result run =
        test_support::run(dir.path(), GRIDIMAGE_TOOL_PATH, launch);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::size_t terms = run.out.find("\"terms\"");
    ASSERT_NE(terms, std::string::npos);
    std::size_t at = terms;
    for (int j = 0; j < 11; ++j) {
      at = run.out.find("\"coefficient\": ", at);
      ASSERT_NE(at, std::string::npos);
      at += 15;
      const double c = std::strtod(run.out.c_str() + at, nullptr);
      EXPECT_NEAR(c, s.z[j], 2e-5) << "Noll " << j + 1;
    }
  }
}

// A FIFO at path whose writer, once a reader opens it, writes bytes and
// then keeps its end open until let go (see Held_writer).
class Held_fifo {
 public:
  Held_fifo(const std::string &path, const std::string &bytes)
      : path_(path),
        made_(::mkfifo(path.c_str(), 0600) == 0),
        writer_(bytes, [this](Held_writer &w) { return open_end(w); }) {}

  bool release() { return made_ && writer_.release(); }

 private:
  // Opened without blocking, so that the thread is free to stop when no
  // reader comes; until one does, the open fails with ENXIO.
  int open_end(Held_writer &w) {
    using namespace std::chrono;
    if (!made_) return -1;
    int fd;
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) <
           0) {
      if (errno != ENXIO || w.let_go_by(steady_clock::now() + 1ms)) return -1;
    }
    return fd;
  }

  std::string path_;
  bool made_;
  Held_writer writer_;
};

TEST(SampleMaps, ConvertFromPipesThatStayOpen) {
  // Tables from a producer that keeps its end open, say until it sees the
  // maps: the converter must not wait for the end of its input once it has
  // every number, and must write the maps it writes from plain files.
  Temp_dir dir;
  const Program_result made =
      test_support::run(dir.path(), MAKE_SAMPLE_MAPS_PATH);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(test_support::run(dir.path(), MAP_CONVERT_PATH).status, 0);
  const std::string names[] = {"newpri.tab", "newsec.tab", "primary.new",
                               "second.new"};
  std::string bytes[4];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = read_file(dir.file(names[i]));
    ASSERT_EQ(std::remove(dir.file(names[i]).c_str()), 0);
  }
  void (*const old_handler)(int) = ::signal(SIGPIPE, SIG_IGN);
  Held_fifo primary(dir.file(names[0]), bytes[0]);
  Held_fifo second(dir.file(names[1]), bytes[1]);
  const Program_result converted =
      test_support::run(dir.path(), MAP_CONVERT_PATH);
  EXPECT_TRUE(primary.release()) << "newpri.tab was not read while held open";
  EXPECT_TRUE(second.release()) << "newsec.tab was not read while held open";
  ::signal(SIGPIPE, old_handler);
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.out, reference::BOTH_CREATED);
  EXPECT_EQ(converted.err, "");
  EXPECT_TRUE(read_file(dir.file(names[2])) == bytes[2]);
  EXPECT_TRUE(read_file(dir.file(names[3])) == bytes[3]);
}

}  // namespace
