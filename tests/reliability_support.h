// Running the built programs under faults: extra arguments and environment,
// a time limit, and the child's peak memory.
#ifndef GRIDIMAGE_RELIABILITY_SUPPORT_H
#define GRIDIMAGE_RELIABILITY_SUPPORT_H

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace reliability {

constexpr int VALUES = 344 * 344;
constexpr std::size_t MAP_BYTES = 4 * VALUES;

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  long peak_kib = 0;  // the child's peak resident set
};

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value, added to the test's own
  unsigned time_limit = 120;     // seconds, then SIGALRM ends the program
  rlim_t file_size_limit = RLIM_INFINITY;  // bytes; writes past it fail
};

// Runs program in folder with the given arguments and environment. Its
// stdout and stderr come back through pipes, so no limit on file sizes
// touches them.
inline Outcome run(const std::string &folder, const std::string &program,
                   const Launch &launch = {}) {
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : launch.args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 ||
        ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    for (const std::string &e : launch.env)
      ::putenv(const_cast<char *>(e.c_str()));
    if (launch.file_size_limit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit just fails
      const rlimit limit{launch.file_size_limit, launch.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::alarm(launch.time_limit);  // survives exec
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *texts[2] = {&outcome.out, &outcome.err};
  for (int open = 2; open > 0;) {
    if (::poll(streams, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(streams[i].fd);
        streams[i].fd = -1;  // poll skips it from now on
        --open;
      }
    }
  }
  int wait_status = 0;
  rusage usage{};
  ::wait4(child, &wait_status, 0, &usage);
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
  outcome.peak_kib = usage.ru_maxrss;
  return outcome;
}

// FNV-1a, 64 bits: a fixed, simple hash of file contents.
inline std::uint64_t fnv1a(const std::string &bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

}  // namespace reliability

#endif  // GRIDIMAGE_RELIABILITY_SUPPORT_H
