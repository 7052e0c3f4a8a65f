// Looking up a batch of a directory's children at once: every name the
// batch settles is the child a walk of its own path reaches, and a name it
// cannot vouch for is left to that walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs_test_support.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::add_dir;
using testing::add_file;
using testing::kDefault;
using testing::make_core;
using testing::NodeSpec;

constexpr Pid kOwnerPid = 501;
constexpr Pid kStrangerPid = 502;
constexpr Pid kUnregisteredPid = 77;

TEST(ExactChildren, SettleWhatAWalkOfEachPathReachesAndLeaveTheRest) {
  FsConfig config;
  config.security.enforce_posix_permissions = true;
  auto core = make_core(config);
  core->register_process_with_groups(kOwnerPid, kOwnerPid, 501, 20, {});
  core->register_process_with_groups(kStrangerPid, kStrangerPid, 502, 20, {});
  const NodeId directory = add_dir(*core, kRootNodeId, "d", NodeSpec{0700, 501, 20});
  const NodeId file = add_file(*core, directory, "file");
  const NodeId sub = add_dir(*core, directory, "sub");
  const std::string too_long(256, 'n');
  // "FILE" a walk may find under another spelling, and the lower layer may
  // then have the exact one: that is the walk's to settle.
  const std::vector<std::string_view> names = {"file", "sub", "FILE", "missing",
                                               ".",    "..",  "",     too_long};
  const std::vector<std::optional<NodeId>> nothing(names.size());
  const struct {
    Pid pid;
    std::vector<std::optional<NodeId>> expected;
  } cases[] = {
      {kOwnerPid,
       {file, sub, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt}},
      {kStrangerPid, nothing},      // may not search the directory
      {kUnregisteredPid, nothing},  // refused while checks are on
  };
  for (const auto& [pid, expected] : cases) {
    const auto found =
        core->resolver().exact_children(kDefault, directory, names, core->processes().user(pid));
    ASSERT_EQ(found.size(), names.size());
    for (std::size_t index = 0; index < names.size(); ++index) {
      const std::string path = "/d/" + std::string(names[index]);
      EXPECT_EQ(found[index] ? std::optional(found[index]->node) : std::nullopt, expected[index])
          << "pid " << pid << ", " << path;
      if (!found[index])
        continue;
      EXPECT_EQ(found[index]->parent, directory) << path;
      const auto walked = testing::resolve(*core, pid, path);
      ASSERT_TRUE(walked) << path;
      EXPECT_EQ(walked->node, found[index]->node) << path;
    }
  }
  // Not a directory, or no such branch: nothing is settled.
  const auto settled = [](const std::vector<std::optional<ExactChild>>& found) {
    return std::ranges::count_if(found, [](const auto& child) { return child.has_value(); });
  };
  const auto owner = core->processes().user(kOwnerPid);
  EXPECT_EQ(settled(core->resolver().exact_children(kDefault, file, names, owner)), 0);
  EXPECT_EQ(settled(core->resolver().exact_children(BranchId{9}, directory, names, owner)), 0);
}

}  // namespace
}  // namespace quorvelfs_core::vfs
