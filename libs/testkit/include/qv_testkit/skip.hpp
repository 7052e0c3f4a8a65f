#pragma once
// Skips a test, with the reason, when the machine lacks what it needs. CI
// machines have all of these; a developer's laptop may not.
//
//   TEST(Btrfs, SnapshotsASubvolume) {
//     QV_SKIP_UNLESS_LOOP_DEVICES();
//     ...
//   }
//
// Each `missing_*` function returns why the facility is unavailable, or
// nothing when it is there; the macros turn a reason into GTEST_SKIP.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qv_testkit {

// The first executable `name` on $PATH, or nothing.
[[nodiscard]] std::optional<std::filesystem::path> find_program(const std::string& name);

[[nodiscard]] std::optional<std::string> missing_root();
// Root, /dev/loop-control and losetup.
[[nodiscard]] std::optional<std::string> missing_loop_devices();
// Loop devices, mkfs.btrfs and btrfs.
[[nodiscard]] std::optional<std::string> missing_btrfs();
// A /dev/fuse this user can open, and fusermount3.
[[nodiscard]] std::optional<std::string> missing_fuse();
// $DISPLAY, or Xvfb to start one.
[[nodiscard]] std::optional<std::string> missing_display();

}  // namespace qv_testkit

#define QV_TESTKIT_SKIP_IF_MISSING_(check)    \
  do {                                        \
    if (const auto qv_skip_reason_ = (check)) \
      GTEST_SKIP() << *qv_skip_reason_;       \
  } while (false)

#define QV_SKIP_UNLESS_ROOT() QV_TESTKIT_SKIP_IF_MISSING_(::qv_testkit::missing_root())
#define QV_SKIP_UNLESS_LOOP_DEVICES() \
  QV_TESTKIT_SKIP_IF_MISSING_(::qv_testkit::missing_loop_devices())
#define QV_SKIP_UNLESS_BTRFS() QV_TESTKIT_SKIP_IF_MISSING_(::qv_testkit::missing_btrfs())
#define QV_SKIP_UNLESS_FUSE() QV_TESTKIT_SKIP_IF_MISSING_(::qv_testkit::missing_fuse())
#define QV_SKIP_UNLESS_DISPLAY() QV_TESTKIT_SKIP_IF_MISSING_(::qv_testkit::missing_display())
