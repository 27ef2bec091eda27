// `gridimage convert` under faults: every allocation failing in turn, and
// every way its output can fail to reach the disk. Whatever happens, the
// output is either complete and right or absent, an old file of that name is
// left as it was, and no temporary file stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::exists;
using test_support::Launch;
using test_support::names_in;
using test_support::Program_result;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

const std::string OLD = "an old output file";

// A small map in each input format, and each conversion's undisturbed
// output.
class Tool : public testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x)
        text += std::to_string((x - 20) * 0.125 + y) + (x < 39 ? " " : "\n");
    }
    write_file(dir_.file("map.tab"), text);
    std::vector<std::string> made_files = {"map.raw"};
    if (fits_built_in_) made_files.push_back("map.fits");
    for (const std::string &made : made_files) {
      const Program_result run =
          test_support::run(dir_.path(), GRIDIMAGE_TOOL_PATH,
                            Launch{{"convert", "map.tab", made}, {}});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }

  struct Job {
    std::string in, out;
  };
  std::vector<Job> jobs() const {
    std::vector<Job> all = {{"map.tab", "out.raw"},
                            {"map.raw", "out.txt"},
                            {"map.tab", "out.fits"},
                            {"map.fits", "out.raw"}};
    if (!fits_built_in_) all.resize(2);
    return all;
  }

  // What an undisturbed run writes.
  std::string wanted(const Job &job) {
    const Program_result run =
        test_support::run(dir_.path(), GRIDIMAGE_TOOL_PATH,
                          Launch{{"convert", job.in, job.out}, {}});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bytes = read_file(dir_.file(job.out));
    fs::remove(dir_.file(job.out));
    return bytes;
  }

  Temp_dir dir_;
#ifdef GRIDIMAGE_WITH_FITS
  bool fits_built_in_ = true;
#else
  bool fits_built_in_ = false;
#endif
};

#ifdef ALLOC_FAULT_PATH

using test_support::failing;

TEST_F(Tool, ConvertSurvivesEachFailedAllocation) {
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan owns the allocator";
  const std::string log = dir_.path() + ".alloc";
  for (const Job &job : jobs()) {
    SCOPED_TRACE(job.in + " -> " + job.out);
    const std::string want = wanted(job);
    write_file(dir_.file(job.out), OLD);
    const std::vector<std::string> files = names_in(dir_.path());
    const std::regex documented(
        "gridimage: ((" + job.in + "|" + job.out +
        "): )?(out of memory|cannot load cfitsio \\(.*\\))\n");
    int failures = 0;
    for (long k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
      std::remove(log.c_str());
      write_file(dir_.file(job.out), OLD);
      const Program_result run =
          test_support::run(dir_.path(), GRIDIMAGE_TOOL_PATH,
                            failing(k, log, {"convert", job.in, job.out}));
      const bool reached = exists(log);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.out, "");
      const std::string now = read_file(dir_.file(job.out));
      if (run.status == 0) {
        // The TLS library that cfitsio's network support loads says so
        // when it cannot start, and the tool, which needs none of it, goes
        // on.
        EXPECT_TRUE(run.err.empty() ||
                    run.err.starts_with("Error in GnuTLS initialization: "))
            << run.err;
        EXPECT_TRUE(now == want) << "a successful run wrote a wrong map";
      } else if (run.status == 127) {
        // The dynamic loader's own end, out of memory for the thread-local
        // data of the libraries cfitsio loads: before any output is open.
        EXPECT_EQ(run.err,
                  "cannot allocate memory for thread-local data: ABORT\n");
        EXPECT_EQ(now, OLD) << "a failed run touched the old output";
      } else {
        ++failures;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(std::regex_match(run.err, documented))
            << "undocumented: " << run.err;
        EXPECT_EQ(now, OLD) << "a failed run touched the old output";
      }
      EXPECT_EQ(names_in(dir_.path()), files) << "a file left behind";
      if (!reached || testing::Test::HasFailure()) break;
      ASSERT_LT(k, 20000);
    }
    // The harness reached the conversion's own allocations.
    EXPECT_GT(failures, 2);
    fs::remove(dir_.file(job.out));
  }
  std::remove(log.c_str());
}

