// Recognising the branch directories in volume paths.

#include <gtest/gtest.h>

#include "quorvelfs_ffi/branch_path.hpp"

namespace quorvelfs_ffi {
namespace {

using Class = BranchPath::Class;

// A row outside any branch gives only path and kind; its branch stays 0 and its rest empty.
struct PathCase {
  const char* path;
  Class kind;
  std::uint64_t branch = 0;
  const char* rest = "";
};

// An id counts only as 16 lowercase hex digits right after the directory name: 15 or 17 digits,
// capitals, or a parent directory make the path Plain. A slash after the id already means
// InBranch, with rest "/".
TEST(BranchPathTest, ClassifiesVolumePaths) {
  const PathCase cases[] = {
      {"/", Class::Root},
      {"", Class::Plain},
      {"a", Class::Plain},
      {"/branches", Class::BranchesDir},
      {"branches", Class::BranchesDir},
      {"//branches", Class::Plain},
      {"/branches/", Class::Plain},
      {"/branchesx", Class::Plain},
      {"/branches/0123456789abcdef", Class::BranchRoot, 0x0123456789abcdef},
      {"branches/0123456789abcdef", Class::BranchRoot, 0x0123456789abcdef},
      {"/branches/0123456789abcdef/", Class::InBranch, 0x0123456789abcdef, "/"},
      {"/branches/00000000000000ff/a/b", Class::InBranch, 0xff, "/a/b"},
      {"/branches/0123456789ABCDEF", Class::Plain},
      {"/branches/0123456789abcde/x", Class::Plain},
      {"/branches/0123456789abcdef0", Class::Plain},
      {"/dir/branches/0123456789abcdef", Class::Plain},
  };
  for (const PathCase& expected : cases) {
    const BranchPath classified = resolve_branch_path(expected.path);
    EXPECT_EQ(classified.kind, expected.kind) << expected.path;
    // The id is compared only for the two kinds that carry one, while rest is compared for each
    // row, so Plain paths must leave it empty.
    if (expected.kind == Class::BranchRoot || expected.kind == Class::InBranch) {
      EXPECT_EQ(classified.branch.value, expected.branch) << expected.path;
    }
    EXPECT_EQ(classified.rest, expected.rest) << expected.path;
  }
}

}  // namespace
}  // namespace quorvelfs_ffi
