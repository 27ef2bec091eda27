// A writer that keeps its end of a pipe or FIFO open: for checking that a
// reader returns once it has what it needs, without waiting for the end of
// its input.
#ifndef GRIDIMAGE_TESTS_HELD_WRITER_H
#define GRIDIMAGE_TESTS_HELD_WRITER_H

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

// From a thread: gets a descriptor from open, writes all of bytes to it
// (waiting when it does not block and is full), then keeps it open until
// let go. It gives up 30 s after the open, closing its end all the same (so a
// reader that waits for the end of input still finishes) and telling; so a
// fault fails the test instead of hanging it.
class Held_writer {
 public:
  // open runs in the writer's thread and returns the descriptor to write
  // to, or -1 to give up; it may wait for being let go with let_go_by.
  Held_writer(const std::string &bytes, std::function<int(Held_writer &)> open)
      : bytes_(bytes), open_(std::move(open)) {
    writer_ = std::thread([this] { hold(); });
  }
  ~Held_writer() { release(); }
  Held_writer(const Held_writer &) = delete;
  Held_writer &operator=(const Held_writer &) = delete;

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
    return held_;
  }

  // Waits until let go (then true) or until the time t.
  bool let_go_by(std::chrono::steady_clock::time_point t) {
    std::unique_lock<std::mutex> lock(mutex_);
    return let_go_.wait_until(lock, t, [this] { return released_; });
  }

 private:
  void hold() {
    using namespace std::chrono;
    const int fd = open_(*this);
    if (fd < 0) return;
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

  const std::string &bytes_;
  std::function<int(Held_writer &)> open_;
  std::mutex mutex_;
  std::condition_variable let_go_;
  bool released_ = false;
  bool held_ = false;
  std::thread writer_;
};

}  // namespace test_support

#endif  // GRIDIMAGE_TESTS_HELD_WRITER_H