// Hostile FITS files (the FITS fuzz target's seeds) under each failing
// allocation: a compressed image behind an empty primary, a heap size that
// wraps, and a file short of its padding, which is read from a copy.
TEST_F(Tool, InfoSurvivesEachFailedAllocationOnHostileFits) {
#ifndef GRIDIMAGE_WITH_FITS
  GTEST_SKIP() << "built without cfitsio";
#endif
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan owns the allocator";
  const std::string log = dir_.path() + ".alloc";
  for (const char *seed :
       {"compressed_spaced.fits", "wrapping_heap.fits", "unpadded.fits"}) {
    SCOPED_TRACE(seed);
    write_file(dir_.file(seed),
               read_file(std::string(FITS_SEEDS) + "/" + seed));
    const Program_result plain = test_support::run(
        dir_.path(), GRIDIMAGE_TOOL_PATH, Launch{{"info", seed}, {}});
    const std::regex documented(
        std::string("gridimage: (") + seed +
        ": )?(out of memory|cannot load cfitsio \\(.*\\))\n");
    const std::vector<std::string> files = names_in(dir_.path());
    for (long k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
      std::remove(log.c_str());
      const Program_result run = test_support::run(
          dir_.path(), GRIDIMAGE_TOOL_PATH, failing(k, log, {"info", seed}));
      const bool reached = exists(log);
      EXPECT_EQ(run.signal, 0);
      if (run.status == plain.status &&
          (run.err == plain.err ||
           run.err.starts_with("Error in GnuTLS initialization: "))) {
        // That TLS library, which cfitsio loads, says so when it cannot
        // start, and the tool, which needs none of it, goes on.
        EXPECT_EQ(run.out, plain.out);
      } else if (run.status != 127) {  // the loader's own end, said above
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(std::regex_match(run.err, documented))
            << "undocumented: " << run.err;
      }
      EXPECT_EQ(names_in(dir_.path()), files) << "a file left behind";
      if (!reached || testing::Test::HasFailure()) break;
      ASSERT_LT(k, 20000);
    }
  }
  std::remove(log.c_str());
}

#endif  // ALLOC_FAULT_PATH

TEST_F(Tool, ConvertReportsAnOutputThatCannotBeWritten) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_directory(dir_.file("folder"));
  fs::create_symlink("/dev/full", dir_.file("full.raw"));
  struct Case {
    std::string out;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/full", "No space left on device"},
      {"full.raw", "No space left on device"},  // through a link
      {"folder", "Is a directory"},
      {"no/such/out.raw", "No such file or directory"},
  };
  for (const Job &job : jobs()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(job.in + " -> " + c.out);
      const std::vector<std::string> files = names_in(dir_.path());
      const Program_result run = test_support::run(
          dir_.path(), GRIDIMAGE_TOOL_PATH,
          Launch{{"convert", "--to",
                  job.out.substr(job.out.find('.') + 1) == "txt"
                      ? "text"
                      : job.out.substr(job.out.find('.') + 1),
                  job.in, c.out},
                 {}});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "gridimage: " + c.out + ": " + c.message + "\n");
      EXPECT_EQ(names_in(dir_.path()), files);
    }
  }
  struct stat st;
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
}

