// Suites run once for each vector path of the library's list: a path this
// processor does not run skips with the reason, so that the report shows
// what was not checked here.
#ifndef GRIDIMAGE_PATH_TEST_H
#define GRIDIMAGE_PATH_TEST_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "vector_paths.h"

namespace gridimage_internal {

// The path's name where gtest shows a parameter.
inline void PrintTo(const Vector_path_name &path, std::ostream *out) {
  *out << path.name;
}

}  // namespace gridimage_internal

namespace test_support {

class On_vector_path
    : public testing::TestWithParam<gridimage_internal::Vector_path_name> {
 protected:
  void SetUp() override {
    if (const char *why = gridimage_internal::why_not_here(path()))
      GTEST_SKIP() << "skipped: " << why;
  }
  gridimage_internal::Vector_path path() const { return GetParam().path; }
};

// The test name's suffix: the path's tag, e.g. "AVX2".
inline std::string path_tag(
    const testing::TestParamInfo<gridimage_internal::Vector_path_name> &info) {
  return info.param.tag;
}

}  // namespace test_support

#endif  // GRIDIMAGE_PATH_TEST_H
