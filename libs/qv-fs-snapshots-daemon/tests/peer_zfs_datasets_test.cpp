// ZFS datasets in a fake pool, asked about by a peer as nobody: another
// account's are neither named nor touched, whatever label the request
// carries; what carries the peer's own account is its to release.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fake_zfs.hpp"
#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_ssz/codec.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// 2030-01-01, a lease expiry after every test's "now".
constexpr std::uint64_t kLeaseExpiry = 1893456000;

types::ZfsResourceIdentity zfs_identity_of(std::string_view owner,
                                           std::uint64_t expires = kLeaseExpiry) {
  return {.owner = text(owner),
          .branch = text("main"),
          .lease_id = text("lease-1"),
          .lease_expires_epoch = expires,
          .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
}

// Another account's workspace in a fake pool (labelled "alice", mounted on a
// 0700 directory of uid 1000's) with a snapshot of it, and a workspace of
// nobody's own.
class AnotherAccountsDatasets : public UnprivilegedPeerTest {
 protected:
  void SetUp() override {
    UnprivilegedPeerTest::SetUp();
    if (IsSkipped())
      return;
    const auto nobody = qv_platform::user_database_name(kNobody);
    ASSERT_TRUE(nobody.has_value()) << "no account for uid 65534";
    nobody_account_ = *nobody;
    fs::create_directories(mounted_);
    fs::permissions(mounted_, fs::perms(0700));
    ASSERT_EQ(::chown(mounted_.c_str(), kOtherUser, kOtherUser), 0);
    zfs_.add_dataset("pool/ws");
    zfs_.add_dataset("pool/ws/u1000", {.mountpoint = mounted_, .mounted = true});
    stamp("pool/ws/u1000", zfs_identity_of("alice"));
    zfs_.add_snapshot("pool/ws/u1000@base");
    stamp("pool/ws/u1000@base", zfs_identity_of("alice"));
    zfs_.add_dataset("pool/ws/mine", {.mountpoint = scratch_.path() / "mine"});
    stamp("pool/ws/mine", zfs_identity_of(nobody_account_));
    start_daemon();
  }

  void stamp(const std::string& name, const types::ZfsResourceIdentity& identity) {
    const auto as_text = [](const types::ByteString& bytes) {
      return std::string(bytes.begin(), bytes.end());
    };
    zfs_.set_property(name, "qv:owner", as_text(identity.owner))
        .set_property(name, "qv:branch", as_text(identity.branch))
        .set_property(name, "qv:lease-id", as_text(identity.lease_id))
        .set_property(name, "qv:lease-expires", std::to_string(identity.lease_expires_epoch))
        .set_property(name, "qv:lifecycle", as_text(identity.lifecycle));
  }

  [[nodiscard]] std::string refusal_on(std::string_view target) const {
    return reply_frame(types::error_reply("refusing ZFS operation on " + std::string(target) +
                                          ": qv:owner must be " + nobody_account_ +
                                          ", the account of the requesting uid 65534"));
  }

  std::string nobody_account_;
  fs::path mounted_ = scratch_.path() / "u1000";
  testing::FakeZfs zfs_{bin_};
};

TEST_F(AnotherAccountsDatasets, AreNeitherNamedNorTouchedButThePeersOwnAre) {
  const types::ZfsResourcePolicy alices{.owner = text("alice"),
                                        .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
  const types::ZfsExactResourcePolicy alices_exact{
      .owner = text("alice"),
      .branch = text("main"),
      .lease_id = text("lease-1"),
      .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
  const types::ZfsResourceIdentity own = zfs_identity_of(nobody_account_);
  // The label is anyone's to read: naming it proves nothing.
  const struct {
    types::Request request;
    std::string refused_on;
  } rows[] = {
      {request::DeleteZfsOwned{{text("pool/ws/u1000"), alices}}, "pool/ws/u1000"},
      {request::UnmountZfsOwned{{text("pool/ws/u1000"), alices}}, "pool/ws/u1000"},
      {request::DeleteZfsExact{{text("pool/ws/u1000"), alices_exact}}, "pool/ws/u1000"},
      {request::UnmountZfsExact{{text("pool/ws/u1000"), alices_exact}}, "pool/ws/u1000"},
      {request::ConfirmZfsAbsentExact{{text("pool/ws/u1000"), alices_exact}}, "pool/ws/u1000"},
      {request::RenewZfsLease{{.targets = {text("pool/ws/u1000")},
                               .identity = zfs_identity_of("alice", kLeaseExpiry + 1)}},
       "pool/ws/u1000"},
      // A replay of her own creation would hand her mountpoint over.
      {request::CreateZfsOwned{{text("pool/ws/u1000"), zfs_identity_of("alice")}}, "pool/ws/u1000"},
      // Her data, under the peer's own label.
      {request::CloneZfsOwned{{text("pool/ws/u1000@base"), text("pool/ws/copy"), own}},
       "pool/ws/u1000@base"},
      {request::SnapshotZfsOwned{{text("pool/ws/u1000"), text("pool/ws/u1000@mine"), own}},
       "pool/ws/u1000"},
      {request::CreateZfsOwned{{text("pool/ws/u1000/inside"), own}}, "pool/ws/u1000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(qv_ssz::alternative_name(row.request)));
    EXPECT_EQ(as_nobody_send(request_frame(row.request)), refusal_on(row.refused_on));
  }

  for (const char* changing : {"destroy", "unmount", "set", "create", "clone", "snapshot", "mount"})
    EXPECT_EQ(zfs_.count(changing), 0U) << "zfs " << changing;
  EXPECT_TRUE(zfs_.exists("pool/ws/u1000@base"));
  EXPECT_TRUE(zfs_.is_mounted("pool/ws/u1000"));
  EXPECT_EQ(zfs_.local_property("pool/ws/u1000", "qv:lease-expires"), std::to_string(kLeaseExpiry));
  EXPECT_EQ(owner_of(mounted_), kOtherUser);

  // What carries the peer's own account is its to release.
  EXPECT_EQ(as_nobody_send(request_frame(request::DeleteZfsOwned{
                {text("pool/ws/mine"),
                 {.owner = text(nobody_account_),
                  .lifecycle = text(types::kEphemeralWorkspaceLifecycle)}}})),
            reply_frame(types::success_reply()));
  EXPECT_FALSE(zfs_.exists("pool/ws/mine"));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
