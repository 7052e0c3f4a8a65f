/*
 * Checks the mount table code twice over: parsing on fixed text, then lookups, mount ids and
 * unmounting against the running kernel through posix_host_calls(). The live tests rely on /proc
 * being mounted, and the unmounting one needs root because it makes a mount of its own. Failed
 * calls come back as errors that carry the call and its errno code, which the tests compare
 * exactly. The same host calls are used to probe kill(), and the user database is queried for user
 * 0 and for an id with no entry.
 */
#include "qv_platform/mount_table.hpp"

#include <fcntl.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "qv_platform/host_paths.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_platform::HostCall;

// Escapes are a backslash and three octal digits: \040 is 32, a space; \134 is 92, a backslash;
// \011 is 9, a tab. The last line has no newline and must still count.
TEST(MountTable, ParsesMountPointsAndTypesAndDecodesTheEscapes) {
  // Optional fields vary in number before the "-" that ends them.
  const std::string_view text =
      "22 1 0:21 / / rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw\n"
      "35 22 0:31 / /mnt/with\\040space rw - tmpfs tmpfs rw\n"
      "36 22 0:32 / /mnt/back\\134slash\\011tab rw - fuse.quorvelfs qv rw";
  std::vector<std::pair<std::filesystem::path, std::string>> places;
  for (const qv_platform::MountEntry& entry : qv_platform::parse_mount_table(text))
    places.emplace_back(entry.mount_point, entry.fs_type);
  EXPECT_EQ(places, (std::vector<std::pair<std::filesystem::path, std::string>>{
                        {"/", "ext4"},
                        {"/mnt/with space", "tmpfs"},
                        {"/mnt/back\\slash\ttab", "fuse.quorvelfs"}}));
  // The short form gives the same mount points in the same table order, without the types.
  EXPECT_EQ(qv_platform::parse_mount_points(text),
            (std::vector<std::filesystem::path>{"/", "/mnt/with space", "/mnt/back\\slash\ttab"}));
}

// A line that does not parse is skipped without ending the parse, so four lines give three
// entries. The options kept are those after the source, not the mount's own: for id 48
// "rw,user_id=0,group_id=0", not "rw,nosuid".
TEST(MountTable, ReadsIdsTypesAndSuperOptionsPastTheOptionalFields) {
  const std::string_view text =
      "22 1 0:21 / / rw,relatime shared:1 master:4 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "48 22 0:43 / /srv/qv\\040mnt rw,nosuid - fuse /dev/fuse rw,user_id=0,group_id=0\n"
      "not a mount line\n"
      "49 48 0:44 / /srv/qv\\040mnt/inner rw - fuse.sshfs host:/x rw,user_id=1000\n";
  const std::vector<qv_platform::MountEntry> expected = {
      {.id = 22,
       .parent_id = 1,
       .mount_point = "/",
       .fs_type = "ext4",
       .super_options = "rw,errors=remount-ro"},
      {.id = 48,
       .parent_id = 22,
       .mount_point = "/srv/qv mnt",
       .fs_type = "fuse",
       .super_options = "rw,user_id=0,group_id=0"},
      {.id = 49,
       .parent_id = 48,
       .mount_point = "/srv/qv mnt/inner",
       .fs_type = "fuse.sshfs",
       .super_options = "rw,user_id=1000"},
  };
  EXPECT_EQ(qv_platform::parse_mount_table(text), expected);
}

TEST(MountTable, ADescriptorsMountIdIsItsMountsIdInTheTable) {
  auto& host = *qv_platform::posix_host_calls();
  const auto table = qv_platform::read_mount_table(host);
  ASSERT_TRUE(table) << table.error();
  // The search stops at the first entry for /proc, so the comparison below holds while a single
  // mount sits there.
  const auto proc = std::ranges::find(*table, std::filesystem::path("/proc"),
                                      &qv_platform::MountEntry::mount_point);
  ASSERT_NE(proc, table->end());
  // /proc/self leads to a directory inside the mount, not to its root: the id must come from the
  // mount that the file lies on.
  const auto fd = host.open("/proc/self", O_PATH | O_CLOEXEC);
  ASSERT_TRUE(fd);
  EXPECT_EQ(qv_platform::mount_id_of(host, fd->get()), proc->id);
}

