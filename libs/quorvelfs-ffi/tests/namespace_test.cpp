// The calls that change names and metadata, and which branch they act in.

#include <sys/stat.h>

#include <gmock/gmock.h>

#include <cerrno>

#include "ffi_test_support.hpp"

namespace quorvelfs_ffi::testing {
namespace {

using quorvelfs_core::BranchId;

// Every test starts from the same three trees: "/plain" is a regular file reachable in the plain
// tree and in both branches, and "/in-first" is a symlink made through the first branch's path. A
// test changes a name through one tree's path and then looks the name up through the others, so
// the paths from branch_path() decide where each call acts.
class NamespaceTest : public EngineTest {
 protected:
  // The base fixture is set up first because the calls here already use handle_. A failed ASSERT
  // in SetUp() makes GoogleTest skip the test body, so no test runs on half-made trees.
  void SetUp() override {
    EngineTest::SetUp();
    // The file has to exist before the branches are made: they start from the tree as it is at
    // that moment, which is how "/plain" comes to be in all three.
    ASSERT_EQ(qf_mknod(handle_, kPid, "/plain", 0100644, 0), 0);
    first_ = make_branch();
    second_ = make_branch();
    ASSERT_EQ(qf_symlink(handle_, kPid, "t", branch_path(first_, "/in-first").c_str()), 0);
  }

  // Any non-zero code from getattr counts as absent, so false does not tell a missing name from
  // another failure.
  bool exists(const std::string& path) {
    Record record;
    return getattr(path, record) == 0;
  }