TEST_F(Tool, ConvertLeavesTheOldFileWhenTheFileSizeLimitCuts) {
  for (const Job &job : jobs()) {
    const std::string want = wanted(job);
    for (const rlim_t limit :
         {rlim_t{0}, rlim_t{want.size() / 2}, rlim_t{want.size() - 1}}) {
      SCOPED_TRACE(testing::Message()
                   << job.in << " -> " << job.out << ", limit " << limit);
      write_file(dir_.file(job.out), OLD);
      const std::vector<std::string> files = names_in(dir_.path());
      Launch limited{{"convert", job.in, job.out}, {}};
      limited.file_size_limit = limit;
      const Program_result run =
          test_support::run(dir_.path(), GRIDIMAGE_TOOL_PATH, limited);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "gridimage: " + job.out + ": File too large\n");
      EXPECT_EQ(read_file(dir_.file(job.out)), OLD);
      EXPECT_EQ(names_in(dir_.path()), files);
    }
    Launch room{{"convert", job.in, job.out}, {}};
    room.file_size_limit = want.size();
    const Program_result run =
        test_support::run(dir_.path(), GRIDIMAGE_TOOL_PATH, room);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(dir_.file(job.out)) == want);
    fs::remove(dir_.file(job.out));
  }
}

TEST_F(Tool, ConvertLeavesTheOldFileOnAFullDisk) {
  const std::string disk = dir_.file("disk");
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  write_file(disk + "/out.raw", OLD);
  // Fill what is left: writes of a page fail once the disk is full.
  {
    std::FILE *filler = std::fopen((disk + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string page(4096, 'x');
    while (std::fwrite(page.data(), 1, page.size(), filler) == page.size()) {
    }
    std::fclose(filler);
  }
  struct statvfs room {};
  ASSERT_EQ(::statvfs(disk.c_str(), &room), 0);
  ASSERT_EQ(room.f_bavail, 0u);
  const std::vector<std::string> files = names_in(disk);
  const Program_result run =
      test_support::run(dir_.path(), GRIDIMAGE_TOOL_PATH,
                        Launch{{"convert", "map.tab", "disk/out.raw"}, {}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "gridimage: disk/out.raw: No space left on device\n");
  EXPECT_EQ(read_file(disk + "/out.raw"), OLD);
  EXPECT_EQ(names_in(disk), files);
}

TEST_F(Tool, ConvertReportsAReadOnlyFolder) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into a read-only folder regardless";
  const std::string folder = dir_.file("locked");
  fs::create_directory(folder);
  write_file(folder + "/out.raw", OLD);
  ::chmod(folder.c_str(), 0555);
  const Program_result run =
      test_support::run(dir_.path(), GRIDIMAGE_TOOL_PATH,
                        Launch{{"convert", "map.tab", "locked/out.raw"}, {}});
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "gridimage: locked/out.raw: Permission denied\n");
  EXPECT_EQ(read_file(folder + "/out.raw"), OLD);
}

// Starts the tool in folder (through the emulator, if any) with its
// standard output on out, its standard error on /dev/null: the child.
pid_t start_tool(const std::string &folder,
                 const std::vector<std::string> &args, int out) {
  std::vector<std::string> words = test_support::emulator();
  words.push_back(GRIDIMAGE_TOOL_PATH);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (::chdir(folder.c_str()) != 0 || ::dup2(out, 1) < 0 ||
        ::dup2(null, 2) < 0)
      ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(Tool, ConvertWritesInPlaceThroughItsOwnDescriptors) {
  const std::string want = wanted({"map.tab", "out.raw"});
  // Each a name of the standard output, which appends to a log: renamed
  // over, or reopened, the log would lose what it held.
  for (const char *name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    write_file(dir_.file("log"), "keep\n");
    const int log = ::open(dir_.file("log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(log, 0);
    const pid_t pid =
        start_tool(dir_.path(), {"convert", "map.tab", name}, log);
    ::close(log);
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_TRUE(read_file(dir_.file("log")) == "keep\n" + want);
  }
  // A standard output whose file is gone is still written.
  const int gone = ::open(dir_.file("gone").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(gone, 0);
  fs::remove(dir_.file("gone"));
  const std::vector<std::string> files = names_in(dir_.path());
  const pid_t pid =
      start_tool(dir_.path(), {"convert", "map.tab", "/dev/stdout"}, gone);
  EXPECT_EQ(exit_status(pid), 0);
  struct stat st;
  EXPECT_EQ(::fstat(gone, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(want.size()));
  ::close(gone);
  EXPECT_EQ(names_in(dir_.path()), files);
}

TEST_F(Tool, ConvertFollowsLinksAndTakesTheLongestNames) {
  const std::string want = wanted({"map.tab", "out.raw"});
  // A link to a file not yet made makes that file, and stays a link.
  fs::create_symlink("made.raw", dir_.file("dangling.raw"));
  // The longest names a folder takes: the temporary name beside it must
  // not be longer.
  const std::string longest(255, 'n');
  const std::string almost = std::string(247, 'a') + ".raw";
  for (const std::string &out :
       {std::string("dangling.raw"), longest, almost}) {
    SCOPED_TRACE(out.size());
    const Program_result run = test_support::run(
        dir_.path(), GRIDIMAGE_TOOL_PATH,
        Launch{{"convert", "--to", "raw", "map.tab", out}, {}});
    EXPECT_EQ(run.status, 0) << run.err;
  }
  EXPECT_TRUE(fs::is_symlink(dir_.file("dangling.raw")));
  EXPECT_TRUE(read_file(dir_.file("made.raw")) == want);
  EXPECT_TRUE(read_file(dir_.file(longest)) == want);
  EXPECT_TRUE(read_file(dir_.file(almost)) == want);
  for (const std::string &name : names_in(dir_.path()))
    EXPECT_NE(name[0], '.') << "a temporary file left behind";
}

TEST_F(Tool, ConvertReplacesAReadOnlyFileOnlyWhereItMayWriteIt) {
  write_file(dir_.file("out.raw"), OLD);
  ::chmod(dir_.file("out.raw").c_str(), 0444);
  const Program_result run =
      test_support::run(dir_.path(), GRIDIMAGE_TOOL_PATH,
                        Launch{{"convert", "map.tab", "out.raw"}, {}});
  struct stat st;
  ASSERT_EQ(::stat(dir_.file("out.raw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u) << "the mode is kept";
  if (::geteuid() == 0) {
    // Root may write any file, as the shell's > would.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(read_file(dir_.file("out.raw")), OLD);
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "gridimage: out.raw: Permission denied\n");
    EXPECT_EQ(read_file(dir_.file("out.raw")), OLD);
  }
}

TEST_F(Tool, ConvertLeavesNoTemporaryFileWhenASignalEndsIt) {
  // A map whose text takes a while to write, so that the signal comes
  // while the temporary file is there.
  std::vector<float> values(1024 * 1024);
  for (std::size_t k = 0; k < values.size(); ++k)
    values[k] = static_cast<float>(k) * 1.0009765625f;
  write_file(dir_.file("big.raw"),
             std::string(reinterpret_cast<const char *>(values.data()),
                         values.size() * sizeof(float)));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    write_file(dir_.file("out.txt"), OLD);
    const int null = ::open("/dev/null", O_WRONLY);
    const pid_t pid =
        start_tool(dir_.path(), {"convert", "big.raw", "out.txt"}, null);
    ::close(null);
    bool seen = false;
    for (int tries = 0; !seen && tries < 200000; ++tries) {
      for (const std::string &name : names_in(dir_.path()))
        seen = seen || name.starts_with(".out.txt.");
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_TRUE(seen) << "the temporary file never appeared";
    ::kill(pid, signal);
    EXPECT_EQ(exit_status(pid), -signal) << "ended by the signal";
    EXPECT_EQ(read_file(dir_.file("out.txt")), OLD);
    for (const std::string &name : names_in(dir_.path()))
      EXPECT_NE(name[0], '.') << "a temporary file left behind";
  }
}

}  // namespace
