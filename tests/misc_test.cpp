#include "misc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::exists;
using test_support::read_file;
using test_support::Temp_dir;
using test_support::write_file;

// Distinct bytes, so a shifted or partial transfer shows.
std::vector<unsigned char> pattern(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

TEST(WriteImage, WritesTheBlockAndNothingElse) {
  struct Case {
    int nx, ny, kind;
    std::size_t size;
  };
  const Case cases[] = {
      {344, 344, 1, 473344}, {2, 3, 1, 24}, {2, 3, 2, 48}, {2, 3, 0, 48},
      {2, 3, -1, 48},        {1, 1, 1, 4},  {1, 1, 7, 8},
  };
  Temp_dir dir;
  const std::string name = dir.file("out.raw");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nx << " x " << c.ny << " kind " << c.kind);
    const std::vector<unsigned char> data = pattern(c.size);
    ASSERT_EQ(Write_image(name.c_str(), data.data(), c.nx, c.ny, c.kind), 1);
    EXPECT_EQ(read_file(name), std::string(data.begin(), data.end()));
  }
}

TEST(WriteImage, ReplacesAnExistingFile) {
  Temp_dir dir;
  const std::string name = dir.file("out.raw");
  write_file(name, std::string(1000, 'x'));
  const float data[2] = {1.0f, 2.0f};
  ASSERT_EQ(Write_image(name.c_str(), data, 2, 1, 1), 1);
  EXPECT_EQ(read_file(name).size(), 8u);
}

TEST(ReadImage, RestoresWhatWasWritten) {
  Temp_dir dir;
  const std::string name = dir.file("map.raw");
  const std::vector<unsigned char> data = pattern(5 * 4 * 8);
  for (int kind : {1, 2}) {
    const std::size_t size = kind == 1 ? 5 * 4 * 4 : 5 * 4 * 8;
    ASSERT_EQ(Write_image(name.c_str(), data.data(), 5, 4, kind), 1);
    std::vector<unsigned char> back(size, 0xEE);
    ASSERT_EQ(Read_image(name.c_str(), back.data(), 5, 4, kind), 1);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), size))
        << "kind " << kind;
  }
}

TEST(ReadImage, NeedsTheWholeBlockAndIgnoresTheRest) {
  Temp_dir dir;
  const std::string name = dir.file("map.raw");
  const std::vector<unsigned char> data = pattern(25);
  float buffer[6];
  testing::internal::CaptureStderr();
  write_file(name, std::string(data.begin(), data.begin() + 23));  // one short
  EXPECT_EQ(Read_image(name.c_str(), buffer, 3, 2, 1), 0);
  write_file(name, std::string(data.begin(), data.end()));  // one over
  EXPECT_EQ(Read_image(name.c_str(), buffer, 3, 2, 1), 1);
  EXPECT_EQ(0, std::memcmp(buffer, data.data(), sizeof buffer));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RawImage, EmptyTransferFails) {
  Temp_dir dir;
  const std::string name = dir.file("empty.raw");
  float buffer[1] = {0.0f};
  testing::internal::CaptureStderr();
  EXPECT_EQ(Write_image(name.c_str(), buffer, 0, 5, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Write_image - Error writing to file.\n");
  EXPECT_TRUE(exists(name));
  EXPECT_EQ(read_file(name), "");
  EXPECT_EQ(Read_image(name.c_str(), buffer, 0, 5, 1), 0);
}

TEST(RawImage, MissingFolderFailsSilently) {
  Temp_dir dir;
  const std::string name = dir.file("no/such/folder/map.raw");
  float buffer[4] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(Write_image(name.c_str(), buffer, 2, 2, 1), 0);
  EXPECT_EQ(Read_image(name.c_str(), buffer, 2, 2, 1), 0);
  EXPECT_EQ(Write_image(dir.path().c_str(), buffer, 2, 2, 1), 0);  // a folder
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RawImage, RefusesBadSizesWithoutTouchingAnything) {
  struct Case {
    int nx, ny, kind;
  };
  const Case cases[] = {
      {-1, 2, 1},        {2, -1, 1},        {-2, -2, 1},
      {INT_MIN, 1, 2},   {65536, 65536, 1},  // bytes wrap to 0 in 32 bits
      {23171, 23171, 1},                     // just over INT_MAX bytes
      {16384, 16384, 2},
  };
  Temp_dir dir;
  const std::string name = dir.file("map.raw");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nx << " x " << c.ny << " kind " << c.kind);
    float guard[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    testing::internal::CaptureStderr();
    EXPECT_EQ(Write_image(name.c_str(), guard, c.nx, c.ny, c.kind), 0);
    EXPECT_FALSE(exists(name));
    write_file(name, std::string(64, 'z'));
    EXPECT_EQ(Read_image(name.c_str(), guard, c.nx, c.ny, c.kind), 0);
    EXPECT_EQ(guard[0], 1.0f);
    EXPECT_EQ(read_file(name), std::string(64, 'z'));
    std::filesystem::remove(name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(WriteImage, ReportsAFullDisk) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // 24 bytes sit in the stream's buffer until fclose; 1 MiB goes straight out.
  std::vector<float> data(1 << 18, 1.0f);
  for (int nx : {6, 1 << 18}) {
    SCOPED_TRACE(nx);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Write_image("/dev/full", data.data(), nx, 1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Write_image - Error writing to file.\n");
  }
}

}  // namespace
