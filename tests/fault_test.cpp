// The converter and the allocating library routines under faults: every
// allocation failing in turn, and every way a map can fail to reach the disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "map_format.h"
#include "reference.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::exists;
using test_support::Launch;
using test_support::Program_result;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

using reference::BOTH_CREATED;

// A table the converter reads and the map it makes of it, both named relative to the folder it
// runs in.
struct Job {
  const char *table;
  const char *map;
};
// The order matters: wanted_ and the tests' own pairs are indexed alike, and the expected messages
// are put together primary first.
const Job JOBS[] = {{"newpri.tab", "primary.new"},
                    {"newsec.tab", "second.new"}};

// Judges by size alone, so callers compare the contents separately. With the error code, a missing
// path or a dangling link gives false instead of an exception, and file_size is asked only of a
// regular file.
bool is_complete_map(const std::string &path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && fs::file_size(path) == MAP_BYTES;
}

// The sample tables, and the maps an undisturbed run makes of them.
class Converter : public testing::Test {
 protected:
  // Keeps the maps of one undisturbed run in wanted_, then deletes them, so that a test begins
  // with the tables alone and cannot take an old map for a new one.
  void SetUp() override {
    ASSERT_EQ(test_support::run(dir_.path(), MAKE_SAMPLE_MAPS_PATH).status, 0);
    const Program_result clean =
        test_support::run(dir_.path(), MAP_CONVERT_PATH);
    ASSERT_EQ(clean.status, 0);
    for (const Job &job : JOBS) {
      wanted_.push_back(read_file(dir_.file(job.map)));
      fs::remove(dir_.file(job.map));
    }
  }

  Temp_dir dir_;
  // The right bytes of each map, indexed as JOBS.
  std::vector<std::string> wanted_;
};

#ifdef ALLOC_FAULT_PATH

using test_support::failing;

// Splits at newlines, which are dropped. A final newline adds no empty line, and empty text gives
// no lines at all.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Matches whole lines only, not parts of them.
bool contains(const std::vector<std::string> &lines, const std::string &line) {
  for (const std::string &l : lines)
    if (l == line) return true;
  return false;
}

// Checks one run of the converter whose k-th allocation failed against what
// the converter promises: either a clean success with both maps exact, or
// status 2 with nothing but its documented messages, and no map that looks
// complete without being right or excused.
void check_converter_outcome(const Program_result &run,
                             const std::vector<std::string> &wanted,
                             const std::string &folder) {
  EXPECT_EQ(run.signal, 0);
  // A run that ended early may have printed only the beginning of the usual output, or nothing:
  // the empty string passes too.
  EXPECT_TRUE(BOTH_CREATED.starts_with(run.out)) << run.out;
  if (run.status == 0) {
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, BOTH_CREATED);
    for (int j = 0; j < 2; ++j)
      EXPECT_TRUE(read_file(folder + "/" + JOBS[j].map) == wanted[j])
          << JOBS[j].map << " differs after a successful run";
    return;
  }
  // A failed ASSERT leaves this function only; the calling loop notices it through HasFailure.
  ASSERT_EQ(run.status, 2);
  const std::vector<std::string> err = lines(run.err);
  ASSERT_FALSE(err.empty());
  // Messages that end the run, so each may stand only as the last line.
  const std::set<std::string> fatal = {
      "Alloc_image : Could not allocate array",
      "Alloc_image : Could not allocate image",
      "Error opening file newpri.tab",
      "Error opening file newsec.tab",
  };
  const std::regex shortfall(
      "Error reading file new(pri|sec)\\.tab: only [0-9]+ of 118336 values "
      "read");
  for (std::size_t i = 0; i < err.size(); ++i) {
    const std::string &line = err[i];
    SCOPED_TRACE(line);
    if (fatal.count(line) != 0) {
      EXPECT_EQ(i + 1, err.size()) << "a fatal message is the last one";
    } else if (line == "Write_image - Error writing to file.") {
      // Write_image's message names no file, so the converter's line with the name has to follow
      // at once. The ASSERT keeps err[i + 1] within the vector.
      ASSERT_LT(i + 1, err.size());
      EXPECT_TRUE(err[i + 1].starts_with("Error writing file "));
    } else {
      EXPECT_TRUE(std::regex_match(line, shortfall) ||
                  line == "Error writing file primary.new" ||
                  line == "Error writing file second.new")
          << "undocumented message";
    }
  }
  // The loop above has checked that a fatal message comes last, so the last line alone tells.
  const bool ended_early = fatal.count(err.back()) != 0;
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(JOBS[j].map);
    const std::string path = folder + "/" + JOBS[j].map;
    const bool write_failed =
        contains(err, std::string("Error writing file ") + JOBS[j].map);
    // Searched for as a part of the text, because the line goes on with the count of values read.
    const bool read_failed = run.err.find(std::string("Error reading file ") +
                                          JOBS[j].table) != std::string::npos;
    // A map reported as failed may be missing or partial, but not of full size. One that exists
    // without such a report must have full size, and the right contents too unless its table was
    // read short. One that is missing without a report is excused only by a fatal message that
    // ended the run before it.
    if (write_failed) {
      EXPECT_FALSE(is_complete_map(path)) << "a failed map looks complete";
    } else if (exists(path)) {
      EXPECT_TRUE(is_complete_map(path));
      if (!read_failed) {
        EXPECT_TRUE(read_file(path) == wanted[j]);
      }
    } else {
      EXPECT_TRUE(ended_early) << "a map is missing without a word";
    }
  }
}

