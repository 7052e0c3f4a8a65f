/*
 * Drives the clone handler against the fake zfs tool: a new clone, the adoption of one left by an
 * earlier request, the refusals, and the cleanup when the clone cannot be mounted. SetUp provides
 * a source dataset with one stamped snapshot, clone() sends the request, and plant_clone() puts a
 * clone in place as if it had been made before. The checks then read the reply, the commands
 * recorded by the fake and the real directory under the protected mount root.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_clone.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_base/quoted.hpp"
#include "qv_trace/capture.hpp"
#include "zfs_request_fixture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::operations;
using namespace qv_fs_snapshots_daemon::testing;
namespace fs = std::filesystem;

// An hour (3600 seconds) later than the expiry on the snapshots, so that the value stored on a
// clone shows whether it came from the request or from the origin.
constexpr std::uint64_t kRequestedExpiry = kLeaseExpiry + 3600;

::ino_t inode_of(const fs::path& path) {
  // Equal inode numbers before and after a request are taken as the sign that a directory was kept
  // and not made again.
  struct ::stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

class ZfsClone : public ZfsRequestTest {
 protected:
  void SetUp() override {
    ZfsRequestTest::SetUp();
    zfs_.add_dataset("pool/ws", {.mountpoint = dir_.path() / "ws", .mounted = true});
    // A snapshot of another lease: its expiry is not the clone's business.
    zfs_.add_snapshot("pool/ws@base");
    stamp("pool/ws@base", owned_identity());
    // The one difference from the identity of the requests. Were the lease the same, the clone
    // would take over the snapshot's expiry.
    zfs_.set_property("pool/ws@base", "qv:lease-id", "lease-0");
  }

  // Asks by default for a later expiry than the snapshot carries; the rest of the identity is the
  // same in each request.
  types::Response clone(const std::string& name = "pool/ws/c1",
                        const std::string& snapshot = "pool/ws@base",
                        std::uint64_t expires = kRequestedExpiry) {
    return run(handle_zfs_clone_owned(context_, snapshot, name, owned_identity(expires)));
  }

  // A clone as an earlier request left it.
  void plant_clone(const std::string& name, const std::string& origin,
                   const std::string& mountpoint) {
    // Stamped with the expiry that clone() requests, so that it matches unless a test changes it.
    // The clone is left unmounted, and only its property names the mountpoint: no directory is
    // made.
    zfs_.add_dataset(name, {.mounted = false, .origin = origin});
    zfs_.set_mountpoint(name, mountpoint);
    stamp(name, owned_identity(kRequestedExpiry));
  }

  std::string expected_path() const { return protected_mountpoint("pool/ws/c1").string(); }
};

// The identity and the mountpoint are set by the clone command itself, with the origin and then
// the new name at the end.
TEST_F(ZfsClone, ACloneIsStampedAndMountedOnItsOwnProtectedMountpoint) {
  EXPECT_EQ(clone(), mounted_at(expected_path()));
  const std::vector<std::string> create{"clone",
                                        "-o",
                                        "qv:owner=alice",
                                        "-o",
                                        "qv:branch=feature.x",
                                        "-o",
                                        "qv:lease-id=lease-1",
                                        "-o",
                                        "qv:lease-expires=" + std::to_string(kRequestedExpiry),
                                        "-o",
                                        "qv:lifecycle=ephemeral-workspace",
                                        "-o",
                                        "mountpoint=" + expected_path(),
                                        "pool/ws@base",
                                        "pool/ws/c1"};
  // Looks for the command anywhere among the calls, so the queries around it can change without
  // breaking the test.
  EXPECT_EQ(std::ranges::count(zfs_.calls(), create), 1);
  EXPECT_TRUE(zfs_.is_mounted("pool/ws/c1"));
}

TEST_F(ZfsClone, ARepeatAdoptsTheCloneAndReusesItsDirectory) {
  ASSERT_EQ(clone(), mounted_at(expected_path()));
  const ::ino_t first = inode_of(expected_path());
  // Unmounts the clone in the fake only; its directory stays. The repeat therefore has to mount it
  // again, and the inode check shows that it did so on the same directory.
  zfs_.set_mounted("pool/ws/c1", false);
  EXPECT_EQ(clone(), mounted_at(expected_path()));
  EXPECT_EQ(zfs_.count("clone"), 1U);
  EXPECT_EQ(inode_of(expected_path()), first);
  EXPECT_TRUE(zfs_.is_mounted("pool/ws/c1"));
}

// The refusal must also leave an event in the log, and no clone command may be run for a snapshot
// that is not there.
TEST_F(ZfsClone, AMissingSnapshotIsRefusedWithItsEvent) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  EXPECT_EQ(error_text(clone("pool/ws/c1", "pool/ws@gone")),
            "ZFS snapshot pool/ws@gone does not exist");
  bool logged = false;
  for (const auto& event : capture.events())
    logged |= event.message == "Snapshot does not exist; returning error";
  EXPECT_TRUE(logged);
  EXPECT_EQ(zfs_.count("clone"), 0U);
}

// The first clone fits in all but its owner, the second in all but its origin, so each refusal has
// a single ground. Neither clone may be changed or mounted.
TEST_F(ZfsClone, AdoptionRefusesAnotherIdentityOrOrigin) {
  zfs_.add_snapshot("pool/ws@other");
  plant_clone("pool/ws/theirs", "pool/ws@base", "none");
  zfs_.set_property("pool/ws/theirs", "qv:owner", "bob");
  plant_clone("pool/ws/forked", "pool/ws@other", "none");
  EXPECT_EQ(error_text(clone("pool/ws/theirs")),
            "refusing to adopt existing ZFS clone pool/ws/theirs: QV identity does not match");
  EXPECT_EQ(error_text(clone("pool/ws/forked")),
            "refusing to adopt existing ZFS clone pool/ws/forked: origin pool/ws@other does not "
            "match pool/ws@base");
  EXPECT_EQ(zfs_.count("clone") + zfs_.count("set") + zfs_.count("mount"), 0U);
}

// "none" names no directory, so the repeat may choose one: it makes the protected directory,
// points the clone to it and mounts it.
TEST_F(ZfsClone, AnAdoptedCloneWithoutAMountpointGetsAFreshOne) {
  plant_clone("pool/ws/c1", "pool/ws@base", "none");
  EXPECT_EQ(clone(), mounted_at(expected_path()));
  EXPECT_EQ(zfs_.count("set"), 2U);  // the mountpoint, then canmount before mounting
  EXPECT_TRUE(zfs_.is_mounted("pool/ws/c1"));
  EXPECT_TRUE(fs::is_directory(expected_path()));
}

// A mountpoint that is set but is not the expected one is not corrected. The request is refused
// before any change, and no protected directory is made for it.
TEST_F(ZfsClone, AnAdoptedCloneMountedElsewhereIsRefusedAndKeepsItsMountpoint) {
  plant_clone("pool/ws/c1", "pool/ws@base", "/srv/elsewhere");
  EXPECT_EQ(error_text(clone()),
            "matching ZFS clone replay has unauthorized mountpoint "
            "\"/srv/elsewhere\"; expected " +
                qv_base::quoted(expected_path()));
  EXPECT_EQ(zfs_.count("set") + zfs_.count("mount"), 0U);
  EXPECT_FALSE(fs::exists(expected_path()));
}

// The clone of pool/ws@mine shares the lease and gets kLeaseExpiry, although the request asks for
// 3600 seconds more. The clone of pool/ws@base, which belongs to lease-0, gets the expiry
// requested.
TEST_F(ZfsClone, OnlyAnOriginOfTheSameLeaseLendsItsExpiry) {
  zfs_.add_snapshot("pool/ws@mine");
  stamp("pool/ws@mine", owned_identity(kLeaseExpiry));
  ASSERT_EQ(mountpoint_path(clone("pool/ws/from-mine", "pool/ws@mine")),
            protected_mountpoint("pool/ws/from-mine").string());
  EXPECT_EQ(zfs_.local_property("pool/ws/from-mine", "qv:lease-expires"),
            std::to_string(kLeaseExpiry));

  ASSERT_EQ(mountpoint_path(clone("pool/ws/from-base", "pool/ws@base")),
            protected_mountpoint("pool/ws/from-base").string());
  EXPECT_EQ(zfs_.local_property("pool/ws/from-base", "qv:lease-expires"),
            std::to_string(kRequestedExpiry));
}

// A directory that the request did not make itself might belong to someone else, so it is neither
// used nor removed, and the clone command is not run.
TEST_F(ZfsClone, APreplantedMountpointIsRefusedWithNothingCreated) {
  fs::create_directory(mount_root_);
  fs::permissions(mount_root_, fs::perms(0755));
  fs::create_directory(expected_path());
  EXPECT_EQ(error_text(clone()),
            "refusing to create ZFS clone pool/ws/c1 without an exclusive protected mountpoint: "
            "temporary ZFS mountpoint already exists; refusing preplanted path for pool/ws/c1");
  EXPECT_EQ(zfs_.count("clone"), 0U);
  EXPECT_TRUE(fs::is_directory(expected_path()));
}

// The directory is prepared before the clone command, so a failure of the command has to remove it
// again. As no clone exists, there is nothing to destroy.
TEST_F(ZfsClone, AFailedCloneCommandLeavesNeitherCloneNorDirectory) {
  zfs_.tool().on("clone *", {.err = "out of space\n", .exit_status = 1});
  EXPECT_EQ(error_text(clone()),
            "Failed to create ZFS clone pool/ws/c1 from pool/ws@base: out of space");
  EXPECT_FALSE(zfs_.exists("pool/ws/c1"));
  EXPECT_FALSE(fs::exists(expected_path()));
  EXPECT_EQ(zfs_.count("destroy"), 0U);
}

// A clone that is created but will not mount.
class ZfsCloneUnmountable : public ZfsClone {
 protected:
  // The clone command still works; the fake then says that the clone is not mounted, and each
  // attempt to mount it fails. This brings a request to the point where a resource exists but
  // cannot be used.
  void SetUp() override {
    ZfsClone::SetUp();
    zfs_.tool().on("get -H -o value mounted *", {.out = "no\n"});
    zfs_.tool().on("mount *", {.err = "cannot mount: device busy\n", .exit_status = 1});
  }
};

// The clone of pool/ws@base carries the expiry requested, so its identity matches completely and
// both the clone and its directory are removed.
TEST_F(ZfsCloneUnmountable, TheCloneIsDestroyedAndItsStagingDirectoryRemoved) {
  EXPECT_EQ(error_text(clone()),
            "ZFS clone was created without a usable authorized mountpoint: cannot mount: device "
            "busy; partial allocation was reclaimed");
  EXPECT_FALSE(zfs_.exists("pool/ws/c1"));
  EXPECT_FALSE(fs::exists(expected_path()));
}

// The clone stores kLeaseExpiry from its origin, while the cleanup compares with kRequestedExpiry.
// That difference of 3600 seconds is enough for a mismatch, so the clone is kept.
TEST_F(ZfsCloneUnmountable, ACloneThatTookItsOriginsExpiryIsNotProvenTheRequestsAndStays) {
  zfs_.add_snapshot("pool/ws@mine");
  stamp("pool/ws@mine", owned_identity(kLeaseExpiry));
  EXPECT_EQ(error_text(clone("pool/ws/c1", "pool/ws@mine")),
            "ZFS clone was created without a usable authorized mountpoint: cannot mount: device "
            "busy; a same-name ZFS resource exists but its complete local QV identity does not "
            "match this request, so resource cleanup was refused");
  EXPECT_TRUE(zfs_.exists("pool/ws/c1"));
  EXPECT_EQ(zfs_.count("destroy"), 0U);
}

}  // namespace
