// The two paths of the default branch's tree, and the identities the volume
// issues for what branch directories show.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvelfs_fskit/item_identities.hpp"

namespace quorvelfs_fskit {
namespace {

TEST(RootTree, EachPathHasItsOtherPathWhereBothShowTheTree) {
  const struct {
    const char* path;
    std::optional<std::string> other;
  } cases[] = {
      {"/", "/branches/0000000000000000"},
      {"/src/main.c", "/branches/0000000000000000/src/main.c"},
      {"/branches/0000000000000000", "/"},
      {"/branches/0000000000000000/src/main.c", "/src/main.c"},
      // The root's own names, and what other branches show, have none.
      {"/branches", std::nullopt},
      {"/branches/00000000000000001", std::nullopt},
      {"/branches/2a8a014fd94cc4f0/src", std::nullopt},
      {"/.quorvelfs/control", std::nullopt},
      // Names that only begin like them are the tree's own.
      {"/branches-old/a", "/branches/0000000000000000/branches-old/a"},
      {"/.quorvelfs-notes", "/branches/0000000000000000/.quorvelfs-notes"},
  };
  for (const auto& [path, other] : cases)
    EXPECT_EQ(other_path_of_root_tree(path), other) << path;
}

TEST(ItemIdentities, AnIssuedIdentityLeadsBackToItsNode) {
  using qv_platform::fskit::ItemType;
  ItemIdentities identities;
  EXPECT_EQ(identities.identity_for("/src", 40, ItemType::directory), 40u);
  const std::uint64_t issued =
      identities.identity_for("/branches/0000000000000000/src", 40, ItemType::directory);
  EXPECT_GE(issued, kFirstIssuedIdentity);
  EXPECT_EQ(identities.identity_for("/branches/0000000000000000/moved", 40, ItemType::directory),
            issued);
  EXPECT_NE(identities.identity_for("/branches/2a8a014fd94cc4f0/src", 40, ItemType::directory),
            issued);
  EXPECT_EQ(identities.node_of(issued), 40u);
  EXPECT_EQ(identities.node_of(40), std::nullopt);
}

TEST(ItemIdentities, WhatIsNoDirectoryIsOneObjectThroughBothPathsOfTheRootTree) {
  using qv_platform::fskit::ItemType;
  ItemIdentities identities;
  for (const ItemType type : {ItemType::file, ItemType::symlink, ItemType::fifo}) {
    EXPECT_EQ(identities.identity_for("/src/main.c", 41, type), 41u);
    EXPECT_EQ(identities.identity_for("/branches/0000000000000000/src/main.c", 41, type), 41u);
    // Another branch may reuse the node id for another object.
    EXPECT_GE(identities.identity_for("/branches/2a8a014fd94cc4f0/src/main.c", 41, type),
              kFirstIssuedIdentity);
  }
}

}  // namespace
}  // namespace quorvelfs_fskit