// Fails allocation 1, then 2, and so on, one in each run, until a run makes fewer than k
// allocations. That run leaves no log, must succeed, and ends the loop.
TEST_F(Converter, SurvivesEachFailedAllocation) {
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan owns the allocator";
  // The suffix puts the log beside the converter's folder, not in it.
  const std::string log = dir_.path() + ".alloc";
  std::set<std::string> seen;
  long k = 1;
  for (;; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    // The log's existence is the sign that allocation k was reached, so one left from the run
    // before would keep the loop going.
    std::remove(log.c_str());
    // A map left from the run before would hide that this run made none.
    for (const Job &job : JOBS) fs::remove(dir_.file(job.map));
    const Program_result run =
        test_support::run(dir_.path(), MAP_CONVERT_PATH, failing(k, log));
    const bool reached = exists(log);
    check_converter_outcome(run, wanted_, dir_.path());
    if (!reached) {
      EXPECT_EQ(run.status, 0) << "an undisturbed run fails";
      break;
    }
    for (const std::string &line : lines(run.err)) seen.insert(line);
    // Stops at the first k that goes wrong instead of repeating the failure for each later one.
    if (testing::Test::HasFailure()) break;
    // Bounds the loop should the log turn up in every run.
    ASSERT_LT(k, 10000);
  }
  std::remove(log.c_str());
  // The harness reached the allocations the converter itself makes.
  EXPECT_GT(k, 4);
  EXPECT_EQ(seen.count("Alloc_image : Could not allocate array"), 1u);
  EXPECT_EQ(seen.count("Alloc_image : Could not allocate image"), 1u);
}

