// Whose ZFS resources a requester other than root may name and act on,
// against the fake pool: the owner a request names, and the label an
// existing resource carries, locally set or inherited.

#include "qv_fs_snapshots_daemon/operations/zfs_owner_account.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wire_bytes.hpp"
#include "zfs_fixture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::operations;
using qv_fs_snapshots_daemon::testing::text;
using qv_fs_snapshots_daemon::testing::ZfsTest;

// The account is passed in as a value, so no such user has to exist on the machine.
const ZfsAccount kBob{.uid = 1001, .name = "bob"};
// The tail of a refusal, starting at the colon so that it can follow any target name.
constexpr std::string_view kNotBobs =
    ": qv:owner must be bob, the account of the requesting uid 1001";

TEST(ZfsOwnerAccount, RootIsBoundByNoLabel) {
  // No account means no restriction. An unknown uid must not end up the same way: it yields an
  // account without a name, which is still bound by the checks.
  EXPECT_EQ(zfs_requester_account(0), std::nullopt);
  const auto unknown = zfs_requester_account(2147483000);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->name, std::nullopt) << "a uid the user database does not know";
}

TEST(ZfsOwnerAccount, TheNamedOwnerMustBeTheAccountsOwn) {
  EXPECT_TRUE(require_zfs_owner_named(kBob, "pool/ws/a", text("bob")));
  EXPECT_EQ(require_zfs_owner_named(kBob, "pool/ws/a", text("alice")).error().text(),
            "refusing ZFS operation on pool/ws/a" + std::string(kNotBobs));
  // Without a name the account can own nothing, so it is refused whichever owner the request
  // names.
  EXPECT_EQ(require_zfs_owner_named({.uid = 4242}, "pool/ws/a", text("bob")).error().text(),
            "refusing ZFS operation on pool/ws/a: the requesting uid 4242 has no account to own "
            "ZFS resources");
  // Left for the request's own checks, which word it.
  EXPECT_TRUE(require_zfs_owner_named(kBob, "pool/ws/a", text("not an owner")));
}

class ZfsOwnerLabels : public ZfsTest {
 protected:
  void SetUp() override {
    ZfsTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop by itself
    // before it fills the pool.
    if (IsSkipped())
      return;
    zfs_.add_dataset("pool/ws");
    zfs_.add_dataset("pool/ws/bobs").set_property("pool/ws/bobs", "qv:owner", "bob");
    // The last argument is the source of the property. It lets the checks tell a label set on the
    // dataset from the same value passed down by a parent.
    zfs_.add_dataset("pool/ws/bobs/below")
        .set_property("pool/ws/bobs/below", "qv:owner", "bob", "inherited from pool/ws/bobs");
    zfs_.add_dataset("pool/ws/alices").set_property("pool/ws/alices", "qv:owner", "alice");
    zfs_.add_dataset("pool/ws/alices/below")
        .set_property("pool/ws/alices/below", "qv:owner", "alice", "inherited from pool/ws/alices");
  }

  // Gives nothing when the target is allowed and the error text when it is refused.
  std::optional<std::string> refusal(const std::string& target, ZfsOwnerLabel label) {
    auto checked = run(require_zfs_owner_label(runner_, target, kBob, label));
    return checked ? std::nullopt : std::optional(checked.error().text());
  }
};

TEST_F(ZfsOwnerLabels, ARequiredLabelIsTheAccountsOwnLocallySet) {
  EXPECT_EQ(refusal("pool/ws/bobs", ZfsOwnerLabel::required), std::nullopt);
  // Three ways to fall short: bob's label but only inherited, another owner's label, and no label
  // at all.
  for (const char* target : {"pool/ws/bobs/below", "pool/ws/alices", "pool/ws"}) {
    EXPECT_EQ(refusal(target, ZfsOwnerLabel::required),
              "refusing ZFS operation on " + std::string(target) + std::string(kNotBobs))
        << target;
  }
  EXPECT_EQ(refusal("pool/ws/missing", ZfsOwnerLabel::required), std::nullopt)
      << "absence is the request's to report";
}

TEST_F(ZfsOwnerLabels, AnUnlabelledParentIsNobodysAndALabelledOneMustBeTheAccounts) {
  // Here an inherited label is as good as a local one, and a missing label is no obstacle.
  for (const char* target : {"pool/ws", "pool/ws/bobs", "pool/ws/bobs/below"})
    EXPECT_EQ(refusal(target, ZfsOwnerLabel::if_labelled), std::nullopt) << target;
  // Inheritance counts against the requester too: alice's label refuses bob even where it comes
  // from the parent.
  for (const char* target : {"pool/ws/alices", "pool/ws/alices/below"}) {
    EXPECT_EQ(refusal(target, ZfsOwnerLabel::if_labelled),
              "refusing ZFS operation on " + std::string(target) + std::string(kNotBobs))
        << target;
  }
}

}  // namespace
