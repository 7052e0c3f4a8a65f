/*
 * Drives the ZFS release and lease-renewal handlers against a fake pool and checks their replies,
 * the zfs commands they issued and what is left in the pool and under the mount root. The
 * fixture's SetUp stamps one identity on a snapshot and its clone; a test then alters the target,
 * the policy or the stored properties, so a refusal can be traced to that change. Refusals are
 * compared by their full text, which makes the wording of the handlers' errors part of what is
 * tested. The renewal fixture extends the release one and so starts from the same pool.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_release.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_lease_renewal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "zfs_request_fixture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::operations;
using namespace qv_fs_snapshots_daemon::testing;
namespace fs = std::filesystem;

// Must stay equal to the defaults of owned_identity(), which stamp() writes; otherwise the tests
// that expect success are refused. A policy carries no expiry, so renewing a lease does not affect
// the match.
const types::ZfsExactResourcePolicy kExact{.owner = text("alice"),
                                           .branch = text("feature.x"),
                                           .lease_id = text("lease-1"),
                                           .lifecycle = text("ephemeral-workspace")};
// Names neither branch nor lease id, so it matches a target of alice's with this lifecycle
// whatever those two hold.
const types::ZfsResourcePolicy kOwned{.owner = text("alice"),
                                      .lifecycle = text("ephemeral-workspace")};

// Gives each test a pool with the snapshot pool/ws@base and its mounted clone pool/ws/c1, both
// stamped so that kExact and kOwned match them. The dataset pool/ws itself carries no stamp.
class ZfsRelease : public ZfsRequestTest {
 protected:
  void SetUp() override {
    ZfsRequestTest::SetUp();
    // The base fixture only composes this path. plant_leftover() creates a single directory level,
    // so the root has to exist first.
    fs::create_directory(mount_root_);
    // Set explicitly because the mode create_directory gives depends on the umask of whoever runs
    // the tests.
    fs::permissions(mount_root_, fs::perms(0755));
    zfs_.add_dataset("pool/ws");
    zfs_.add_snapshot("pool/ws@base");
    stamp("pool/ws@base");
    zfs_.add_dataset("pool/ws/c1", {.mountpoint = protected_mountpoint("pool/ws/c1"),
                                    .mounted = true,
                                    .origin = "pool/ws@base"});
    stamp("pool/ws/c1");
  }

  // Puts a directory where the named target would be mounted, without adding anything to the pool.
  // A directory that already exists is no error.
  fs::path plant_leftover(const std::string& name) {
    fs::create_directory(protected_mountpoint(name));
    return protected_mountpoint(name);
  }

  // A template because the exact and owned handlers take different policy types. The handler's
  // name is passed as a plain function.
  template <class Handler, class Policy>
  types::Response release(Handler handler, const std::string& target, const Policy& policy) {
    return run(handler(context_, target, policy));
  }
};

// Three deletes succeed with nothing to destroy: one with a leftover directory, a repeat without
// it, and one naming a snapshot.
TEST_F(ZfsRelease, AnAbsentExactDeleteIsDoneTwiceAndTakesItsLeftoverDirectory) {
  const fs::path leftover = plant_leftover("pool/ws/gone");
  EXPECT_EQ(release(handle_zfs_delete_exact, "pool/ws/gone", kExact), types::success_reply());
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(release(handle_zfs_delete_exact, "pool/ws/gone", kExact), types::success_reply());
  EXPECT_EQ(release(handle_zfs_delete_exact, "pool/ws@gone", kExact), types::success_reply());
  EXPECT_EQ(zfs_.count("destroy"), 0U);
}

// The directory comes from the whole target name, the part after '@' included, so cleanup is not
// limited to dataset names.
TEST_F(ZfsRelease, AnAbsentExactUnmountRemovesADirectoryNamedEvenAfterASnapshot) {
  const fs::path leftover = plant_leftover("pool/ws@gone");
  EXPECT_EQ(release(handle_zfs_unmount_exact, "pool/ws@gone", kExact), types::success_reply());
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(release(handle_zfs_unmount_exact, "pool/ws@gone", kExact), types::success_reply());
  EXPECT_EQ(zfs_.count("unmount"), 0U);
}

TEST_F(ZfsRelease, PresentExactTargetsAreReleasedOnlyWhenTheyAreTheCallers) {
  EXPECT_EQ(release(handle_zfs_unmount_exact, "pool/ws/c1", kExact), types::success_reply());
  EXPECT_FALSE(zfs_.is_mounted("pool/ws/c1"));
  // Differs from kExact in the lease id alone, so only that comparison can cause the refusal.
  types::ZfsExactResourcePolicy other_lease = kExact;
  other_lease.lease_id = text("lease-2");
  EXPECT_EQ(error_text(release(handle_zfs_delete_exact, "pool/ws/c1", other_lease)),
            "refusing ZFS operation on pool/ws/c1: qv:lease-id does not match exact policy");
  EXPECT_TRUE(zfs_.exists("pool/ws/c1"));
  EXPECT_EQ(release(handle_zfs_delete_exact, "pool/ws/c1", kExact), types::success_reply());
  EXPECT_FALSE(zfs_.exists("pool/ws/c1"));
}

// A present target never yields success. With a matching policy the reply says it remains; with
// another branch the identity mismatch is reported instead.
TEST_F(ZfsRelease, ConfirmAbsentFailsForAnyPresentTargetSayingWhoseItIs) {
  types::ZfsExactResourcePolicy other_branch = kExact;
  other_branch.branch = text("feature.y");
  EXPECT_EQ(release(handle_zfs_confirm_absent_exact, "pool/ws/gone", kExact),
            types::success_reply());
  EXPECT_EQ(error_text(release(handle_zfs_confirm_absent_exact, "pool/ws/c1", kExact)),
            "ZFS target pool/ws/c1 remains present after exact cleanup");
  EXPECT_EQ(error_text(release(handle_zfs_confirm_absent_exact, "pool/ws/c1", other_branch)),
            "refusing ZFS operation on pool/ws/c1: qv:branch does not match exact policy");
  EXPECT_TRUE(zfs_.exists("pool/ws/c1"));
}

// The space in the owner is outside the allowed characters. The target is absent and would
// otherwise give success, and the empty call list shows that not even a lookup ran.
TEST_F(ZfsRelease, AnInvalidExactPolicyIsRefusedBeforeAnyCommand) {
  types::ZfsExactResourcePolicy bad = kExact;
  bad.owner = text("alice bob");
  EXPECT_EQ(error_text(release(handle_zfs_delete_exact, "pool/ws/gone", bad)),
            "invalid ZFS QV owner: expected 1-255 characters from [A-Za-z0-9_.:-]");
  EXPECT_TRUE(zfs_.calls().empty());
}

// kOwned has no branch to compare, yet the property must still be set locally on the target.
TEST_F(ZfsRelease, AnOwnedReleaseNeedsALocalBranchThoughThePolicyNamesNone) {
  zfs_.remove_property("pool/ws/c1", "qv:branch");
  EXPECT_EQ(error_text(release(handle_zfs_delete_owned, "pool/ws/c1", kOwned)),
            "refusing ZFS operation on pool/ws/c1: qv:branch is missing or not locally set");
  EXPECT_TRUE(zfs_.exists("pool/ws/c1"));
  EXPECT_EQ(zfs_.count("destroy"), 0U);
}

TEST_F(ZfsRelease, OwnedReleasesUnmountThenDestroyAndTakeTheMountpointDirectory) {
  const fs::path mountpoint = plant_leftover("pool/ws/c1");
  EXPECT_EQ(release(handle_zfs_unmount_owned, "pool/ws/c1", kOwned), types::success_reply());
  EXPECT_FALSE(zfs_.is_mounted("pool/ws/c1"));
  EXPECT_EQ(release(handle_zfs_delete_owned, "pool/ws/c1", kOwned), types::success_reply());
  EXPECT_FALSE(zfs_.exists("pool/ws/c1"));
  EXPECT_FALSE(fs::exists(mountpoint));
  // Unlike an exact delete, an owned one fails on an absent target, because there is no stored
  // identity left to read.
  EXPECT_EQ(error_text(release(handle_zfs_delete_owned, "pool/ws/c1", kOwned)),
            "failed to read QV identity for ZFS target pool/ws/c1: cannot open 'pool/ws/c1': "
            "dataset does not exist");
}

class ZfsRenewal : public ZfsRelease {
 protected:
  // clock_ reads 2024-01-01T00:00:00Z.
  static constexpr std::uint64_t kNow = 1704067200;

  // Presents the stamped identity with a chosen expiry and lifecycle. The expiry in that identity
  // is the new value asked for, not the stored one.
  types::Response renew(std::vector<std::string> targets, std::uint64_t expires,
                        std::string_view lifecycle = types::kEphemeralWorkspaceLifecycle) {
    types::ZfsLeaseRenewalRequest request{.targets = {},
                                          .identity = owned_identity(expires, lifecycle)};
    for (const auto& target : targets)
      request.targets.push_back(text(target));
    return run(handle_zfs_renew_lease(context_, request));
  }

  std::optional<std::string> expiry_of(const std::string& name) const {
    return zfs_.local_property(name, "qv:lease-expires");
  }
};

TEST_F(ZfsRenewal, ARefusedRenewalChangesNothing) {
  zfs_.add_snapshot("pool/ws@other");
  stamp("pool/ws@other");
  zfs_.add_dataset("pool/ws/c2", {.origin = "pool/ws@other"});
  stamp("pool/ws/c2");
  zfs_.add_dataset("pool/ws/foreign");
  stamp("pool/ws/foreign");
  // Overwrites the owner alone, after the stamp, so the other properties still match.
  zfs_.set_property("pool/ws/foreign", "qv:owner", "bob");
  struct Case {
    std::vector<std::string> targets;
    std::uint64_t expires;
    std::string lifecycle;
    std::string error;
  };
  const std::string ephemeral(types::kEphemeralWorkspaceLifecycle);
  const std::uint64_t later = kLeaseExpiry + 600;
  // Some rows break more than one rule and so pin the order of the checks: kNow is not in the
  // future and is also below the stored expiry, and the first of these is reported.
  const Case cases[] = {
      {{}, later, ephemeral, "ZFS lease renewal requires one or two exact targets"},
      {{"pool/ws/c1", "pool/ws@base", "pool/ws/c2"},
       later,
       ephemeral,
       "ZFS lease renewal requires one or two exact targets"},
      {{"pool/ws/c1"},
       later,
       "retained-snapshot",
       "only ephemeral ZFS workspace leases may be renewed"},
      {{"pool/ws/c1"},
       0,
       ephemeral,
       "invalid ZFS QV lease expiry: expected a non-zero signed epoch second"},
      {{"pool/ws/c1"}, kNow, ephemeral, "new ZFS lease expiry must be in the future"},
      {{""}, later, ephemeral, "invalid ZFS lease target"},
      {{"pool/ws/c1", "pool/ws/c1"}, later, ephemeral, "duplicate ZFS lease target"},
      {{"pool/ws/foreign"},
       later,
       ephemeral,
       "refusing to renew ZFS target pool/ws/foreign: stable identity does not match"},
      {{"pool/ws/c1"},
       kLeaseExpiry - 1,
       ephemeral,
       "refusing to shorten or replace invalid ZFS lease on pool/ws/c1"},
      {{"pool/ws/c2", "pool/ws@base"}, later, ephemeral, "ZFS renewal closure origin mismatch"},
      {{"pool/ws@base", "pool/ws@other"},
       later,
       ephemeral,
       "ZFS renewal pair must be clone plus origin"},
      {{"pool/ws/c1", "pool/ws/c2"},
       later,
       ephemeral,
       "ZFS renewal pair must be clone plus origin"},
  };
  // The rows share one pool with no reset between them, so each relies on the earlier refusals
  // having written nothing.
  for (const Case& each : cases) {
    // front() on an empty vector is undefined, and the first row has no targets.
    const std::string label = each.targets.empty() ? "(none)" : each.targets.front();
    EXPECT_EQ(error_text(renew(each.targets, each.expires, each.lifecycle)), each.error) << label;
  }
  EXPECT_EQ(zfs_.count("set"), 0U);
  for (const char* name : {"pool/ws/c1", "pool/ws@base", "pool/ws/c2", "pool/ws@other"})
    EXPECT_EQ(expiry_of(name), std::to_string(kLeaseExpiry)) << name;
}

TEST_F(ZfsRenewal, ACloneAndItsOriginMoveTogetherInRequestOrder) {
  const std::uint64_t later = kLeaseExpiry + 600;
  EXPECT_EQ(renew({"pool/ws@base", "pool/ws/c1"}, later), types::success_reply());
  // The last two calls must be the two writes, back to back. Any check that runs a command
  // therefore comes before the first write, and the snapshot goes first because the request lists
  // it first.
  const auto calls = zfs_.calls();
  const std::string setting = "qv:lease-expires=" + std::to_string(later);
  EXPECT_EQ(calls.at(calls.size() - 2), (std::vector<std::string>{"set", setting, "pool/ws@base"}));
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"set", setting, "pool/ws/c1"}));
  EXPECT_EQ(expiry_of("pool/ws@base"), std::to_string(later));
  EXPECT_EQ(expiry_of("pool/ws/c1"), std::to_string(later));
}

// An expiry equal to the stored one does not count as shortening, and it is still written, hence
// the one set command.
TEST_F(ZfsRenewal, TheStoredExpiryItselfIsAcceptedAndOneSecondAfterNowIsTheFuture) {
  EXPECT_EQ(renew({"pool/ws/c1"}, kLeaseExpiry), types::success_reply());
  EXPECT_EQ(zfs_.count("set"), 1U);
  EXPECT_EQ(expiry_of("pool/ws/c1"), std::to_string(kLeaseExpiry));

  // With the clock at 1893455999, a request for 1893456000 is one second ahead and passes; the
  // refusal table covers the equal case.
  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kLeaseExpiry - 1)));
  EXPECT_EQ(renew({"pool/ws/c1"}, kLeaseExpiry), types::success_reply());
}

TEST_F(ZfsRenewal, AFailedWriteKeepsTheEarlierTargetRenewed) {
  // Only the write to the clone fails. The snapshot, listed first, has already been written by
  // then and is not rolled back, so the pair ends with different expiries. The trailing newline
  // does not reach the reply.
  zfs_.tool().on("set * pool/ws/c1", {.err = "permission denied\n", .exit_status = 1});
  const std::uint64_t later = kLeaseExpiry + 600;
  EXPECT_EQ(error_text(renew({"pool/ws@base", "pool/ws/c1"}, later)),
            "failed to renew ZFS lease for pool/ws/c1: permission denied");
  EXPECT_EQ(expiry_of("pool/ws@base"), std::to_string(later));
  EXPECT_EQ(expiry_of("pool/ws/c1"), std::to_string(kLeaseExpiry));
}

}  // namespace