// Does for single library routines, through the probe program, what the test above does for the
// converter: fails each allocation in turn until a run leaves no log.
TEST(LibraryAllocation, EachFailureEndsWithTheRoutinesMessage) {
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan owns the allocator";
  const std::string image_array = "Alloc_image : Could not allocate array\n";
  const std::string image_block = "Alloc_image : Could not allocate image\n";
  const std::string complex_array =
      "Alloc_complex_image : Could not allocate array\n";
  const std::string complex_block =
      "Alloc_complex_image : Could not allocate image\n";
  const std::string shift = "Shift_to_center : Could not allocate memory\n";
  const std::string complex_shift =
      "Shift_complex_to_center : Could not allocate memory\n";
  struct Routine {
    const char *name;
    std::set<std::string> own;    // its messages: each must show up
    std::set<std::string> setup;  // those of the image it works on
  };
  // Shift_to_origin and Shift_complex_to_origin are expected to fail under the names of their
  // to_center counterparts.
  const Routine routines[] = {
      {"Alloc_image", {image_array, image_block}, {}},
      {"Alloc_complex_image", {complex_array, complex_block}, {}},
      {"Shift_to_center", {shift}, {image_array, image_block}},
      {"Shift_to_origin", {shift}, {image_array, image_block}},
      {"Shift_complex_to_center",
       {complex_shift},
       {complex_array, complex_block}},
      {"Shift_complex_to_origin",
       {complex_shift},
       {complex_array, complex_block}},
      {"Convolve",
       {"Convolve : Could not allocate memory\n"},
       {image_array, image_block}},
  };
  Temp_dir dir;
  const std::string log = dir.path() + ".alloc";
  for (const Routine &routine : routines) {
    SCOPED_TRACE(routine.name);
    std::set<std::string> seen;
    for (long k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
      std::remove(log.c_str());
      const Program_result run = test_support::run(
          dir.path(), ALLOC_PROBE_PATH, failing(k, log, {routine.name}));
      const bool reached = exists(log);
      EXPECT_EQ(run.signal, 0);
      // Status 0 is accepted even when an allocation was refused, provided the probe got to its
      // end and complained of nothing.
      if (run.status == 0) {
        EXPECT_EQ(run.out, "done\n");
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // The sum is zero, and the check fails, only when the message is in neither set.
        EXPECT_TRUE(routine.own.count(run.err) + routine.setup.count(run.err))
            << "undocumented outcome: " << run.err;
        seen.insert(run.err);
      }
      if (!reached || testing::Test::HasFailure()) break;
      ASSERT_LT(k, 10000);
    }
    // Messages from the setup are allowed but not required; each of the routine's own must have
    // appeared, or its failure path was not exercised.
    for (const std::string &message : routine.own)
      EXPECT_EQ(seen.count(message), 1u) << "never saw " << message;
  }
  std::remove(log.c_str());
}

// The figure routines hand back a code instead of ending the process. The probe prints that code's
// message and exits with 0, so status and stderr look the same either way and only stdout tells
// the outcomes apart.
TEST(LibraryAllocation, FigureRoutinesReturnTheCodeWhenMemoryRunsOut) {
  if (GRIDIMAGE_UNDER_ASAN) GTEST_SKIP() << "ASan owns the allocator";
  Temp_dir dir;
  const std::string log = dir.path() + ".alloc";
  bool refused = false;
  for (long k = 1;; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    std::remove(log.c_str());
    const Program_result run = test_support::run(dir.path(), ALLOC_PROBE_PATH,
                                                 failing(k, log, {"Figure"}));
    const bool reached = exists(log);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == "done\n" || run.out == "out of memory\n") << run.out;
    refused = refused || run.out == "out of memory\n";
    if (!reached || testing::Test::HasFailure()) break;
    ASSERT_LT(k, 1000);
  }
  // Without this the test would also pass if no allocation had ever been refused.
  EXPECT_TRUE(refused);
  std::remove(log.c_str());
}

#endif  // ALLOC_FAULT_PATH

// What stands at a map's name before the run.
enum class Obstacle { none, directory, missing_folder, full_device };

// The name must be free beforehand: create_symlink throws if something already stands there.
void place(Obstacle obstacle, const std::string &path) {
  switch (obstacle) {
    case Obstacle::none:
      break;
    case Obstacle::directory:
      // A directory cannot be opened for writing.
      fs::create_directory(path);
      break;
    case Obstacle::missing_folder:
      // Opening follows the link, and cannot create the file because the folder it points into
      // does not exist.
      fs::create_symlink("no/such/folder/map", path);
      break;
    case Obstacle::full_device:
      // /dev/full opens like a file, but writing to it fails with ENOSPC, so here the error comes
      // after the open.
      fs::create_symlink("/dev/full", path);
      break;
  }
}

