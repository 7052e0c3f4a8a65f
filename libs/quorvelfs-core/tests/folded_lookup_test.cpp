// Case-insensitive look-ups in large directories and across snapshots: the
// answers of the folded index against names whose matches are known from
// how they were made, and against a plain scan of every stored name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs_test_support.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kDefault;

using testing::make_core;
using testing::resolve;

constexpr Pid kLookingPid = 1;
// Seven families of 4,286 names: just over 30,000 in one directory.
constexpr int kPerFamily = 4'286;
constexpr int kCasePairs = 200;

std::string numbered(const char* pattern, int n) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, n);
  return text;
}

std::string swap_ascii_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A name to look up and the stored name it must find, if any.
struct Query {
  std::string name;
  std::optional<std::string> finds;
};

// Each stored name comes with spellings that must find it and near misses
// that must not: plain ASCII, Latin-1 umlauts, Greek with a final-sigma
// trap, U+0130 (which folds to "i" plus a combining dot) and the Kelvin
// sign (which folds to ASCII "k").
struct Family {
  const char* stored;
  std::vector<const char*> finds;
  std::vector<const char*> misses;
};

const Family kFamilies[] = {
    {"file-%05d.txt", {"FILE-%05d.TXT", "File-%05d.Txt"}, {"file-%05d.tx"}},
    {"Mixed-%05d.TXT", {"mixed-%05d.txt", "MIXED-%05d.TXT"}, {"mixed-%05d.txt.bak"}},
    {"Ärger-%05d", {"ärger-%05d", "ÄRGER-%05d"}, {"Arger-%05d"}},
    {"ΟΔΟΣ-%05d", {"οδοσ-%05d", "Οδοσ-%05d"}, {"οδος-%05d"}},
    {"\u0130x-%05d", {"i\u0307x-%05d", "i\u0307X-%05d"}, {"IX-%05d", "ix-%05d"}},
    {"\u212A-%05d", {"k-%05d", "K-%05d"}, {"\u212B-%05d"}},
    {"Straße-%05d", {"STRAßE-%05d", "straße-%05d"}, {"STRASSE-%05d", "strasse-%05d"}},
};

class FoldedLookup : public ::testing::Test {
 protected:
  // One directory of 30,000 names for the whole suite, made through the
  // engine's own create path; a few pairs that differ only in case are
  // placed directly, as a store written by a case-sensitive engine holds them.
  static void SetUpTestSuite() {
    core_ = make_core().release();
    ASSERT_TRUE(core_->mkdir(kLookingPid, "/big", 0755));
    for (int n = 0; n < kPerFamily; ++n) {
      for (const Family& family : kFamilies) {
        const std::string name = numbered(family.stored, n);
        ASSERT_TRUE(core_->mknod(kLookingPid, "/big/" + name, 0100644, 0)) << name;
        for (const char* spelling : family.finds)
          queries_->push_back({numbered(spelling, n), name});
        for (const char* spelling : family.misses)
          queries_->push_back({numbered(spelling, n), std::nullopt});
      }
    }
    const NodeId big = resolve(*core_, kLookingPid, "/big").value().node;
    for (int n = 0; n < kCasePairs; ++n) {
      const std::string lower = numbered("pair-%03d", n);
      const std::string upper = swap_ascii_case(lower);
      testing::add_file(*core_, big, lower);
      testing::add_file(*core_, big, upper);
      queries_->push_back({lower, lower});
      queries_->push_back({upper, upper});
      // Neither spelling matches exactly: the first in byte order wins.
      queries_->push_back({numbered("Pair-%03d", n), upper});
    }
  }
  static void TearDownTestSuite() {
    delete core_;
    core_ = nullptr;
    queries_->clear();
  }

  static DirChildren::Map stored_children() {
    const NodeId big = resolve(*core_, kLookingPid, "/big").value().node;
    return core_->upper_tree().node(kDefault, big)->dir()->children.entries();
  }

  // The node a look-up of `name` in "/big" lands on, or none.
  static std::optional<NodeId> look_up(std::string_view name) {
    const auto resolved = resolve(*core_, kLookingPid, "/big/" + std::string(name));
    return resolved ? std::optional<NodeId>(resolved->node) : std::nullopt;
  }

  static FsCore* core_;
  static std::unique_ptr<std::vector<Query>> queries_;
};

FsCore* FoldedLookup::core_ = nullptr;
std::unique_ptr<std::vector<Query>> FoldedLookup::queries_ = std::make_unique<std::vector<Query>>();

TEST_F(FoldedLookup, EverySpellingFindsItsNameAndNearMissesFindNothing) {
  const DirChildren::Map children = stored_children();
  ASSERT_EQ(children.size(), std::size(kFamilies) * kPerFamily + 2 * kCasePairs);
  for (const auto& [name, id] : children)
    ASSERT_EQ(look_up(name), id) << name;
  for (const Query& query : *queries_) {
    const std::optional<NodeId> expected =
        query.finds ? std::optional<NodeId>(children.at(*query.finds)) : std::nullopt;
    ASSERT_EQ(look_up(query.name), expected)
        << query.name << " should find " << query.finds.value_or("nothing");
  }
}

