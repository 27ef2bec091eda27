// The converter's output on the sample tables is fixed: any drift in the
// tables, the reading, the scaling or the file format, on any platform the
// suite runs on, changes these hashes. Maps are floats in the machine's byte
// order, so a big-endian machine's words are the little-endian ones
// reversed: its maps are hashed with their words in little-endian order.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cinttypes>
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

TEST(SampleMaps, ConvertToTheCommittedBytes) {
  struct File {
    const char *name;
    std::size_t size;
    std::uint64_t hash;  // of the words in little-endian order, for a map
    bool map;
  };
  const File files[] = {
      {"newpri.tab", 1671496, 0xefcaee37db023165u, false},
      {"newsec.tab", 1671496, 0x24f59c8140e13e0bu, false},
      // Checked once against an independent float32 computation from the
      // tables above.
      {"primary.new", MAP_BYTES, 0xa6381a49c1fef715u, true},
      {"second.new", MAP_BYTES, 0x07852c26085ccb75u, true},
  };
  Temp_dir dir;
  const Program_result made =
      test_support::run(dir.path(), MAKE_SAMPLE_MAPS_PATH);
  ASSERT_EQ(made.status, 0) << made.err;
  const Program_result converted =
      test_support::run(dir.path(), MAP_CONVERT_PATH);
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err, "");
  for (const File &f : files) {
    SCOPED_TRACE(f.name);
    const std::string read = read_file(dir.file(f.name));
    const std::string bytes = f.map ? little_endian_words(read) : read;
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, fnv1a(bytes));
    EXPECT_EQ(bytes.size(), f.size);
    EXPECT_EQ(fnv1a(bytes), f.hash) << "hash " << hash;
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
