// Running the built programs under faults: extra arguments and environment,
// a time limit, and the child's peak memory.
#ifndef GRIDIMAGE_RELIABILITY_SUPPORT_H
#define GRIDIMAGE_RELIABILITY_SUPPORT_H

#include <fcntl.h>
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
};

// Runs program in folder with the given arguments and environment.
inline Outcome run(const std::string &folder, const std::string &program,
                   const Launch &launch = {}) {
  const std::string out_path = folder + ".stdout";
  const std::string err_path = folder + ".stderr";
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : launch.args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out =
        ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    for (const std::string &e : launch.env)
      ::putenv(const_cast<char *>(e.c_str()));
    ::alarm(launch.time_limit);  // survives exec
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wait_status = 0;
  rusage usage{};
  ::wait4(child, &wait_status, 0, &usage);
  Outcome outcome;
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
  outcome.peak_kib = usage.ru_maxrss;
  outcome.out = test_support::read_file(out_path);
  std::remove(out_path.c_str());
  outcome.err = test_support::read_file(err_path);
  std::remove(err_path.c_str());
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
