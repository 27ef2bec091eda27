// The converter's output on the sample tables is fixed: any drift in the
// tables, the reading, the scaling or the file format, on any platform the
// suite runs on, changes these hashes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "reliability_support.h"
#include "test_support.h"

namespace {

using reliability::fnv1a;
using reliability::Outcome;
using test_support::read_file;
using test_support::Temp_dir;

TEST(SampleMaps, ConvertToTheCommittedBytes) {
  struct File {
    const char *name;
    std::size_t size;
    std::uint64_t hash;
  };
  const File files[] = {
      {"newpri.tab", 1671496, 0xefcaee37db023165u},
      {"newsec.tab", 1671496, 0x24f59c8140e13e0bu},
      // Checked once against an independent float32 computation from the
      // tables above.
      {"primary.new", reliability::MAP_BYTES, 0xa6381a49c1fef715u},
      {"second.new", reliability::MAP_BYTES, 0x07852c26085ccb75u},
  };
  Temp_dir dir;
  const Outcome made = reliability::run(dir.path(), MAKE_SAMPLE_MAPS_PATH);
  ASSERT_EQ(made.status, 0) << made.err;
  const Outcome converted = reliability::run(dir.path(), MAP_CONVERT_PATH);
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err, "");
  for (const File &f : files) {
    SCOPED_TRACE(f.name);
    const std::string bytes = read_file(dir.file(f.name));
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, fnv1a(bytes));
    EXPECT_EQ(bytes.size(), f.size);
    EXPECT_EQ(fnv1a(bytes), f.hash) << "hash " << hash;
  }
}

// A FIFO at path whose writer, once a reader opens it, writes bytes and
// then keeps its end open until let go. It gives up 30 s after the open,
// closing its end (so a reader that waits for the end of input still
// finishes) and telling; so a fault fails the test instead of hanging it.
class Held_fifo {
 public:
  Held_fifo(const std::string &path, const std::string &bytes)
      : path_(path), bytes_(bytes) {
    made_ = ::mkfifo(path.c_str(), 0600) == 0;
    writer_ = std::thread([this] { hold(); });
  }
  ~Held_fifo() { release(); }
  Held_fifo(const Held_fifo &) = delete;
  Held_fifo &operator=(const Held_fifo &) = delete;

  // Lets the writer go; true when it wrote everything and was still holding
  // its end open.
  bool release() {
    if (writer_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
      }
      let_go_.notify_all();
      writer_.join();
    }
    return made_ && held_;
  }

 private:
  // Waits until let go (then true) or until the time t.
  bool let_go_by(std::chrono::steady_clock::time_point t) {
    std::unique_lock<std::mutex> lock(mutex_);
    return let_go_.wait_until(lock, t, [this] { return released_; });
  }

  void hold() {
    using namespace std::chrono;
    // Opened without blocking, so that the thread is free to stop when no
    // reader comes; until one does, the open fails with ENXIO.
    if (!made_) return;
    int fd;
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) <
           0) {
      if (errno != ENXIO || let_go_by(steady_clock::now() + 1ms)) return;
    }
    const steady_clock::time_point deadline = steady_clock::now() + 30s;
    std::size_t at = 0;
    while (at < bytes_.size()) {
      const ssize_t n = ::write(fd, bytes_.data() + at, bytes_.size() - at);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) break;  // the reader has gone
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, 10);
      if (steady_clock::now() >= deadline) break;
    }
    if (at == bytes_.size()) held_ = let_go_by(deadline);
    ::close(fd);
  }

  std::string path_;
  const std::string &bytes_;
  bool made_ = false;
  std::mutex mutex_;
  std::condition_variable let_go_;
  bool released_ = false;
  bool held_ = false;
  std::thread writer_;
};

TEST(SampleMaps, ConvertFromPipesThatStayOpen) {
  // Tables from a producer that keeps its end open, say until it sees the
  // maps: the converter must not wait for the end of its input once it has
  // every number, and must write the maps it writes from plain files.
  Temp_dir dir;
  const Outcome made = reliability::run(dir.path(), MAKE_SAMPLE_MAPS_PATH);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(reliability::run(dir.path(), MAP_CONVERT_PATH).status, 0);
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
  const Outcome converted = reliability::run(dir.path(), MAP_CONVERT_PATH);
  EXPECT_TRUE(primary.release()) << "newpri.tab was not read while held open";
  EXPECT_TRUE(second.release()) << "newsec.tab was not read while held open";
  ::signal(SIGPIPE, old_handler);
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.out, "  Creating primary.new\n  Creating second.new\n");
  EXPECT_EQ(converted.err, "");
  EXPECT_TRUE(read_file(dir.file(names[2])) == bytes[2]);
  EXPECT_TRUE(read_file(dir.file(names[3])) == bytes[3]);
}

}  // namespace