  BranchId first_;
  BranchId second_;
};

TEST_F(NamespaceTest, BranchPathsActInTheirBranchOnly) {
  ASSERT_EQ(qf_mkdir(handle_, kPid, branch_path(first_, "/made").c_str(), 0755), 0);
  EXPECT_TRUE(exists(branch_path(first_, "/made")));
  EXPECT_FALSE(exists("/made"));
  EXPECT_FALSE(exists(branch_path(second_, "/made")));

  // Here the name is one that the branch shares with the plain tree, so this checks that a
  // removal, and not just an addition, stays in the branch.
  ASSERT_EQ(qf_unlink(handle_, kPid, branch_path(first_, "/plain").c_str()), 0);
  EXPECT_FALSE(exists(branch_path(first_, "/plain")));
  EXPECT_TRUE(exists("/plain"));

  // Fifteen hex digits make a plain path: the engine finds no such directory.
  EXPECT_EQ(qf_mkdir(handle_, kPid, "/branches/000000000000000/x", 0755), 2);
}

// One row gives the trees of source and destination and the codes expected from both link and
// rename. The name becomes the suffix of the generated test's name, so it must be unique and made
// of characters GoogleTest accepts there.
struct PairCase {
  const char* name;
  // Which branch each path lies in: 1 the first, 2 the second, 0 plain.
  int source_branch;
  int destination_branch;
  std::int32_t link_result;
  std::int32_t rename_result;
  // Where the new name appears on success (0 plain, 1 first branch).
  int appears_in;
};

const PairCase kPairCases[] = {
    {"SameBranch", 1, 1, 0, 0, 1},
    // Refused as a move between two mounts is, so that mv copies instead.
    {"DifferentBranches", 1, 2, EXDEV, EXDEV, 0},
    {"BranchToPlain", 1, 0, EXDEV, EXDEV, 0},
    {"PlainToBranch", 0, 1, EXDEV, EXDEV, 0},
    {"BothPlain", 0, 0, 0, 0, 0},
};

// Each row of kPairCases runs once through each TEST_P below, on a freshly set up fixture, so a
// rename in one test cannot remove the source another one needs.
class PairTest : public NamespaceTest, public ::testing::WithParamInterface<PairCase> {
 protected:
  // Builds a path from a branch number and a name without its leading slash: path_in(0, "linked")
  // is "/linked", while path_in(1, "linked") is the first branch's root path followed by "linked".
  // Any number other than 0 and 1 picks the second branch.
  std::string path_in(int branch, std::string_view name) {
    if (branch == 0)
      return std::string("/") + std::string(name);
    return branch_path(branch == 1 ? first_ : second_, "/") + std::string(name);
  }
  // Gives a name that SetUp() has already made: the file "/plain" for 0, the symlink "in-first"
  // for 1. That symlink was made in the first branch alone, so a row with source branch 2 would
  // name a missing source.
  std::string source() {
    return GetParam().source_branch == 0 ? "/plain" : path_in(GetParam().source_branch, "in-first");
  }
};

TEST_P(PairTest, LinkDispatch) {
  const PairCase& pair = GetParam();
  const std::string destination = path_in(pair.destination_branch, "linked");
  EXPECT_EQ(qf_link(handle_, kPid, source().c_str(), destination.c_str()), pair.link_result);
  // The new name must be there exactly when the link succeeded. For a refused row the same lookup
  // checks that the tree named by appears_in did not gain it.
  EXPECT_EQ(exists(path_in(pair.appears_in, "linked")), pair.link_result == 0);
}

TEST_P(PairTest, RenameDispatch) {
  const PairCase& pair = GetParam();
  const std::string destination = path_in(pair.destination_branch, "renamed");
  EXPECT_EQ(qf_rename(handle_, kPid, source().c_str(), destination.c_str()), pair.rename_result);
  EXPECT_EQ(exists(path_in(pair.appears_in, "renamed")), pair.rename_result == 0);
  // A rename that succeeds takes the old name away, and one refused with EXDEV must leave the
  // source where it was, since a caller falling back to a copy still has to read it.
  EXPECT_EQ(exists(source()), pair.rename_result != 0);
}

// The lambda names tests after their row instead of its index, giving for example
// Paths/PairTest.LinkDispatch/SameBranch.
INSTANTIATE_TEST_SUITE_P(Paths, PairTest, ::testing::ValuesIn(kPairCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A special file made through a branch path is that branch's alone, of the
// kind asked for.
TEST_F(NamespaceTest, MknodThroughABranchPathMakesTheNodeInThatBranch) {
  struct Special {
    const char* name;
    std::uint32_t mode;
    std::uint8_t kind;  // as the attribute record gives it
  };
  for (const Special special :
       {Special{"/fifo", S_IFIFO | 0644, 3}, Special{"/socket", S_IFSOCK | 0600, 6}}) {
    const std::string path = branch_path(first_, special.name);
    ASSERT_EQ(qf_mknod(handle_, kPid, path.c_str(), special.mode, 0), 0) << path;
    Record made;
    ASSERT_EQ(getattr(path, made), 0) << path;
    EXPECT_EQ(made.kind, special.kind) << path;
    // The mask keeps the permission, set-id and sticky bits and drops the file type, which the
    // kind check above covers.
    EXPECT_EQ(made.mode & 07777, special.mode & 07777) << path;
    EXPECT_FALSE(exists(special.name)) << special.name;
    EXPECT_FALSE(exists(branch_path(second_, special.name))) << special.name;
  }
  // The name was made in the loop, so a second mknod must fail instead of replacing the node. The
  // call after it names a parent that does not exist and gets 2, ENOENT.
  EXPECT_EQ(qf_mknod(handle_, kPid, branch_path(first_, "/fifo").c_str(), S_IFIFO | 0644, 0),
            EEXIST);
  EXPECT_EQ(
      qf_mknod(handle_, kPid, branch_path(first_, "/missing/fifo").c_str(), S_IFIFO | 0644, 0), 2);
}

TEST_F(NamespaceTest, MetadataChangesInABranch) {
  const std::string path = branch_path(first_, "/plain");
  ASSERT_EQ(qf_set_mode(handle_, kPid, path.c_str(), 0600), 0);
  ASSERT_EQ(qf_set_owner(handle_, kPid, path.c_str(), 7, 8), 0);
  // The file is empty, so this truncate grows it from 0 to 10 bytes. The plain file must still
  // show size 0 and its original mode 0644 afterwards.
  ASSERT_EQ(qf_truncate(handle_, kPid, path.c_str(), 10), 0);
  Record in_branch;
  Record plain;
  ASSERT_EQ(getattr(path, in_branch), 0);
  ASSERT_EQ(getattr("/plain", plain), 0);
  EXPECT_EQ(in_branch.mode & 0777, 0600u);
  EXPECT_EQ(in_branch.uid, 7u);
  EXPECT_EQ(in_branch.size, 10u);
  EXPECT_EQ(plain.mode & 0777, 0644u);
  EXPECT_EQ(plain.size, 0u);

  ASSERT_EQ(qf_mkdir(handle_, kPid, branch_path(first_, "/gone").c_str(), 0755), 0);
  EXPECT_EQ(qf_rmdir(handle_, kPid, branch_path(first_, "/gone").c_str()), 0);
  EXPECT_FALSE(exists(branch_path(first_, "/gone")));
}

TEST_F(NamespaceTest, BranchFormTimesLandOnThatBranchsNodeOnly) {
  // Four different values are used so that two times stored in each other's place would show up.
  // They must come back in times[0] to times[3] in the order passed.
  ASSERT_EQ(qf_set_times(handle_, kPid, branch_path(first_, "/plain").c_str(), 100, 200, 300, 400),
            0);
  Record in_branch;
  Record plain;
  Record other;
  ASSERT_EQ(getattr(branch_path(first_, "/plain"), in_branch), 0);
  ASSERT_EQ(getattr("/plain", plain), 0);
  ASSERT_EQ(getattr(branch_path(second_, "/plain"), other), 0);
  EXPECT_EQ(in_branch.times[0], 100);
  EXPECT_EQ(in_branch.times[1], 200);
  EXPECT_EQ(in_branch.times[2], 300);
  EXPECT_EQ(in_branch.times[3], 400);
  EXPECT_NE(plain.times[1], 200);
  EXPECT_NE(other.times[1], 200);
  EXPECT_EQ(qf_set_times(handle_, kPid, branch_path(first_, "/missing").c_str(), 1, 2, 3, 4), 2);
}

TEST_F(EngineTest, ExtendedAttributesTooLargeForTheBufferReportTheirLength) {
  ASSERT_EQ(qf_mknod(handle_, kPid, "/file", 0100644, 0), 0);
  const std::string value = "twenty bytes of data";
  ASSERT_EQ(value.size(), 20u);
  ASSERT_EQ(qf_xattr_set(handle_, kPid, "/file", "user.note",
                         reinterpret_cast<const std::uint8_t*>(value.data()), value.size()),
            0);

  // The fill pattern lets the check after the failed read show that the first byte of the buffer
  // was left alone.
  std::uint8_t small[8];
  std::fill(std::begin(small), std::end(small), 0xAB);
  std::uint64_t length = 0;
  // 34 is ERANGE. The length is still reported, so a caller can allocate 20 bytes and ask again,
  // as the exactly sized buffer below does.
  EXPECT_EQ(qf_xattr_get(handle_, kPid, "/file", "user.note", small, sizeof small, &length), 34);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(small[0], 0xAB);

  std::uint8_t whole[20];
  ASSERT_EQ(qf_xattr_get(handle_, kPid, "/file", "user.note", whole, sizeof whole, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole), length), value);

  std::uint64_t used = 0;
  EXPECT_EQ(qf_xattr_list(handle_, kPid, "/file", small, sizeof small, &used), 34);
  // The list needs 10 bytes for one attribute: nine for "user.note" and one to end the name.
  EXPECT_EQ(used, 10u);
  std::uint8_t names[10];
  ASSERT_EQ(qf_xattr_list(handle_, kPid, "/file", names, sizeof names, &used), 0);
  EXPECT_EQ(split_names(names, used), std::vector<std::string>{"user.note"});
}

TEST_F(EngineTest, ANullValueIsStoredEmpty) {
  ASSERT_EQ(qf_mknod(handle_, kPid, "/file", 0100644, 0), 0);
  // With a null value the given length of 100 is not used, and the attribute is stored with no
  // bytes.
  ASSERT_EQ(qf_xattr_set(handle_, kPid, "/file", "user.empty", nullptr, 100), 0);
  std::uint8_t buffer[4];
  // Starting from 99 shows that the call itself writes the 0. A buffer size of 0 is enough here
  // because there is nothing to copy, so the result is 0 and not 34.
  std::uint64_t length = 99;
  ASSERT_EQ(qf_xattr_get(handle_, kPid, "/file", "user.empty", buffer, 0, &length), 0);
  EXPECT_EQ(length, 0u);
}

// The branches were made from one tree, so "/plain" starts as one node in
// all three: an attribute set through one branch's path must stay that
// branch's, as every other change does.
TEST_F(NamespaceTest, ExtendedAttributesThroughABranchPathAreThatBranchsOwn) {
  const std::string in_first = branch_path(first_, "/plain");
  const std::string value = "first only";
  ASSERT_EQ(qf_xattr_set(handle_, kPid, in_first.c_str(), "user.x",
                         reinterpret_cast<const std::uint8_t*>(value.data()), value.size()),
            0);
  std::uint8_t buffer[32];
  std::uint64_t length = 0;
  ASSERT_EQ(qf_xattr_get(handle_, kPid, in_first.c_str(), "user.x", buffer, sizeof buffer, &length),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), length), value);
  std::uint64_t used = 0;
  ASSERT_EQ(qf_xattr_list(handle_, kPid, in_first.c_str(), buffer, sizeof buffer, &used), 0);
  EXPECT_EQ(split_names(buffer, used), std::vector<std::string>{"user.x"});

