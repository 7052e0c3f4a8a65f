/*
 * Checks how a QV identity is validated, turned into property settings, read back from the tool's
 * output and compared with a request. The first tests need no pool: they spoil one or more fields
 * of a valid identity, or feed text to the parser, and compare the error. The later ones stamp
 * datasets in the fake and run the authorization coroutines on them. There a stored property
 * counts only if it is set locally on the dataset itself, and bad requests are refused before any
 * command runs.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_identity.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "wire_bytes.hpp"
#include "zfs_fixture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::operations;
using qv_fs_snapshots_daemon::testing::text;
using qv_fs_snapshots_daemon::testing::ZfsTest;

// Full error texts, shared by the cases below that must fail for the same reason.
constexpr std::string_view kOwnerRule =
    "invalid ZFS QV owner: expected 1-255 characters from [A-Za-z0-9_.:-]";
constexpr std::string_view kUnknownLifecycle =
    "invalid ZFS QV lifecycle: expected \"ephemeral-workspace\" or \"retained-snapshot\"";
constexpr std::string_view kBadExpiry =
    "invalid ZFS QV lease expiry: expected a non-zero signed epoch second";

// A valid identity by default, so that a test changes just the field it is about.
types::ZfsResourceIdentity identity(std::string_view lifecycle = "ephemeral-workspace",
                                    std::uint64_t expires = 1900000000) {
  return {.owner = text("alice"),
          .branch = text("feature.x"),
          .lease_id = text("lease-1"),
          .lease_expires_epoch = expires,
          .lifecycle = text(std::string(lifecycle))};
}

// Turns the result around, so that a table can hold the expected error and nullopt for an accepted
// identity.
std::optional<std::string> settings_error(const types::ZfsResourceIdentity& wanted) {
  auto settings = zfs_identity_properties(wanted);
  if (settings)
    return std::nullopt;
  return settings.error().text();
}

// 255 characters are the longest owner accepted and 256 the first refused. UTF-8 is checked before
// the character set: the two bytes of an accented letter are valid UTF-8 and break the set rule,
// while a lone 0xFF gets the UTF-8 message.
TEST(ZfsIdentityFields, OwnerTextsAreCheckedByLengthAndCharacterSet) {
  struct Case {
    types::ByteString owner;
    std::optional<std::string_view> error;  // nullopt: accepted
  };
  const Case cases[] = {
      {text(std::string(255, 'a')), std::nullopt},
      {text("Az09_.:-"), std::nullopt},
      {text(std::string(256, 'a')), kOwnerRule},
      {text(""), kOwnerRule},
      {text("al ice"), kOwnerRule},
      {text("al/ice"), kOwnerRule},
      {text("al@ice"), kOwnerRule},
      {text("al\xC3\xA9"), kOwnerRule},  // é: UTF-8, but not in the set
      {types::ByteString{'a', 0xFF}, "invalid ZFS QV owner: value is not UTF-8"},
  };
  for (const auto& [owner, error] : cases) {
    auto wanted = identity();
    // The vector is copied into an identity that is otherwise valid, so the error can only come
    // from the owner.
    wanted.owner = owner;
    EXPECT_EQ(settings_error(wanted), error) << owner.size();
  }
}

// Both fields are bad at first and only the branch is reported; once that is put right, the lease
// id comes up. Validation thus stops at the first bad field.
TEST(ZfsIdentityFields, EachFieldIsNamedByItsOwnLabelInOrder) {
  auto wanted = identity();
  wanted.branch = text("");
  wanted.lease_id = text("");
  EXPECT_EQ(settings_error(wanted),
            "invalid ZFS QV branch: expected 1-255 characters from [A-Za-z0-9_.:-]");
  wanted.branch = text("b");
  EXPECT_EQ(settings_error(wanted),
            "invalid ZFS QV lease id: expected 1-255 characters from [A-Za-z0-9_.:-]");
}

// There is no trimming and no folding of case: a trailing space or a capital letter makes the name
// unknown.
TEST(ZfsIdentityFields, LifecyclesAreExactAndCaseSensitive) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"ephemeral-workspace", std::nullopt},
      {"retained-snapshot", std::nullopt},
      {"Retained-Snapshot", kUnknownLifecycle},
      {"retained-snapshot ", kUnknownLifecycle},
      {"", kUnknownLifecycle},
      {"\xFF", "invalid ZFS QV lifecycle: value is not UTF-8"},
  };
  for (const auto& [lifecycle, error] : cases)
    EXPECT_EQ(settings_error(identity(lifecycle)), error) << lifecycle;
}

// The expiry is held unsigned but must fit a signed 64-bit number. The largest accepted value is
// 9223372036854775807; one more is refused, and so is zero.
TEST(ZfsIdentityFields, ExpiriesOfZeroAndPastTheSignedRangeAreRefused) {
  constexpr auto kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(settings_error(identity("ephemeral-workspace", 0)), kBadExpiry);
  EXPECT_EQ(settings_error(identity("ephemeral-workspace", kSignedMax + 1)), kBadExpiry);
  EXPECT_EQ(
      settings_error(identity("ephemeral-workspace", std::numeric_limits<std::uint64_t>::max())),
      kBadExpiry);
  EXPECT_EQ(settings_error(identity("ephemeral-workspace", kSignedMax)), std::nullopt);
}

// The order matters to callers that build command lines from the list. The expiry of 1 is also the
// smallest that is accepted.
TEST(ZfsIdentityFields, SettingsFollowThePropertyOrder) {
  EXPECT_EQ(
      zfs_identity_properties(identity("ephemeral-workspace", 1)),
      (std::vector<std::string>{"qv:owner=alice", "qv:branch=feature.x", "qv:lease-id=lease-1",
                                "qv:lease-expires=1", "qv:lifecycle=ephemeral-workspace"}));
}

// The same retained identity is refused for a file system and accepted by the general check, so
// the limit belongs to the dataset function alone.
TEST(ZfsIdentityFields, FileSystemsCarryOnlyTheWorkspaceLifecycle) {
  EXPECT_EQ(zfs_dataset_identity_properties(identity("retained-snapshot")).error().text(),
            "invalid ZFS filesystem lifecycle: expected \"ephemeral-workspace\"; "
            "\"retained-snapshot\" is valid only for snapshots");
  EXPECT_TRUE(zfs_identity_properties(identity("retained-snapshot")).has_value());
  // The lifecycle is judged first, before the other fields.
  auto bad_owner = identity("Retained");
  // Now both the owner and the lifecycle are bad. The error names the lifecycle, and as "Retained"
  // is no known name it is the general text, not the one about snapshots.
  bad_owner.owner = text("");
  EXPECT_EQ(zfs_dataset_identity_properties(bad_owner).error().text(), kUnknownLifecycle);
}

TEST(ZfsIdentityQueryOutput, LinesSplitIntoPropertyValueAndSource) {
  // Only tabs separate fields, so the source "inherited from pool" stays whole. A carriage return
  // before the newline is dropped, and a line with a name alone gives an empty value and source.
  const auto map = parse_zfs_identity(
      "pool/ws",
      "qv:owner\talice\tlocal\r\nqv:branch\t-\t-\nbare\nqv:lifecycle\tx\tinherited "
      "from pool\n");
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(*map, (ZfsIdentityMap{{"qv:owner", {"alice", "local"}},
                                  {"qv:branch", {"-", "-"}},
                                  {"bare", {"", ""}},
                                  {"qv:lifecycle", {"x", "inherited from pool"}}}));
  // No output is an empty map and not an error; what is missing is for the later checks to find.
  EXPECT_EQ(parse_zfs_identity("pool/ws", "")->size(), 0U);
}

// A second line for the same property is refused even though each line is well formed, because
// there would be no telling which owner counts.
TEST(ZfsIdentityQueryOutput, AFourthFieldOrARepeatedPropertyIsMalformed) {
  for (const std::string_view output :
       {"qv:owner\talice\tlocal\textra\n", "qv:owner\talice\tlocal\nqv:owner\tbob\tlocal\n"}) {
    EXPECT_EQ(parse_zfs_identity("pool/ws", output).error().text(),
              "malformed QV identity for ZFS target pool/ws")
        << output;
  }
}

// Adds wrappers that return nullopt for an authorized target and the error text otherwise, so that
// tests can compare the result in one line.
class ZfsIdentityOnPool : public ZfsTest {
 protected:
  // A dataset stamped with identity() in full.
  void stamp(const std::string& name) {
    // Writes to the fake directly and not through the tool, so stamping does not show up among the
    // recorded calls.
    zfs_.add_dataset(name);
    zfs_.set_property(name, "qv:owner", "alice")
        .set_property(name, "qv:branch", "feature.x")
        .set_property(name, "qv:lease-id", "lease-1")
        .set_property(name, "qv:lease-expires", "1900000000")
        .set_property(name, "qv:lifecycle", "ephemeral-workspace");
  }

  // The policy names just the owner and the lifecycle. The stored branch, lease id and expiry have
  // no wanted value here, but they must still be present and well formed.
  std::optional<std::string> owned(const std::string& target,
                                   std::string_view lifecycle = "ephemeral-workspace") {
    auto checked = run(authorize_zfs_owned_resource(
        runner_, target, {.owner = text("alice"), .lifecycle = text(std::string(lifecycle))}));
    return checked ? std::nullopt : std::optional(checked.error().text());
  }

  // Also states the branch and the lease id, which must then be equal to the stored ones; the
  // expiry is left out.
  std::optional<std::string> exact(const std::string& target, std::string_view branch,
                                   std::string_view lease_id) {
    auto checked = run(authorize_zfs_exact_resource(runner_, target,
                                                    {.owner = text("alice"),
                                                     .branch = text(std::string(branch)),
                                                     .lease_id = text(std::string(lease_id)),
                                                     .lifecycle = text("ephemeral-workspace")}));
    return checked ? std::nullopt : std::optional(checked.error().text());
  }
};

TEST_F(ZfsIdentityOnPool, OwnedChecksRefuseWhatIsNotACompleteLocalIdentity) {
  // The parent has to exist for the case that sets the owner there and lets the child inherit it.
  zfs_.add_dataset("pool");
  // Each case takes a complete dataset of its own and changes one thing, so the error names the
  // one property that was touched.
  struct Case {
    std::string name;
    std::function<void(qv_fs_snapshots_daemon::testing::FakeZfs&, const std::string&)> change;
    std::optional<std::string> error;  // after "refusing ZFS operation on {name}: "
  };
  using Zfs = qv_fs_snapshots_daemon::testing::FakeZfs;
  const Case cases[] = {
      {"pool/complete", [](Zfs&, const std::string&) {}, std::nullopt},
      {"pool/inherited-owner",
       [](Zfs& zfs, const std::string& name) {
         // The value read for the child is still "alice"; only its source differs. An owner set on
         // a parent must not authorize operations on all the datasets below it.
         zfs.remove_property(name, "qv:owner").set_property("pool", "qv:owner", "alice");
       },
       "qv:owner is not locally set"},
      {"pool/default-owner",
       [](Zfs& zfs, const std::string& name) {
         // The value is right again, but its source is "default", which does not count as local.
         zfs.set_property(name, "qv:owner", "alice", "default");
       },
       "qv:owner is not locally set"},
      {"pool/other-owner",
       [](Zfs& zfs, const std::string& name) { zfs.set_property(name, "qv:owner", "bob"); },
       "qv:owner does not match"},
      {"pool/no-lifecycle",
       [](Zfs& zfs, const std::string& name) { zfs.remove_property(name, "qv:lifecycle"); },
       "qv:lifecycle is not locally set"},  // zfs shows an unset property with source "-"
      {"pool/no-branch",
       [](Zfs& zfs, const std::string& name) { zfs.remove_property(name, "qv:branch"); },
       "qv:branch is missing or not locally set"},
      {"pool/received-lease",
       [](Zfs& zfs, const std::string& name) {
         // A received value came with a stream from elsewhere and was not set here, so it is
         // treated like a missing one.
         zfs.set_property(name, "qv:lease-id", "lease-1", "received");
       },
       "qv:lease-id is missing or not locally set"},
      {"pool/no-expiry",
       [](Zfs& zfs, const std::string& name) { zfs.remove_property(name, "qv:lease-expires"); },
       "qv:lease-expires is missing or not locally set"},
      {"pool/plus-expiry",
       [](Zfs& zfs, const std::string& name) { zfs.set_property(name, "qv:lease-expires", "+42"); },
       std::nullopt},
      {"pool/zero-expiry",
       [](Zfs& zfs, const std::string& name) { zfs.set_property(name, "qv:lease-expires", "0"); },
       "qv:lease-expires is invalid"},
      {"pool/word-expiry",
       [](Zfs& zfs, const std::string& name) { zfs.set_property(name, "qv:lease-expires", "abc"); },
       "qv:lease-expires is invalid"},
      {"pool/overflowing-expiry",
       [](Zfs& zfs, const std::string& name) {
         // One above the largest signed 64-bit number. The form with a plus sign, "+42", is in
         // contrast read as a number and accepted.
         zfs.set_property(name, "qv:lease-expires", "9223372036854775808");
       },
       "qv:lease-expires is invalid"},
  };
  for (const auto& [name, change, error] : cases) {
    // The owner that one case puts on pool stays there for the rest. It does not matter, since
    // stamp gives each new dataset a local owner.
    stamp(name);
    change(zfs_, name);
    const auto expected =
        error ? std::optional("refusing ZFS operation on " + name + ": " + *error) : std::nullopt;
    EXPECT_EQ(owned(name), expected) << name;
  }
}

// A stored value that breaks the character rule is reported under its property name, "qv:branch";
// the same fault in a request is reported as "ZFS QV branch".
TEST_F(ZfsIdentityOnPool, AMalformedStoredBranchIsNamedByItsProperty) {
  stamp("pool/ws");
  zfs_.set_property("pool/ws", "qv:branch", "no/slash");
  EXPECT_EQ(owned("pool/ws"), "invalid qv:branch: expected 1-255 characters from [A-Za-z0-9_.:-]");
}

// With both the branch and the lease id different, the branch is reported, as it is compared
// first. An empty branch is a fault of the request and gets the validation text instead of a
// mismatch.
TEST_F(ZfsIdentityOnPool, ExactPoliciesNameTheFirstDifferingProperty) {
  stamp("pool/ws");
  EXPECT_EQ(exact("pool/ws", "feature.x", "lease-1"), std::nullopt);
  EXPECT_EQ(exact("pool/ws", "feature.x", "lease-2"),
            "refusing ZFS operation on pool/ws: qv:lease-id does not match exact policy");
  EXPECT_EQ(exact("pool/ws", "feature.y", "lease-2"),
            "refusing ZFS operation on pool/ws: qv:branch does not match exact policy");
  EXPECT_EQ(exact("pool/ws", "", "lease-1"),
            "invalid ZFS QV branch: expected 1-255 characters from [A-Za-z0-9_.:-]");
}

// The target has no "@", so it cannot be a snapshot. That is decided from the name alone, before
// the tool is asked.
TEST_F(ZfsIdentityOnPool, ARetainedPolicyOnADatasetRunsNoCommand) {
  stamp("pool/ws");
  EXPECT_EQ(owned("pool/ws", "retained-snapshot"),
            "retained-snapshot lifecycle is valid only for ZFS snapshots");
  EXPECT_TRUE(zfs_.calls().empty());
}

TEST_F(ZfsIdentityOnPool, TheIdentityQueryOfAMissingTargetFails) {
  EXPECT_EQ(owned("pool/none"),
            "failed to read QV identity for ZFS target pool/none: cannot open 'pool/none': "
            "dataset does not exist");
  // All five properties are read by a single command, the first one run, so the check works on one
  // answer and not on values read at different times.
  EXPECT_EQ(zfs_.calls().at(0),
            (std::vector<std::string>{"get", "-H", "-p", "-o", "property,value,source",
                                      "qv:owner,qv:branch,qv:lease-id,qv:lease-expires,"
                                      "qv:lifecycle",
                                      "pool/none"}));
}

TEST_F(ZfsIdentityOnPool, NonUtf8QueryOutputIsRefused) {
  // The scripted reply stands in for the pool, so the dataset need not exist. The byte 0xFF cannot
  // occur in UTF-8, and the output is refused as a whole.
  zfs_.tool().on("get *", {.out = "qv:owner\t\xFF\tlocal\n"});
  EXPECT_EQ(owned("pool/ws"), "invalid non-UTF-8 QV identity for ZFS target pool/ws");
}

// Callers need to tell "not ours", which is false, from "could not be judged", which is an error.
TEST_F(ZfsIdentityOnPool, TheStableMatchIsFalseForStoredMismatchesAndAnErrorForBadRequests) {
  stamp("pool/ws");
  const auto matches = [&](const types::ZfsResourceIdentity& wanted) {
    return run(zfs_resource_matches_stable_identity(runner_, "pool/ws", wanted));
  };
  // The expiry is not part of the stable identity.
  EXPECT_EQ(matches(identity("ephemeral-workspace", 5)), true);
  EXPECT_EQ(matches(identity("retained-snapshot")), false);
  // The value of the expiry is not compared, as the query with 5 shows, but without the property
  // the stored identity is incomplete and does not match.
  zfs_.remove_property("pool/ws", "qv:lease-expires");
  EXPECT_EQ(matches(identity()), false);
  // Puts the expiry back first, so that the inherited owner is the only fault left for the next
  // check.
  zfs_.set_property("pool/ws", "qv:lease-expires", "7")
      .set_property("pool/ws", "qv:owner", "alice", "inherited from pool");
  EXPECT_EQ(matches(identity()), false);

  // The number of queries so far; it must be the same after the bad request, which shows that the
  // request was refused before the tool was run.
  const std::size_t queries = zfs_.count("get");
  auto empty_branch = identity();
  empty_branch.branch = text("");
  EXPECT_EQ(matches(empty_branch).error().text(),
            "invalid ZFS QV branch: expected 1-255 characters from [A-Za-z0-9_.:-]");
  EXPECT_EQ(zfs_.count("get"), queries);
}

}  // namespace
