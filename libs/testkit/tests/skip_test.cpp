/*
 * Checks the probes that decide whether a test can run here, and the macro that turns a missing
 * requirement into a skip. The probes return a reason when something is missing and nullopt when
 * it is not; the cases steer them through environment variables and fake tools.
 */
#include "qv_testkit/skip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "qv_testkit/fake_tool.hpp"

namespace qv_testkit {
namespace {

TEST(FindProgram, SearchesPathInOrder) {
  FakeBin first;
  FakeBin second;
  first.add("qv-probe-tool");
  second.add("qv-probe-tool");
  ScopedEnv path("PATH", first.dir().string() + ":" + second.dir().string());
  // Both directories hold the tool, so the result shows that the earlier PATH entry wins.
  EXPECT_EQ(find_program("qv-probe-tool"), first.dir() / "qv-probe-tool");
  EXPECT_EQ(find_program("qv-no-such-tool"), std::nullopt);
}

TEST(Skip, RootReasonMatchesTheEffectiveUser) {
  EXPECT_EQ(missing_root().has_value(), ::geteuid() != 0);
  // Without root, loop devices must be reported missing; as root the answer depends on the machine
  // and is not checked.
  if (::geteuid() != 0) {
    EXPECT_NE(missing_loop_devices(), std::nullopt);
  }
}

TEST(Skip, DisplayIsFoundThroughDisplayVariable) {
  ScopedEnv display("DISPLAY", ":99");
  EXPECT_EQ(missing_display(), std::nullopt);
  ScopedEnv no_display("DISPLAY", nullptr);
  // PATH must lead nowhere as well, since an Xvfb found on it would do in place of DISPLAY.
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(missing_display(), "no DISPLAY set and Xvfb is not on PATH");
}

// The macro returns from the function it is used in, as GTEST_SKIP does.
void skip_unless_display() {
  QV_SKIP_UNLESS_DISPLAY();
  ADD_FAILURE() << "should have been skipped";
}

TEST(Skip, MacroSkipsWithTheReason) {
  ScopedEnv no_display("DISPLAY", nullptr);
  ScopedEnv path("PATH", "/nonexistent");
  ::testing::TestPartResultArray results;
  {
    // Diverts the skip into `results`, so this test is not itself skipped. The block ends before
    // the assertions, or their own failures would be diverted too.
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    skip_unless_display();
  }
  // A second result would mean that the function went on past the macro.
  ASSERT_EQ(results.size(), 1);
  EXPECT_TRUE(results.GetTestPartResult(0).skipped());
  EXPECT_THAT(results.GetTestPartResult(0).message(),
              ::testing::HasSubstr("no DISPLAY set and Xvfb is not on PATH"));
}

}  // namespace
}  // namespace qv_testkit