TEST_F(FoldedLookup, AnswersAsAScanOfEveryStoredName) {
  const DirChildren::Map children = stored_children();
  std::vector<std::pair<std::string, NodeId>> folded;  // in name-byte order
  for (const auto& [name, id] : children)
    folded.emplace_back(casefold::fold_key(name, true), id);
  const auto scan = [&](const std::string& name) -> std::optional<NodeId> {
    if (const auto exact = children.find(name); exact != children.end())
      return exact->second;
    const std::string key = casefold::fold_key(name, true);
    const auto match = std::ranges::find(folded, key, &std::pair<std::string, NodeId>::first);
    return match == folded.end() ? std::nullopt : std::optional<NodeId>(match->second);
  };
  // A spread of the queries keeps the quadratic scan cheap.
  for (std::size_t i = 0; i < queries_->size(); i += 97) {
    const std::string& name = (*queries_)[i].name;
    ASSERT_EQ(look_up(name), scan(name)) << name;
  }
}

TEST_F(FoldedLookup, ANameTakenUnderAnotherCaseRefusesACreate) {
  for (const Family& family : kFamilies) {
    const std::string other_case = numbered(family.finds.front(), 7);
    EXPECT_EQ(testing::error_of(core_->mknod(kLookingPid, "/big/" + other_case, 0100644, 0)),
              FsErrorKind::AlreadyExists)
        << other_case;
  }
  EXPECT_EQ(look_up(numbered("file-%05d.tx", 1)), std::nullopt);
}

// Each snapshot keeps the folded names its directory had when it was taken,
// while the branch moves on through renames, removals and links.
TEST(FoldedLookupSnapshots, EachSnapshotSeesItsOwnFoldedNames) {
  auto core = make_core();
  ASSERT_TRUE(core->mkdir(kLookingPid, "/d", 0755));
  ASSERT_TRUE(core->mknod(kLookingPid, "/d/Readme.md", 0100644, 0));
  ASSERT_TRUE(core->mknod(kLookingPid, "/d/Ärger", 0100644, 0));
  const SnapshotId first = core->snapshot_create("first").value();

  ASSERT_TRUE(core->rename(kLookingPid, "/d/readme.MD", "/d/README.md", FsCore::kRenamePosix));
  ASSERT_TRUE(core->unlink(kLookingPid, "/d/ärger"));
  ASSERT_TRUE(core->link(kLookingPid, "/d/README.md", "/d/Straße"));
  const SnapshotId second = core->snapshot_create("second").value();

  EXPECT_EQ(
      testing::error_of(core->rename(kLookingPid, "/d/STRASSE", "/d/x", FsCore::kRenamePosix)),
      FsErrorKind::NotFound);
  ASSERT_TRUE(core->rename(kLookingPid, "/d/STRAßE", "/d/Notes", FsCore::kRenamePosix));

  const BranchId from_first =
      core->branch_create_from_snapshot_with_policy(first, std::nullopt, {}, {}).value();
  const BranchId from_second =
      core->branch_create_from_snapshot_with_policy(second, std::nullopt, {}, {}).value();

  struct Case {
    BranchId branch;
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {from_first, "/d/README.MD", true},  {from_first, "/d/ÄRGER", true},
      {from_first, "/d/straße", false},    {from_first, "/d/notes", false},
      {from_second, "/d/readme.md", true}, {from_second, "/d/ärger", false},
      {from_second, "/d/STRAßE", true},    {from_second, "/d/notes", false},
      {kDefault, "/d/readme.md", true},    {kDefault, "/d/straße", false},
      {kDefault, "/d/NOTES", true},        {kDefault, "/d/ÄRGER", false},
  };
  for (const Case& c : cases) {
    const auto attributes = core->getattr(Caller(kLookingPid, c.branch), c.path);
    EXPECT_EQ(attributes.has_value(), c.found) << c.path << " in branch " << c.branch.value;
  }

  // The stored spelling each snapshot holds is the one it was taken with.
  const auto spelling = [&](BranchId branch) {
    const std::vector<FsCore::ListingEntry> listing =
        core->readdir_plus(Caller(kLookingPid, branch), "/d").value();
    std::vector<std::string> names;
    for (const auto& [entry, attributes] : listing)
      names.push_back(entry.name);
    return names;
  };
  EXPECT_EQ(spelling(from_first), (std::vector<std::string>{"Readme.md", "Ärger"}));
  EXPECT_EQ(spelling(from_second), (std::vector<std::string>{"README.md", "Straße"}));
  EXPECT_EQ(spelling(kDefault), (std::vector<std::string>{"Notes", "README.md"}));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
