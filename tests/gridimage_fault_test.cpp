// `gridimage convert` under faults: every allocation failing in turn, and
// every way its output can fail to reach the disk. Whatever happens, the
// output is either complete and right or absent, an old file of that name is
// left as it was, and no temporary file stays behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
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
                            Launch{{"convert", job.in, job.out},
                                   {"LD_PRELOAD=" ALLOC_FAULT_PATH,
                                    "GRIDIMAGE_FAIL_ALLOC=" + std::to_string(k),
                                    "GRIDIMAGE_FAIL_ALLOC_LOG=" + log}});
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

}  // namespace
