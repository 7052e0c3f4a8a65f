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
  ItemIdentities identities;
  EXPECT_EQ(identities.identity_for("/src/main.c", 40), 40u);
  const std::uint64_t issued = identities.identity_for("/branches/0000000000000000/src/main.c", 40);
  EXPECT_GE(issued, kFirstIssuedIdentity);
  EXPECT_EQ(identities.identity_for("/branches/0000000000000000/moved.c", 40), issued);
  EXPECT_NE(identities.identity_for("/branches/2a8a014fd94cc4f0/src/main.c", 40), issued);
  EXPECT_EQ(identities.node_of(issued), 40u);
  EXPECT_EQ(identities.node_of(40), std::nullopt);
}

}  // namespace
}  // namespace quorvelfs_fskit
