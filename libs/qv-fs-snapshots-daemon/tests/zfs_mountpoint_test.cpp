/*
 * Checks the protected directories that ZFS clones are mounted on, using real directories under a
 * temporary path. Preparing one creates the mount root when it is missing, then a fresh directory
 * for the dataset, and returns a handle that can remove exactly that directory again. Inspection
 * and removal also work by dataset name, and they apply the same checks to the root. The last
 * fixture adds the fake pool and mounts clones on such directories. Some cases give files to
 * another user, which needs the privilege to do so.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_mountpoint.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "qv_domain_types/workspace.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "zfs_fixture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon::operations;
using qv_fs_snapshots_daemon::testing::ZfsTest;
namespace fs = std::filesystem;

// These ids only have to differ from the daemon's own; chown takes numbers and needs no account
// behind them.
constexpr ::uid_t kStrangerUid = 54321;
constexpr ::gid_t kStrangerGid = 54322;

// lstat reports on a link itself and not on its target, which the link cases below depend on.
// EXPECT is used because ASSERT cannot return from a function with a result; after a failure the
// status is all zero.
struct ::stat status_of(const fs::path& path) {
  struct ::stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

// Sets the process umask for one scope.
class ScopedUmask {
 public:
  // umask() returns the mask it replaces, so saving and setting are one step. The mask belongs to
  // the whole process, not to one thread.
  explicit ScopedUmask(::mode_t mask) : previous_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  ::mode_t previous_;
};

class ZfsMountpoints : public ZfsTest {
 protected:
  fs::path mountpoint_of(const std::string& dataset) const {
    return root_ / qv_domain_types::workspace::zfs_clone_mount_component(dataset);
  }

  std::expected<CreatedTemporaryZfsMountpoint, qv_base::ErrorChain> prepare(
      const std::string& dataset) {
    return prepare_created_temporary_zfs_mountpoint_in(host_, root_, dataset);
  }

  qv_platform::HostCalls& host_ = *qv_platform::posix_host_calls();
  // Left uncreated on purpose of the tests: the first prepare has to make it, and some cases plant
  // something else in its place.
  fs::path root_ = dir_.path() / "clones";
};

TEST_F(ZfsMountpoints, ANewRootAndMountpointEndSecuredWhateverTheUmask) {
  // Starts as an error so that the result can be assigned inside the umask scope and examined
  // after it.
  std::expected<CreatedTemporaryZfsMountpoint, qv_base::ErrorChain> created =
      std::unexpected(qv_base::ErrorChain(""));
  {
    // With this mask a plain mkdir of 0755 ends as 0700, since 0755 & ~077 = 0700. The expected
    // 0755 is reached only if the mode is set again after creation.
    const ScopedUmask umask(077);
    created = prepare("pool/ws/clone");
  }
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->path(), mountpoint_of("pool/ws/clone"));
  for (const fs::path& made : {root_, created->path()}) {
    const auto status = status_of(made);
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << made;
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so they must be
    // clear too.
    EXPECT_EQ(status.st_mode & 07777, 0755U) << made;
    EXPECT_EQ(status.st_uid, ::geteuid()) << made;
    EXPECT_EQ(status.st_gid, ::getegid()) << made;
  }
  EXPECT_TRUE(fs::is_empty(created->path()));
  // remove() consumes the handle. It takes away the dataset's directory and leaves the root, which
  // other datasets share.
  EXPECT_TRUE(std::move(*created).remove().has_value());
  EXPECT_FALSE(fs::exists(mountpoint_of("pool/ws/clone")));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(ZfsMountpoints, AnUnsafeRootIsRefusedWithNothingCreatedInIt) {
  const fs::path real_root = dir_.path() / "elsewhere";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;
  };
  const std::string not_owned = "ZFS mount root " + quoted(root_) +
                                " is not owned by the daemon with non-writable group/other "
                                "permissions";
  const Case cases[] = {
      {"a symbolic link",
       [&] {
         fs::create_directory(real_root);
         // The link leads to a real directory, so an open that followed it would succeed.
         fs::create_directory_symlink(real_root, root_);
       },
       "failed to open directory " + quoted(root_) +
           " without symlinks: Not a directory (os error 20)"},
      {"owned by another user",
       [&] {
         fs::create_directory(root_);
         // The mode is acceptable here, which leaves the owner as the only thing wrong.
         fs::permissions(root_, fs::perms(0755));
         ASSERT_EQ(::chown(root_.c_str(), kStrangerUid, kStrangerGid), 0);
       },
       not_owned},
      {"group-writable",
       [&] {
         fs::create_directory(root_);
         // Set explicitly because the umask would strip the group write bit from a newly created
         // directory.
         fs::permissions(root_, fs::perms(0775));
       },
       not_owned},
      {"other-writable",
       [&] {
         fs::create_directory(root_);
         fs::permissions(root_, fs::perms(0757));
       },
       not_owned},
  };
  // Preparing, inspecting and removing must all refuse the root with the same words.
  for (const auto& [name, plant, error] : cases) {
    plant();
    EXPECT_EQ(prepare("pool/ws").error().text(), error) << name;
    EXPECT_EQ(inspect_temporary_zfs_mountpoint(host_, root_, "pool/ws").error().text(), error)
        << name;
    EXPECT_EQ(remove_temporary_zfs_mountpoint(host_, root_, "pool/ws").error().text(), error)
        << name;
    // canonical() resolves the link case to the directory behind it, so this also shows that
    // nothing was created through the link.
    EXPECT_TRUE(fs::is_empty(fs::canonical(root_))) << name;
    // This deletes the link itself or the empty directory, clearing the way for the next case. The
    // remove_all after it does nothing when real_root was never made.
    fs::remove(root_);
    fs::remove_all(real_root);
  }
}

TEST_F(ZfsMountpoints, APreplantedEntryIsRefusedAndLeftUntouched) {
  ASSERT_TRUE(prepare("pool/first").has_value());  // the root exists from here on
  const fs::path planted_dir = mountpoint_of("pool/dir");
  fs::create_directory(planted_dir);
  std::ofstream(planted_dir / "bait") << "x";
  const fs::path planted_link = mountpoint_of("pool/link");
  fs::create_directory_symlink(dir_.path(), planted_link);

  for (const auto& [dataset, planted] :
       {std::pair{"pool/dir", planted_dir}, std::pair{"pool/link", planted_link}}) {
    // The inode and mode are compared before and after: a new inode would mean the entry was
    // replaced, a new mode that it was taken over.
    const auto before = status_of(planted);
    EXPECT_EQ(
        prepare(dataset).error().text(),
        std::string("temporary ZFS mountpoint already exists; refusing preplanted path for ") +
            dataset);
    const auto after = status_of(planted);
    EXPECT_EQ(after.st_ino, before.st_ino) << dataset;
    EXPECT_EQ(after.st_mode, before.st_mode) << dataset;
  }
  EXPECT_TRUE(fs::exists(planted_dir / "bait"));
  EXPECT_EQ(fs::read_symlink(planted_link), dir_.path());
}

// If the space were merely swapped for an underscore, both names would lead to one directory and
// the second prepare would be refused as preplanted.
TEST_F(ZfsMountpoints, NamesThatSanitiseAlikeGetTheirOwnMountpoints) {
  auto spaced = prepare("pool/a b");
  auto underscored = prepare("pool/a_b");
  ASSERT_TRUE(spaced.has_value()) << spaced.error();
  ASSERT_TRUE(underscored.has_value()) << underscored.error();
  EXPECT_NE(spaced->path(), underscored->path());
}

TEST_F(ZfsMountpoints, ADirectoryFilledBeforeTheEmptinessCheckFailsWithBothErrors) {
  auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  // Goes through host_ and not the twin, so the root already exists before any call is held.
  ASSERT_TRUE(prepare("pool/warmup").has_value());
  std::expected<CreatedTemporaryZfsMountpoint, qv_base::ErrorChain> created =
      std::unexpected(qv_base::ErrorChain(""));
  std::jthread worker;  // joins before the hold is let go out of scope
  // Declared after the worker, so on an early return the hold is destroyed first and the thread is
  // joined afterwards. The result is declared before both, because the thread writes to it.
  auto hold = twin->hold_next(qv_platform::HostCall::Getdents);
  worker = std::jthread(
      [&] { created = prepare_created_temporary_zfs_mountpoint_in(*twin, root_, "pool/ws"); });
  // Once the worker is stopped at the directory read, its mountpoint exists but has not been found
  // empty yet. That is the moment to plant a file.
  ASSERT_TRUE(hold.wait_until_reached());
  std::ofstream(mountpoint_of("pool/ws") / "intruder") << "x";
  hold.release();
  // The join has to come before `created` is read, as the worker assigns it.
  worker.join();
  // The cleanup removes only an empty directory, so it fails as well, and the message carries both
  // errors. The planted file survives.
  EXPECT_EQ(created.error().text(),
            "temporary ZFS mountpoint is not empty; additionally failed to clean up the exact "
            "staging directory: failed to remove exact protected temporary ZFS mountpoint for "
            "pool/ws: Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(mountpoint_of("pool/ws") / "intruder"));
}

TEST_F(ZfsMountpoints, ADirectorySwappedAfterCreationIsNotRemoved) {
  auto created = prepare("pool/ws");
  ASSERT_TRUE(created.has_value()) << created.error();
  const fs::path path = created->path();
  // The original is moved, not deleted. While it exists its inode cannot be reused, so the new
  // directory at the path is sure to have another identity.
  fs::rename(path, dir_.path() / "moved");
  fs::create_directory(path);
  EXPECT_EQ(std::move(*created).remove().error().text(),
            "refusing to remove protected temporary ZFS mountpoint for pool/ws: directory "
            "identity changed");
  EXPECT_TRUE(fs::exists(path));

  auto again = prepare("pool/other");
  ASSERT_TRUE(again.has_value());
  const fs::path other = again->path();
  // With the directory gone altogether, the cleanup fails at its stat, and that failure is
  // appended to the error passed in.
  fs::remove(other);
  EXPECT_EQ(std::move(*again).error_after_cleanup("clone failed"),
            "clone failed; additionally failed to clean up the exact staging directory: failed "
            "to stat protected temporary ZFS mountpoint: No such file or directory (os error 2)");
}

TEST_F(ZfsMountpoints, RemovalByNameToleratesWhatIsAlreadyGone) {
  // Not even the root exists yet, and removal still counts as done. Inspection, in contrast,
  // reports the missing root as an error.
  EXPECT_TRUE(remove_temporary_zfs_mountpoint(host_, root_, "pool/ws").has_value());
  EXPECT_EQ(inspect_temporary_zfs_mountpoint(host_, root_, "pool/ws").error().text(),
            "protected ZFS mount root " + quoted(root_) + " does not exist");
  // The handles are dropped at once, and the directories stay: dropping a handle does not remove
  // anything, as the inspection below confirms.
  ASSERT_TRUE(prepare("pool/ws").has_value());
  ASSERT_TRUE(prepare("pool/full").has_value());
  std::ofstream(mountpoint_of("pool/full") / "data") << "x";

  EXPECT_EQ(inspect_temporary_zfs_mountpoint(host_, root_, "pool/ws"), mountpoint_of("pool/ws"));
  EXPECT_TRUE(remove_temporary_zfs_mountpoint(host_, root_, "pool/ws").has_value());
  // The second removal finds nothing and succeeds like the first, so a repeated cleanup does no
  // harm.
  EXPECT_TRUE(remove_temporary_zfs_mountpoint(host_, root_, "pool/ws").has_value());
  EXPECT_FALSE(fs::exists(mountpoint_of("pool/ws")));
  // Absence is tolerated but contents are not: a directory with data in it is kept and reported.
  EXPECT_EQ(remove_temporary_zfs_mountpoint(host_, root_, "pool/full").error().text(),
            "failed to remove protected temporary ZFS mountpoint for pool/full: Directory not "
            "empty (os error 39)");
}

TEST_F(ZfsMountpoints, HandingOverAMountedDirectoryChangesOnlyTheDirectory) {
  const fs::path mounted = dir_.path() / "mounted";
  fs::create_directory(mounted);
  std::ofstream(mounted / "inner") << "x";
  ASSERT_TRUE(chown_mounted_directory(host_, mounted, kStrangerUid, kStrangerGid).has_value());
  EXPECT_EQ(status_of(mounted).st_uid, kStrangerUid);
  EXPECT_EQ(status_of(mounted).st_gid, kStrangerGid);
  // The change is not recursive, so the file inside keeps its owner.
  EXPECT_EQ(status_of(mounted / "inner").st_uid, ::geteuid());

  const fs::path target = dir_.path() / "target";
  fs::create_directory(target);
  const fs::path link = dir_.path() / "link";
  fs::create_directory_symlink(target, link);
  EXPECT_EQ(chown_mounted_directory(host_, link, kStrangerUid, kStrangerGid).error().text(),
            "failed to open ZFS mountpoint " + quoted(link) +
                " without symlinks: Not a directory (os error 20)");
  // Neither the target nor the link may change hands; the second check sees the link's own owner
  // through lstat.
  EXPECT_EQ(status_of(target).st_uid, ::geteuid());
  EXPECT_EQ(status_of(link).st_uid, ::geteuid());
}

class ZfsMounting : public ZfsMountpoints {
 protected:
  std::expected<std::string, qv_base::ErrorChain> ensure(const std::string& clone,
                                                         const fs::path& expected) {
    return run(ensure_zfs_dataset_mounted_at(runner_, root_, clone, expected));
  }
};

TEST_F(ZfsMounting, AMountedCloneAtItsPathIsLeftAsItIs) {
  auto created = prepare("pool/clone");
  ASSERT_TRUE(created.has_value()) << created.error();
  const fs::path path = created->path();
  // The trailing slashes make the reported mountpoint differ from the expected path as text. The
  // two must still be taken as equal, and the answer comes back without the slashes.
  zfs_.add_dataset("pool/clone", {.mountpoint = path.string() + "//", .mounted = true});
  EXPECT_EQ(ensure("pool/clone", path), path.string());
  // No command that changes the pool may run when the clone is already in place.
  EXPECT_EQ(zfs_.count("set"), 0U);
  EXPECT_EQ(zfs_.count("mount"), 0U);
}

TEST_F(ZfsMounting, AnUnmountedCloneIsMountedAtItsPath) {
  auto created = prepare("pool/clone");
  ASSERT_TRUE(created.has_value()) << created.error();
  const fs::path path = created->path();
  zfs_.add_dataset("pool/clone", {.mountpoint = path});
  EXPECT_EQ(ensure("pool/clone", path), path.string());
  EXPECT_TRUE(zfs_.is_mounted("pool/clone"));
  const auto calls = zfs_.calls();
  // Both commands must appear, canmount=on and the mount itself; their order is not checked here.
  EXPECT_NE(std::ranges::find(calls, std::vector<std::string>{"set", "canmount=on", "pool/clone"}),
            calls.end());
  EXPECT_NE(std::ranges::find(calls, std::vector<std::string>{"mount", "pool/clone"}), calls.end());
}

TEST_F(ZfsMounting, AnyOtherMountpointIsRefusedBeforeMounting) {
  auto created = prepare("pool/clone");
  ASSERT_TRUE(created.has_value()) << created.error();
  // The dataset is not mounted yet, so the mountpoint property has to be refused before a mount
  // could cover that directory.
  zfs_.add_dataset("pool/clone", {.mountpoint = "/etc"});
  EXPECT_EQ(ensure("pool/clone", created->path()).error().text(),
            "ZFS clone pool/clone has unauthorized mountpoint \"/etc\"; expected " +
                quoted(created->path()));
  EXPECT_FALSE(zfs_.is_mounted("pool/clone"));
  EXPECT_EQ(zfs_.count("mount"), 0U);

  // Mounted where it should be, but the protected directory was swapped for
  // a link: the inspection refuses it.
  const fs::path path = created->path();
  zfs_.set_mountpoint("pool/clone", path.string()).set_mounted("pool/clone", true);
  fs::remove(path);
  fs::create_directory_symlink(dir_.path(), path);
  EXPECT_EQ(ensure("pool/clone", path).error().text(),
            "failed to inspect protected temporary ZFS mountpoint for pool/clone: Not a directory "
            "(os error 20)");
}

}  // namespace
