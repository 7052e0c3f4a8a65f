#include "qv_platform/mount_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "qv_platform/host_paths.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_platform::HostCall;

TEST(MountTable, ParsesMountPointsAndTypesAndDecodesTheEscapes) {
  // Optional fields vary in number before the "-" that ends them.
  const std::string_view text =
      "22 1 0:21 / / rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw\n"
      "35 22 0:31 / /mnt/with\\040space rw - tmpfs tmpfs rw\n"
      "36 22 0:32 / /mnt/back\\134slash\\011tab rw - fuse.quorvelfs qv rw";
  const std::vector<qv_platform::MountEntry> expected = {
      {"/", "ext4"}, {"/mnt/with space", "tmpfs"}, {"/mnt/back\\slash\ttab", "fuse.quorvelfs"}};
  EXPECT_EQ(qv_platform::parse_mount_table(text), expected);
  EXPECT_EQ(qv_platform::parse_mount_points(text),
            (std::vector<std::filesystem::path>{"/", "/mnt/with space", "/mnt/back\\slash\ttab"}));
}

TEST(MountTable, TellsAMountRootFromAPlainDirectory) {
  auto& host = *qv_platform::posix_host_calls();
  qv_testkit::TempDir dir;
  EXPECT_EQ(qv_platform::is_mount_root(host, "/proc"), true);
  EXPECT_EQ(qv_platform::is_mount_root(host, dir.path()), false);
  // A link to a mount root resolves to it.
  std::filesystem::create_directory_symlink("/proc", dir.path() / "link");
  EXPECT_EQ(qv_platform::is_mount_root(host, dir.path() / "link"), true);

  const auto missing = qv_platform::is_mount_root(host, dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(MountTable, FindsTheMountAtAPathWithoutLookingInsideIt) {
  auto& host = *qv_platform::posix_host_calls();
  qv_testkit::TempDir dir;
  std::filesystem::create_directory_symlink("/", dir.path() / "root");
  const auto proc = qv_platform::mount_at(host, dir.path() / "root" / "proc" / "");
  ASSERT_TRUE(proc);
  ASSERT_TRUE(proc->has_value());
  EXPECT_EQ(**proc, (qv_platform::MountEntry{"/proc", "proc"}));
  EXPECT_EQ(qv_platform::mount_at(host, dir.path()), std::nullopt);
  // Nothing need exist at the last name: it is never looked at.
  EXPECT_EQ(qv_platform::mount_at(host, dir.path() / "missing"), std::nullopt);

  const auto unresolved = qv_platform::mount_at(host, dir.path() / "missing" / "mnt");
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().code, ENOENT);
}

TEST(HostKill, ReportsTheCallAndTheTarget) {
  auto& host = *qv_platform::posix_host_calls();
  // Signal 0 probes without signalling; this process certainly exists.
  EXPECT_TRUE(host.kill(*host.getpid(), 0));
  // No process group has id INT_MAX - 1 on a test machine.
  const auto refused = host.kill(-2147483646, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().call, HostCall::Kill);
  EXPECT_EQ(refused.error().code, ESRCH);
  EXPECT_EQ(refused.error().path, "-2147483646");
}

TEST(UserDatabase, ListsTheGroupsOfAUser) {
  const auto groups = qv_platform::user_database_groups(0);
  EXPECT_NE(std::ranges::find(groups, gid_t{0}), groups.end());
  EXPECT_TRUE(qv_platform::user_database_groups(2147483000).empty());
}

TEST(UserDatabase, NamesAUserItHasAnEntryFor) {
  EXPECT_EQ(qv_platform::user_database_name(0), "root");
  EXPECT_EQ(qv_platform::user_database_name(2147483000), std::nullopt);
}

}  // namespace
