/*
 * Checks that a HostCallsTwin makes real host calls while letting a test fail a chosen one or
 * pause it on either side of its effect. The cases arm the twin before making any call, because a
 * failure or a hold applies to a call that comes later.
 */
#include "qv_testkit/host_calls_twin.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {
namespace {

using qv_platform::HostCall;

TEST(HostCallsTwin, FailsOnlyTheFirstMatchingCall) {
  TempDir dir;
  std::ofstream(dir.path() / "a") << "a";
  std::ofstream(dir.path() / "b") << "b";
  HostCallsTwin twin;
  // Matched by kind of call and by path, so the lstat of "a" passes without using the failure up.
  twin.fail_next(HostCall::Fstatat, EIO, "/b");

  EXPECT_TRUE(twin.lstat(dir.path() / "a"));
  const auto failed = twin.lstat(dir.path() / "b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            (qv_platform::HostError{HostCall::Fstatat, (dir.path() / "b").string(), EIO}));
  EXPECT_TRUE(twin.lstat(dir.path() / "b"));
  // The call that was made to fail counts too: "a", "b" failing and "b" again give 3.
  EXPECT_EQ(twin.count(HostCall::Fstatat), 3u);
  EXPECT_EQ(twin.count(HostCall::Openat), 0u);
}

TEST(HostCallsTwin, HoldsACallBeforeOrAfterTheHostMakesIt) {
  for (const HoldPoint point : {HoldPoint::Before, HoldPoint::After}) {
    TempDir dir;
    HostCallsTwin twin;
    // Declared before the hold, so an early return destroys the hold first; joining first could
    // wait for ever on a held call.
    std::jthread worker;
    Hold hold = twin.hold_next(HostCall::Mkdirat, "made", point);
    worker = std::jthread([&] { ASSERT_TRUE(twin.mkdir(dir.path() / "made", 0755)); });
    ASSERT_TRUE(hold.wait_until_reached());
    // While the call waits, the directory is there only when the host already made it.
    EXPECT_EQ(std::filesystem::exists(dir.path() / "made"), point == HoldPoint::After);
    hold.release();
    worker.join();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "made"));
  }
}

TEST(HostCallsTwin, AHoldNoCallMeetsReportsThatInsteadOfWaitingForEver) {
  HostCallsTwin twin;
  Hold hold = twin.hold_next(HostCall::Renameat2);
  EXPECT_FALSE(hold.wait_until_reached(std::chrono::seconds(0)));
}

}  // namespace
}  // namespace qv_testkit
