// Tables no one should feed the converter, and it must still end with its
// documented outcome: garbage, endless input, devices, a folder, and (with
// GRIDIMAGE_BIG_TABLES=1, as CI runs them) a gigabyte of white space and a
// hundred-megabyte number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "map_format.h"
#include "misc.h"
#include "reference.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::bits;
using test_support::Program_result;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

using reference::BOTH_CREATED;

using reference::converter_map;

std::string shortfall(int stored) {
  return "Error reading file newpri.tab: only " + std::to_string(stored) +
         " of 118336 values read\n";
}

std::string repeated(const std::string &token, int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += token;
  return text;
}

class HostileTable : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("newsec.tab"), repeated("1\n", MAP_VALUES));
    second_ = converter_map(read_file(dir_.file("newsec.tab"))).map;
  }

  std::string table() const { return dir_.file("newpri.tab"); }

  // Runs the converter and checks what every hostile table shares: a clean
  // exit with the given status and message, and the second map intact.
  std::string convert(int status, const std::string &err) {
    const Program_result run = test_support::run(dir_.path(), MAP_CONVERT_PATH);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, BOTH_CREATED);
    EXPECT_EQ(run.err, err);
    EXPECT_TRUE(read_file(dir_.file("second.new")) == second_);
    peak_kib_ = run.peak_kib;
    return read_file(dir_.file("primary.new"));
  }

  Temp_dir dir_;
  std::string second_;
  long peak_kib_ = 0;
};

TEST_F(HostileTable, GarbageIsReadAsFscanfReadsIt) {
  struct Case {
    const char *what;
    std::string alphabet;  // empty: any byte
  };
  const Case cases[] = {
      {"any bytes", ""},
      {"bytes that make up numbers", "0123456789+-.eEinfatyINFATYxXp \n\t"},
      {"digits, signs and NUL", std::string("0123456789-+. \0", 15)},
  };
  for (const Case &c : cases) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
      std::mt19937 rng(seed);
      std::string garbage(1 << 16, '\0');
      for (char &byte : garbage) {
        byte = c.alphabet.empty() ? static_cast<char>(rng())
                                  : c.alphabet[rng() % c.alphabet.size()];
      }
      write_file(table(), garbage);
      const reference::Converted want = converter_map(garbage);
      ASSERT_LT(want.stored, MAP_VALUES);
      EXPECT_TRUE(convert(2, shortfall(want.stored)) == want.map);
    }
  }
}

TEST_F(HostileTable, EndlessInputStopsAfterAFullMap) {
  ASSERT_EQ(::mkfifo(table().c_str(), 0600), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    ::alarm(60);
    std::FILE *fifo = std::fopen(table().c_str(), "w");
    while (fifo != nullptr && std::fputs("0.5 -0.25\n", fifo) >= 0) {
    }
    ::_exit(0);  // the reader has gone
  }
  const std::string map = convert(0, "");
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the writer was never let go";
  ASSERT_EQ(map.size(), MAP_BYTES);
  EXPECT_TRUE(map ==
              converter_map(repeated("0.5 -0.25\n", MAP_VALUES / 2)).map);
}

TEST_F(HostileTable, UnreadableTablesGiveAnEmptyMap) {
  // NUL bytes without end stop the first conversion, and a folder opens
  // but cannot be read: nothing is stored, and the map is all zeros.
  const std::string zeros(MAP_BYTES, '\0');
  ASSERT_TRUE(fs::exists("/dev/zero"));
  fs::create_symlink("/dev/zero", table());
  EXPECT_TRUE(convert(2, shortfall(0)) == zeros);
  fs::remove(table());
  fs::create_directory(table());
  EXPECT_TRUE(convert(2, shortfall(0)) == zeros);
}

TEST_F(HostileTable, ATableOverTwoGigabytesOpens) {
  // Values first, then a hole: 3 GiB that take no room on disk.
  write_file(table(), repeated("0.5 ", MAP_VALUES));
  fs::resize_file(table(), std::uintmax_t{3} << 30);
  EXPECT_TRUE(convert(0, "") ==
              converter_map(repeated("0.5 ", MAP_VALUES)).map);
}

TEST(ReadImage, ReadsFilesOverTwoGigabytes) {
  Temp_dir dir;
  const std::string name = dir.file("big.raw");
  const std::string head("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  write_file(name, head);
  fs::resize_file(name, std::uintmax_t{3} << 30);
  float block[2] = {};
  ASSERT_EQ(Read_image(name.c_str(), block, 2, 1, 1), 1);
  // The bytes as they lie in the file, whatever the machine's byte order.
  EXPECT_EQ(std::memcmp(block, head.data(), sizeof block), 0);
}

// Writes `count` copies of `chunk` to path, without holding them all.
void write_repeated(const std::string &path, const std::string &head,
                    const std::string &chunk, long count,
                    const std::string &tail) {
  std::FILE *out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs(head.c_str(), out);
  for (long i = 0; i < count; ++i)
    std::fwrite(chunk.data(), 1, chunk.size(), out);
  std::fputs(tail.c_str(), out);
  ASSERT_EQ(std::fclose(out), 0);
}

// Minutes of disk and time each: run on their own, as .ci/run does natively
// and on 32-bit x86.
constexpr char BIG_TABLES_OFF[] =
    "skipped: a big table; set GRIDIMAGE_BIG_TABLES=1 to run it";

bool big_tables() {
  const char *flag = std::getenv("GRIDIMAGE_BIG_TABLES");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

TEST_F(HostileTable, AGigabyteOfWhiteSpace) {
  if (!big_tables()) GTEST_SKIP() << BIG_TABLES_OFF;
  std::string chunk;
  while (chunk.size() < (1 << 20)) chunk += " \t\n\r\v\f  \n";
  chunk.resize(1 << 20);
  write_repeated(table(), "", chunk, 1024, "");
  EXPECT_TRUE(convert(2, shortfall(0)) == std::string(MAP_BYTES, '\0'));
  std::printf("peak memory, 1 GiB of white space: %ld KiB\n", peak_kib_);
  RecordProperty("peak_kib", std::to_string(peak_kib_));
  EXPECT_LT(peak_kib_, 64 << 10) << "the table was not read as a stream";
}

TEST_F(HostileTable, AHundredMegabyteNumber) {
  if (!big_tables()) GTEST_SKIP() << BIG_TABLES_OFF;
  // Halfway between two floats but for its very last digit, which rounds it
  // up: a reader that drops digits lands on 16777216 instead.
  write_repeated(table(), "16777217.", std::string(1 << 20, '0'), 100, "1 2.5");
  const std::string map = convert(2, shortfall(2));
  std::printf("peak memory, one 100 MiB number: %ld KiB\n", peak_kib_);
  RecordProperty("peak_kib", std::to_string(peak_kib_));
  float first, second;
  std::memcpy(&first, map.data(), 4);
  std::memcpy(&second, map.data() + 4, 4);
  EXPECT_EQ(bits(first), bits(16777218.0f * MAP_SCALE));
  EXPECT_EQ(bits(second), bits(2.5f * MAP_SCALE));
  EXPECT_LT(peak_kib_, 1 << 20);
}

}  // namespace