// Tries all 16 pairs of obstacles, which shows that trouble with one map neither stops nor spoils
// the other.
TEST_F(Converter, ReportsEveryMapThatCannotBeWritten) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Obstacle obstacles[] = {Obstacle::none, Obstacle::directory,
                                Obstacle::missing_folder,
                                Obstacle::full_device};
  for (const Obstacle primary : obstacles) {
    for (const Obstacle second : obstacles) {
      const Obstacle placed[2] = {primary, second};
      SCOPED_TRACE(testing::Message()
                   << "obstacles " << int(primary) << ", " << int(second));
      std::string want_err;
      for (int j = 0; j < 2; ++j) {
        const std::string path = dir_.file(JOBS[j].map);
        // Clears whatever the previous pair left, be it a map, a directory or a link. Of a link,
        // remove_all deletes the link itself and not its target, so /dev/full stays.
        fs::remove_all(path);
        place(placed[j], path);
        // Only this obstacle lets the file be opened, so only here does Write_image's own line
        // come before the converter's. The other two give the converter's line alone.
        if (placed[j] == Obstacle::full_device)
          want_err += "Write_image - Error writing to file.\n";
        if (placed[j] != Obstacle::none)
          want_err += std::string("Error writing file ") + JOBS[j].map + "\n";
      }
      const Program_result run =
          test_support::run(dir_.path(), MAP_CONVERT_PATH);
      EXPECT_EQ(run.status, want_err.empty() ? 0 : 2);
      // The output is the same whether or not the maps were written; failure shows only in the
      // status and on stderr.
      EXPECT_EQ(run.out, BOTH_CREATED);
      EXPECT_EQ(run.err, want_err);
      for (int j = 0; j < 2; ++j) {
        const std::string path = dir_.file(JOBS[j].map);
        if (placed[j] == Obstacle::none) {
          EXPECT_TRUE(read_file(path) == wanted_[j]) << JOBS[j].map;
        } else {
          EXPECT_FALSE(is_complete_map(path)) << JOBS[j].map;
        }
      }
    }
  }
}

