// Each user's share of the engine's open handles: one user holding its
// whole share keeps no other user, root included, from opening, and the
// handles holding lower descriptors stay within the process's limit.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs_test_support.hpp"
#include "quorvelfs_core/vfs/handle_shares.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::make_core;
using testing::read_write;

constexpr Pid kSharesUserPid = 1;
constexpr Pid kSharesOtherPid = 2;
constexpr Pid kSharesRootPid = 3;

TEST(HandleShares, OneUserPastItsShareLeavesOthersAndRootOpening) {
  FsConfig config;
  config.limits.max_open_handles = 2;
  auto core = make_core(config);
  core->register_process_with_groups(kSharesUserPid, kSharesUserPid, 501, 20, {});
  core->register_process_with_groups(kSharesOtherPid, kSharesOtherPid, 502, 20, {});
  core->register_process_with_groups(kSharesRootPid, kSharesRootPid, 0, 0, {});
  const HandleId first = core->create(kSharesUserPid, "/held", read_write()).value();
  ASSERT_TRUE(core->open(kSharesUserPid, "/held", read_write()));
  const auto refused = core->open(kSharesUserPid, "/held", read_write());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FsErrorKind::TooManyOpenFiles);
  EXPECT_EQ(refused.error().path(), "/held");

  for (const Pid other : {kSharesOtherPid, kSharesRootPid}) {
    SCOPED_TRACE(other);
    EXPECT_TRUE(core->open(other, "/held", read_write()));
    EXPECT_TRUE(core->create(other, "/made-by-" + std::to_string(other), read_write()));
  }
  // A close gives the share back to its own user.
  ASSERT_TRUE(core->close(kSharesUserPid, first));
  EXPECT_TRUE(core->open(kSharesUserPid, "/held", read_write()));
}

// With a limit of 64 descriptors: 8 per user, 24 for all users but root.
TEST(HandleShares, LowerDescriptorsStayWithinTheLimitAndRootKeepsItsOwn) {
  const HandleShares shares = HandleShares::for_limits(1000, 64);
  ASSERT_EQ(shares.lower_per_user, 8U);
  ASSERT_EQ(shares.lower_all_others, 24U);
  struct Case {
    std::string name;
    std::vector<std::uint32_t> filled;  // users that first take all their descriptors
    ShareOwner next;
    bool with_descriptor = true;
    bool taken = false;
  };
  const std::vector<Case> cases{
      {"a user past its descriptors", {501}, 501, true, false},
      {"the same user, without a descriptor", {501}, 501, false, true},
      {"another user beside it", {501}, 502, true, true},
      {"a fourth user once three hold theirs", {501, 502, 503}, 504, true, false},
      {"root once three hold theirs", {501, 502, 503}, 0, true, true},
      {"a caller without an identity beside root", {0}, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandleUsage usage(shares);
    for (const std::uint32_t user : c.filled) {
      for (std::size_t i = 0; i < shares.lower_per_user; ++i)
        ASSERT_TRUE(usage.take(user, true));
    }
    const auto taken = usage.take(c.next, c.with_descriptor);
    EXPECT_EQ(taken.has_value(), c.taken);
    if (!taken) {
      EXPECT_EQ(taken.error(), FsErrorKind::TooManyOpenFiles);
    }
  }
}

TEST(HandleShares, ADescriptorLetGoOrAHandleClosedFreesItsPlace) {
  const HandleShares shares = HandleShares::for_limits(1000, 64);
  HandleUsage usage(shares);
  for (const std::uint32_t user : {501U, 502U, 503U}) {
    for (std::size_t i = 0; i < shares.lower_per_user; ++i)
      ASSERT_TRUE(usage.take(user, true));
  }
  ASSERT_FALSE(usage.take(504, true));
  usage.drop_descriptor(501);  // the handle now reads a copy instead
  EXPECT_TRUE(usage.take(504, true));
  EXPECT_FALSE(usage.take(501, true)) << "the others' descriptors are all held again";
  usage.give_back(502, true);
  EXPECT_TRUE(usage.take(501, true));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
