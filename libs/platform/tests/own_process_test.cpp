/*
 * Checks that current_executable() gives the absolute path of a regular file named
 * qv_platform_tests; renaming the test binary breaks this test.
 */
#include "qv_platform/own_process.hpp"

#include <gtest/gtest.h>

namespace qv_platform {
namespace {

TEST(CurrentExecutable, IsThisTestProgram) {
  const auto executable = current_executable();
  ASSERT_TRUE(executable) << executable.error().message();
  EXPECT_TRUE(executable->is_absolute());
  EXPECT_EQ(executable->filename(), "qv_platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*executable));
}

}  // namespace
}  // namespace qv_platform
