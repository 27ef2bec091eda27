// Helpers shared by the tests: float bits, scratch folders, files, and running
// a program in a folder of its own.
#ifndef GRIDIMAGE_TEST_SUPPORT_H
#define GRIDIMAGE_TEST_SUPPORT_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

struct Program_result {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs program with args in folder, its stdout and stderr sent to files
// beside the folder and read back; its stdin is the file input (a path
// from the test's own working directory) unless input is empty.
inline Program_result run_in(const std::string &folder,
                             const std::string &program,
                             const std::vector<std::string> &args = {},
                             const std::string &input = "") {
  const std::string out_path = folder + ".stdout";
  const std::string err_path = folder + ".stderr";
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &arg : args) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out =
        ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = input.empty() ? 0 : ::open(input.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::dup2(in, 0) < 0 ||
        ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  Program_result result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

}  // namespace test_support

#endif  // GRIDIMAGE_TEST_SUPPORT_H
