// Marking open handles of a removed node deleted touches only the handles
// of the branch the node was removed from.

#include <gtest/gtest.h>

#include "fs_test_support.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kDefault;
using testing::kPid;

using testing::make_core;

TEST(MarkHandlesDeleted, OnlyHandlesOfTheSameBranch) {
  auto core = make_core();
  OpenOptions options;
  options.read = true;
  const HandleId handle = core->create(kPid, "/f", options).value();
  const NodeId node = testing::resolve(*core, kPid, "/f")->node;
  // Branch 9 shares the node id through a copied table.
  {
    auto tables = core->node_tables()->lock();
    tables->tables.emplace(Scope::branch(BranchId{9}), *tables->branch_table(kDefault));
  }
  EXPECT_FALSE(core->handles().mark_deleted(BranchId{9}, node));
  EXPECT_TRUE(core->handles().mark_deleted(kDefault, node));
  EXPECT_TRUE(core->close(kPid, handle));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