  // In the other two trees a read of the attribute answers 2, the same code as for a missing path,
  // while listing still succeeds and reports 0 bytes used.
  for (const std::string& elsewhere : {std::string("/plain"), branch_path(second_, "/plain")}) {
    EXPECT_EQ(
        qf_xattr_get(handle_, kPid, elsewhere.c_str(), "user.x", buffer, sizeof buffer, &length), 2)
        << elsewhere;
    ASSERT_EQ(qf_xattr_list(handle_, kPid, elsewhere.c_str(), buffer, sizeof buffer, &used), 0)
        << elsewhere;
    EXPECT_EQ(used, 0u) << elsewhere;
  }
  EXPECT_EQ(
      qf_xattr_set(handle_, kPid, branch_path(first_, "/missing").c_str(), "user.x", buffer, 1), 2);
}

// "/plain" is one node in the three trees until one of them changes it: a
// removal through a branch path takes the name from that branch alone.
TEST_F(NamespaceTest, AnAttributeRemovedThroughABranchPathGoesFromThatBranchOnly) {
  const std::string trees[] = {"/plain", branch_path(first_, "/plain"),
                               branch_path(second_, "/plain")};
  const std::uint8_t value[] = {'v'};
  // The attributes are set through each path in turn, because one set through a single tree would
  // not appear in the other two. Each tree then holds "user.x" and "user.kept" before the removal.
  for (const std::string& path : trees) {
    ASSERT_EQ(qf_xattr_set(handle_, kPid, path.c_str(), "user.x", value, sizeof value), 0) << path;
    ASSERT_EQ(qf_xattr_set(handle_, kPid, path.c_str(), "user.kept", value, sizeof value), 0)
        << path;
  }
  // trees[1] is the first branch's path. Repeating the removal must answer 2, so removing an
  // absent attribute is an error and not a silent success.
  ASSERT_EQ(qf_xattr_remove(handle_, kPid, trees[1].c_str(), "user.x"), 0);
  EXPECT_EQ(qf_xattr_remove(handle_, kPid, trees[1].c_str(), "user.x"), 2) << "already gone";
  std::uint8_t buffer[32];
  for (const std::string& path : trees) {
    std::uint64_t used = 0;
    ASSERT_EQ(qf_xattr_list(handle_, kPid, path.c_str(), buffer, sizeof buffer, &used), 0);
    const std::vector<std::string> expected = path == trees[1]
                                                  ? std::vector<std::string>{"user.kept"}
                                                  : std::vector<std::string>{"user.x", "user.kept"};
    // The comparison ignores order, so the test does not depend on the sequence in which names are
    // listed.
    EXPECT_THAT(split_names(buffer, used), ::testing::UnorderedElementsAreArray(expected)) << path;
  }
  EXPECT_EQ(qf_xattr_remove(handle_, kPid, "/missing", "user.x"), 2);
  // A null name is refused as an invalid argument, 22, although the file exists.
  EXPECT_EQ(qf_xattr_remove(handle_, kPid, "/plain", nullptr), 22);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
