// Helpers shared by the tests: float bits, raw maps, scratch folders, files,
// and running a program in a folder of its own (the one way the tests start
// programs), the system's Python among them.
#ifndef GRIDIMAGE_TEST_SUPPORT_H
#define GRIDIMAGE_TEST_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define GRIDIMAGE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRIDIMAGE_UNDER_ASAN 1
#endif
#endif
#ifndef GRIDIMAGE_UNDER_ASAN
#define GRIDIMAGE_UNDER_ASAN 0
#endif

// Written by CMake into the build tree: GRIDIMAGE_TEST_EMULATOR, the build's
// emulator as a list of quoted words, empty for none.
#include "test_build.h"

namespace test_support {

inline std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline float from_bits(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Each value's bits as eight hex digits, one space between: what a script
// prints of the same floats, in a form that tells -0 and each NaN apart.
inline std::string hex_bits(const std::vector<float> &values) {
  std::string text;
  for (std::size_t k = 0; k < values.size(); ++k) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", bits(values[k]));
    text += (k > 0 ? " " : "") + std::string(hex);
  }
  return text;
}

// The bytes of a raw map of floats in host order, and the floats in such
// bytes (a short tail left out).
inline std::string raw(const std::vector<float> &values) {
  return std::string(reinterpret_cast<const char *>(values.data()),
                     values.size() * sizeof(float));
}

inline std::vector<float> floats(const std::string &bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class Temp_dir {
 public:
  Temp_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "gridimage-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Temp_dir(const Temp_dir &) = delete;
  Temp_dir &operator=(const Temp_dir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool exists(const std::string &path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// The names in a folder, sorted: to see that a failed run left nothing
// behind.
inline std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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

// The emulator that runs this build's programs (qemu-user, for a build for
// another processor), empty when they run natively. The test programs run
// under it too; the programs they start themselves must be started through
// it, since qemu-user does not follow execv.
inline const std::vector<std::string> &emulator() {
  static const std::vector<std::string> words = {GRIDIMAGE_TEST_EMULATOR};
  return words;
}

inline bool under_emulator() { return !emulator().empty(); }

// Squares a float into a double: on s390x one instruction (MDEBR), which
// qemu-s390x before 8.0 emulates wrongly (-2.5 squared gives 20). Out of
// line, from a volatile, so that the compiler cannot work it out itself.
[[gnu::noinline]] inline double widened_square(float v) {
  return static_cast<double>(v) * v;
}

// Whether this build's emulator gets that product wrong: a fault of the
// emulator, not of the program, that real hardware does not have.
inline bool emulator_widens_wrongly() {
  volatile float v = -2.5f;
  return under_emulator() && widened_square(v) != 6.25;
}

inline constexpr char EMULATOR_WIDENS_WRONGLY[] =
    "skipped: this emulator multiplies two floats into a double wrongly "
    "(qemu-s390x before 8.0, MDEBR), which the tool's sums of squares use";

// Why a test that makes an allocation fail through RLIMIT_AS skips under the
// emulator: the preloaded fault harness fails the same allocations there.
inline constexpr char NO_ADDRESS_LIMIT[] =
    "skipped: qemu-user ignores RLIMIT_AS; the allocation fault harness "
    "fails the same allocations (LibraryAllocation.*)";

struct Program_result {
  int status = -1;  // exit status, or -1 when the program did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  long peak_kib = 0;  // the child's peak resident set (the emulator's too)
};

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value, added to the test's own
  unsigned time_limit = 120;     // seconds, then SIGALRM ends the program
  rlim_t file_size_limit = RLIM_INFINITY;      // bytes; writes past it fail
  rlim_t address_space_limit = RLIM_INFINITY;  // bytes (RLIMIT_AS)
  std::string input = {};  // stdin: a path from the test's own folder
  // A program of this machine (the system's Python), not of the build: run
  // as it is, never through the emulator.
  bool native = false;
};

// Runs program in folder with the given arguments and environment, through
// the emulator if there is one; the environment then goes to the emulated
// program alone (qemu's -E), so that a preloaded library reaches the
// program, not qemu. Its stdin is the file launch.input unless that is
// empty; its stdout and stderr come back through pipes, so no limit on file
// sizes touches them.
inline Program_result run(const std::string &folder, const std::string &program,
                          const Launch &launch = {}) {
  const bool emulated = under_emulator() && !launch.native;
  std::vector<std::string> words =
      emulated ? emulator() : std::vector<std::string>{};
  if (emulated) {
    for (const std::string &e : launch.env) {
      words.push_back("-E");
      words.push_back(e);
    }
  }
  words.push_back(program);
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env =
      emulated ? std::vector<std::string>{} : launch.env;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    const int in =
        launch.input.empty() ? 0 : ::open(launch.input.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(err[1], 2) < 0 || ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    for (std::string &e : env) ::putenv(e.data());
    if (launch.file_size_limit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit just fails
      const rlimit limit{launch.file_size_limit, launch.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.address_space_limit != RLIM_INFINITY) {
      const rlimit limit{launch.address_space_limit,
                         launch.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::alarm(launch.time_limit);      // survives exec
    ::execvp(argv[0], argv.data());  // the emulator may be found on PATH
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Program_result result;
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *texts[2] = {&result.out, &result.err};
  for (int open = 2; open > 0;) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        ::close(streams[i].fd);
        streams[i].fd = -1;  // poll skips it from now on
        --open;
      }
    }
  }
  for (const pollfd &p : streams)
    if (p.fd >= 0) ::close(p.fd);
  int wait_status = 0;
  rusage usage{};
  while (::wait4(child, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  result.peak_kib = usage.ru_maxrss;
  return result;
}

// The same, with arguments and stdin alone.
inline Program_result run_in(const std::string &folder,
                             const std::string &program,
                             const std::vector<std::string> &args = {},
                             const std::string &input = "") {
  Launch launch;
  launch.args = args;
  launch.input = input;
  return run(folder, program, launch);
}

inline const std::string SYSTEM_PYTHON = "/usr/bin/python3";

// Runs a script under the system's Python: natively, even where the tool
// runs emulated.
inline Program_result python(const std::string &folder,
                             const std::string &script) {
  Launch launch{{"-c", script}, {}};
  launch.native = true;
  return run(folder, SYSTEM_PYTHON, launch);
}

// Whether the system's Python has the modules (a Python import list); why
// not in *why, naming the Debian package that brings them.
inline bool have_python(const char *modules, const char *package,
                        std::string *why) {
  if (!std::filesystem::exists(SYSTEM_PYTHON)) {
    *why = SYSTEM_PYTHON + " is not installed";
    return false;
  }
  const Temp_dir dir;
  if (python(dir.path(), std::string("import ") + modules).status != 0) {
    *why = std::string(modules) + " is not installed for " + SYSTEM_PYTHON +
           " (Debian: " + package + ")";
    return false;
  }
  return true;
}

#ifdef ALLOC_FAULT_PATH
// A run under the allocation fault harness: allocation k fails, and the file
// log appears once the run has got that far.
inline Launch failing(long k, const std::string &log,
                      std::vector<std::string> args = {}) {
  return {std::move(args),
          {"LD_PRELOAD=" ALLOC_FAULT_PATH,
           "GRIDIMAGE_FAIL_ALLOC=" + std::to_string(k),
           "GRIDIMAGE_FAIL_ALLOC_LOG=" + log}};
}
#endif

}  // namespace test_support

#endif  // GRIDIMAGE_TEST_SUPPORT_H
