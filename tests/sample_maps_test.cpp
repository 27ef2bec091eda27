// The converter's output on the sample tables is fixed: any drift in the
// tables, the reading, the scaling or the file format, on any platform the
// suite runs on, changes these hashes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <string>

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

}  // namespace