// The limit holds for each file by itself, so unlike on a full disk both maps fit or both fail.
TEST_F(Converter, ReportsMapsCutShortByTheFileSizeLimit) {
  struct Case {
    rlim_t limit;
    bool fits;
    const char *what;
  };
  // In the second case the integer division drops the last part block: 10000 bytes would give
  // 10000 / 4096 * 4096 = 8192.
  const Case cases[] = {
      {0, false, "no byte may be written"},
      // The stream writes whole blocks at once and keeps the last part of a
      // map in its buffer until the file is closed: only the close fails.
      {MAP_BYTES / 4096 * 4096, false, "only the close fails"},
      {MAP_BYTES - 1, false, "one byte short"},
      {MAP_BYTES, true, "just room"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Launch limited;
    limited.file_size_limit = c.limit;
    const Program_result run =
        test_support::run(dir_.path(), MAP_CONVERT_PATH, limited);
    EXPECT_EQ(run.status, c.fits ? 0 : 2);
    EXPECT_EQ(run.out, BOTH_CREATED);
    EXPECT_EQ(run.err, c.fits ? ""
                              : "Write_image - Error writing to file.\n"
                                "Error writing file primary.new\n"
                                "Write_image - Error writing to file.\n"
                                "Error writing file second.new\n");
    for (int j = 0; j < 2; ++j) {
      const std::string path = dir_.file(JOBS[j].map);
      if (c.fits) {
        EXPECT_TRUE(read_file(path) == wanted_[j]) << JOBS[j].map;
      } else {
        EXPECT_FALSE(is_complete_map(path)) << JOBS[j].map;
      }
    }
  }
}

// A small tmpfs of a chosen free space, where the machine lets us mount one.
class Small_disk {
 public:
  // Mounting usually needs privileges. A refusal is only recorded, so that the test can ask
  // mounted() and skip.
  explicit Small_disk(const std::string &path) : path_(path) {
    fs::create_directory(path_);
    mounted_ =
        ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=2m,mode=0700") == 0;
  }
  ~Small_disk() {
    // MNT_DETACH takes the mount out of the tree at once, even if something still uses it, so that
    // the folder beneath can be deleted afterwards.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  Small_disk(const Small_disk &) = delete;
  Small_disk &operator=(const Small_disk &) = delete;

  bool mounted() const { return mounted_; }

  // Fills the disk until exactly `bytes` are left, a whole number of blocks.
  bool leave_free(std::uintmax_t bytes) {
    const std::string filler = path_ + "/filler";
    // The old filler has to go before the room is measured, or its blocks would count as taken.
    std::filesystem::remove(filler);
    const std::uintmax_t room = free_bytes();
    // The sizes are unsigned: without this check room - bytes would wrap round to a huge filler.
    if (room < bytes) return false;
    write_file(filler, std::string(room - bytes, '\0'));
    // Measures again, because the filler takes whole blocks: a request that is not a whole number
    // of them ends here as false.
    return free_bytes() == bytes;
  }

 private:
  std::uintmax_t free_bytes() const {
    struct statvfs disk {};
    ::statvfs(path_.c_str(), &disk);
    // f_bavail counts units of f_frsize bytes; it is widened first so that the product cannot
    // overflow a narrower type.
    return std::uintmax_t{disk.f_bavail} * disk.f_frsize;
  }

  std::string path_;
  bool mounted_ = false;
};

TEST_F(Converter, ReportsAFullDiskEvenWhenOnlyTheCloseFails) {
  const std::string folder = dir_.file("disk");
  // Declared in the test's body, so it is unmounted before the fixture's dir_, which holds the
  // mount point, is destroyed.
  Small_disk disk(folder);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The converter runs on the small disk but reads its tables through links, so their contents
  // take no room there. The links are made before leave_free measures, so whatever they use is
  // already counted.
  for (const Job &job : JOBS)
    fs::create_symlink(dir_.file(job.table), folder + "/" + job.table);
  const std::uintmax_t page = 4096;
  // Rounds up to whole pages, since a part page takes a full one: 10000 bytes give (10000 + 4095)
  // / 4096 = 3.
  const std::uintmax_t map_pages = (MAP_BYTES + page - 1) / page;
  struct Case {
    std::uintmax_t free;
    bool primary_fits, second_fits;
    const char *what;
  };
  // Primary is written first, so when there is room for one map it takes all of it and the second
  // finds none.
  const Case cases[] = {
      {0, false, false, "no room at all"},
      // The stream writes whole blocks at once and keeps the last part of a
      // map in its buffer until the file is closed: with room for all but
      // that part, only the close fails.
      {(map_pages - 1) * page, false, false, "the close fails"},
      {map_pages * page, true, false, "room for one map"},
      {2 * map_pages * page, true, true, "room for both"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The old maps go before leave_free: deleted after it, they would give back room beyond what
    // the case allows.
    for (const Job &job : JOBS) fs::remove(folder + "/" + job.map);
    ASSERT_TRUE(disk.leave_free(c.free));
    const Program_result run = test_support::run(folder, MAP_CONVERT_PATH);
    std::string want_err;
    if (!c.primary_fits)
      want_err +=
          "Write_image - Error writing to file.\n"
          "Error writing file primary.new\n";
    if (!c.second_fits)
      want_err +=
          "Write_image - Error writing to file.\n"
          "Error writing file second.new\n";
    EXPECT_EQ(run.status, want_err.empty() ? 0 : 2);
    EXPECT_EQ(run.out, BOTH_CREATED);
    EXPECT_EQ(run.err, want_err);
    const bool fits[2] = {c.primary_fits, c.second_fits};
    for (int j = 0; j < 2; ++j) {
      const std::string path = folder + "/" + JOBS[j].map;
      if (fits[j]) {
        EXPECT_TRUE(read_file(path) == wanted_[j]) << JOBS[j].map;
      } else {
        // A partial map may remain on the disk, but its size must give it away.
        EXPECT_FALSE(is_complete_map(path)) << JOBS[j].map;
      }
    }
  }
}

}  // namespace