TEST(MountTable, UnmountsTheMountWhoseRootADescriptorHoldsWhereverItWasMoved) {
  QV_SKIP_UNLESS_ROOT();
  auto& host = *qv_platform::posix_host_calls();
  qv_testkit::TempDir dir;
  const std::filesystem::path mount_point = dir.path() / "a" / "m";
  std::filesystem::create_directories(mount_point);
  ASSERT_EQ(::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr), 0);
  // Opened after the mount, so the descriptor holds the root of the tmpfs and not the directory it
  // covers. O_PATH is enough, as nothing is read through it.
  const auto root = host.open(mount_point, O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(root);
  // Its parent moves, and a link takes the old name: the path now leads
  // elsewhere, the descriptor still to the mount.
  std::filesystem::rename(dir.path() / "a", dir.path() / "moved");
  std::filesystem::create_directories(dir.path() / "elsewhere" / "m");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "a");

  // The kernel follows the /proc/self/fd link straight to the held mount, whatever the old path
  // now names. MNT_DETACH is needed because the open descriptor keeps the mount busy, and a plain
  // unmount would fail with EBUSY.
  EXPECT_TRUE(host.umount2("/proc/self/fd/" + std::to_string(root->get()), MNT_DETACH));
  EXPECT_EQ(qv_platform::is_mount_root(host, dir.path() / "moved" / "m"), false);
  // A second unmount by the new name must fail with EINVAL, the kernel's answer for a target that
  // is not a mount point.
  const auto again = host.umount2(dir.path() / "moved" / "m", 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().call, HostCall::Umount2);
  EXPECT_EQ(again.error().code, EINVAL);
}

TEST(MountTable, TellsAMountRootFromAPlainDirectory) {
  auto& host = *qv_platform::posix_host_calls();
  qv_testkit::TempDir dir;
  EXPECT_EQ(qv_platform::is_mount_root(host, "/proc"), true);
  EXPECT_EQ(qv_platform::is_mount_root(host, dir.path()), false);
  // A link to a mount root resolves to it.
  std::filesystem::create_directory_symlink("/proc", dir.path() / "link");
  EXPECT_EQ(qv_platform::is_mount_root(host, dir.path() / "link"), true);

  // A path that does not exist is an error, not a plain "no".
  const auto missing = qv_platform::is_mount_root(host, dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(MountTable, FindsTheMountAtAPathWithoutLookingInsideIt) {
  auto& host = *qv_platform::posix_host_calls();
  qv_testkit::TempDir dir;
  std::filesystem::create_directory_symlink("/", dir.path() / "root");
  // The link in the middle of the path is resolved and the trailing slash ignored, so the entry
  // found is the one the table lists as /proc.
  const auto proc = qv_platform::mount_at(host, dir.path() / "root" / "proc" / "");
  ASSERT_TRUE(proc);
  // Two layers: the outer one tells whether the lookup worked, the inner one whether a mount is
  // there.
  ASSERT_TRUE(proc->has_value());
  EXPECT_EQ((*proc)->mount_point, "/proc");
  EXPECT_EQ((*proc)->fs_type, "proc");
  EXPECT_EQ(qv_platform::mount_at(host, dir.path()), std::nullopt);
  // Nothing need exist at the last name: it is never looked at.
  EXPECT_EQ(qv_platform::mount_at(host, dir.path() / "missing"), std::nullopt);

  // Here the missing name is a parent, which has to be resolved, so the lookup fails instead of
  // finding no mount.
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
  // A negative target means a process group. With no file involved, the error's path holds the
  // target number as text.
  EXPECT_EQ(refused.error().path, "-2147483646");
}

TEST(UserDatabase, ListsTheGroupsOfAUser) {
  const auto groups = qv_platform::user_database_groups(0);
  EXPECT_NE(std::ranges::find(groups, gid_t{0}), groups.end());
  // An id without an entry gives an empty list, not an error.
  EXPECT_TRUE(qv_platform::user_database_groups(2147483000).empty());
}

TEST(UserDatabase, NamesAUserItHasAnEntryFor) {
  EXPECT_EQ(qv_platform::user_database_name(0), "root");
  EXPECT_EQ(qv_platform::user_database_name(2147483000), std::nullopt);
}

}  // namespace
