/*
 * Checks tables that map node ids to nodes, one table for each branch or snapshot scope, where
 * copying a table shares its nodes until one side changes them. Helpers build small nodes, freeze
 * a branch into a snapshot and look into a scope directly. The tests then change the branch
 * through insert, get_mut and remove, and check that the other holders still see the old nodes.
 * They also follow when a blob is given up, either through a callback passed to the constructor or
 * through the released list that fills once tracking is on, and what drain_changes reports.
 */
#include "quorvelfs_core/node_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvelfs_core {
namespace {

const BranchId kMainBranch{0};
const BranchId kOther{7};

// Each stream starts out private, and the mode is left at its default of 0, which the tests rely
// on to recognise an unchanged node.
Node table_file_node(NodeId id, std::map<std::string, ContentId> blobs) {
  Node node;
  node.id = id;
  Node::File file;
  for (const auto& [name, blob] : blobs)
    file.streams[name] = Node::Stream{blob, 1, true};
  node.kind = std::move(file);
  return node;
}

Node table_dir_node(NodeId id) {
  Node node;
  node.id = id;
  node.kind = Node::Dir{};
  return node;
}

// Copies the branch table into a snapshot scope, as snapshot creation does.
SnapshotId freeze_tables(NodeTables& tables, BranchId branch, std::uint64_t random) {
  // Callers must pass a different random for each snapshot of a test: equal parts would give the
  // same id, and emplace would leave the earlier table in place. The branch must already have a
  // table, as the result of branch_table is dereferenced unchecked.
  const SnapshotId id = SnapshotId::from_parts(1, random);
  tables.tables.emplace(Scope::snapshot(id), *tables.branch_table(branch));
  return id;
}

// Returns the stored node's own address, so that a test can tell a shared node from an equal copy.
// An absent id gives null, but a scope without a table makes at() throw.
const Node* in_scope(const NodeTables& tables, const Scope& scope, NodeId id) {
  const auto& table = tables.tables.at(scope);
  const auto* node = table.find(id);
  return node ? node->get() : nullptr;
}

TEST(NodeTables, ACopyIsolatesBothSidesEvenForANodeSharedByThreeScopes) {
  NodeTables tables;
  tables.insert(kMainBranch, 4, table_file_node(4, {{"", 11}}));
  tables.insert(kMainBranch, 5, table_dir_node(5));
  const Scope first = Scope::snapshot(freeze_tables(tables, kMainBranch, 1));
  const Scope second = Scope::snapshot(freeze_tables(tables, kMainBranch, 2));
  // Node 4 is now held by the branch and two snapshots.
  EXPECT_EQ(in_scope(tables, first, 4), tables.get(kMainBranch, 4));

  // The node is shared, so get_mut puts a copy in the branch's table and returns that. The copy's
  // stream is no longer private, because its blob 11 is also held by the snapshots' node.
  Node* changed = tables.get_mut(kMainBranch, 4);
  ASSERT_NE(changed, nullptr);
  EXPECT_FALSE(changed->file()->streams.at("").is_private) << "copied while shared";
  changed->mode = 0600;
  changed->file()->streams.at("").blob = 12;
  tables.remove(kMainBranch, 5);
  tables.insert(kMainBranch, 6, table_dir_node(6));

  // Neither snapshot may see any of the three changes: node 4 keeps mode 0 and blob 11, the
  // removed node 5 is still there, and node 6, added later, is absent.
  for (const Scope& scope : {first, second}) {
    const Node* frozen = in_scope(tables, scope, 4);
    ASSERT_NE(frozen, nullptr);
    EXPECT_EQ(frozen->mode, 0u);
    EXPECT_EQ(frozen->file()->streams.at("").blob, 11u);
    EXPECT_TRUE(frozen->file()->streams.at("").is_private) << "the snapshot keeps its flags";
    EXPECT_NE(in_scope(tables, scope, 5), nullptr);
    EXPECT_EQ(in_scope(tables, scope, 6), nullptr);
  }
  EXPECT_EQ(tables.get(kMainBranch, 4)->mode, 0600u);
  EXPECT_EQ(tables.get(kMainBranch, 5), nullptr);

  // Once exclusive, a second get_mut leaves the flags alone.
  tables.get_mut(kMainBranch, 4)->file()->streams.at("").is_private = true;
  EXPECT_TRUE(tables.get_mut(kMainBranch, 4)->file()->streams.at("").is_private);
}

TEST(NodeTables, ABlobIsReleasedWhenItsLastStoredNodeGoes) {
  std::vector<ContentId> released;
  // The callback refers to the vector above, which is declared first so that it outlives the
  // tables.
  NodeTables tables([&](ContentId blob) { released.push_back(blob); });
  tables.insert(kMainBranch, 4, table_file_node(4, {{"", 11}}));
  const Scope frozen = Scope::snapshot(freeze_tables(tables, kMainBranch, 1));

  // The branch's copy of the node moves to a new blob; the snapshot's copy
  // still holds the old one.
  tables.get_mut(kMainBranch, 4)->set_stream("", Node::Stream{12, 1, true});
  tables.remove(kMainBranch, 4);
  // Only 12 is given up here. Blob 11 left the branch when set_stream replaced it, but the
  // snapshot's node still holds it until that scope is erased below.
  EXPECT_EQ(released, std::vector<ContentId>{12});
  tables.tables.erase(frozen);
  EXPECT_EQ(released, (std::vector<ContentId>{12, 11}));

  // A node replaced in place by another holding the same blob keeps it.
  tables.insert(kMainBranch, 5, table_file_node(5, {{"", 13}}));
  tables.insert(kMainBranch, 5, table_file_node(5, {{"", 13}, {"extra", 14}}));
  tables.forget_branch(kMainBranch);
  // Replacing node 5 gave up nothing, as both versions hold 13. Forgetting the branch then drops
  // the last holder of 13 and 14, and each is reported once.
  EXPECT_EQ(released, (std::vector<ContentId>{12, 11, 13, 14}));
}

TEST(NodeTables, ABranchMadeFromASnapshotIsIndependentOfIt) {
  NodeTables tables;
  tables.insert(kMainBranch, 4, table_dir_node(4));
  const SnapshotId snapshot = freeze_tables(tables, kMainBranch, 3);
  // Node 4 is now shared by the main branch, the snapshot and the new branch, so the get_mut below
  // must copy it for the new branch alone.
  tables.tables.emplace(Scope::branch(kOther), tables.tables.at(Scope::snapshot(snapshot)));
  tables.get_mut(kOther, 4)->mode = 0700;
  EXPECT_EQ(tables.get(kMainBranch, 4)->mode, 0u);
  EXPECT_EQ(in_scope(tables, Scope::snapshot(snapshot), 4)->mode, 0u);
  EXPECT_EQ(tables.get(kOther, 4)->mode, 0700u);
  // An unknown id and a branch without a table both give null; get_mut creates neither.
  EXPECT_EQ(tables.get_mut(kOther, 99), nullptr);
  EXPECT_EQ(tables.get_mut(BranchId{123}, 4), nullptr);
}

// A view reads the table as it was while the branch changes on; a node it
// shares is copied before it changes, but keeps its streams private unless
// a snapshot's table holds it too, so that writing it later clones no blob.
TEST(NodeTables, AViewKeepsItsNodesAndLeavesTheBranchsStreamsPrivate) {
  std::vector<ContentId> released;
  NodeTables tables([&](ContentId blob) { released.push_back(blob); });
  tables.insert(kMainBranch, 4, table_file_node(4, {{"", 11}}));
  tables.insert(kMainBranch, 5, table_file_node(5, {{"", 12}}));
  tables.insert(kMainBranch, 6, table_dir_node(6));
  std::optional<NodeTable> view = tables.open_view(kMainBranch);
  ASSERT_TRUE(view);
  EXPECT_FALSE(tables.open_view(kOther)) << "a branch without a table has no view";

  Node* changed = tables.get_mut(kMainBranch, 4);
  EXPECT_TRUE(changed->file()->streams.at("").is_private) << "only the view shared it";
  changed->mode = 0600;
  tables.remove(kMainBranch, 5);
  tables.insert(kMainBranch, 7, table_dir_node(7));
  // The view still has the node from before get_mut, with mode 0, while the branch's copy has
  // 0600.
  EXPECT_EQ(NodeTables::get(*view, 4)->mode, 0u);
  EXPECT_NE(NodeTables::get(*view, 5), nullptr);
  EXPECT_EQ(NodeTables::get(*view, 7), nullptr);
  EXPECT_TRUE(released.empty()) << "the view still holds node 5's blob";

  // With a snapshot taken while the view is open, the snapshot's table
  // shares the branch's node: that one loses its private streams.
  const Scope frozen = Scope::snapshot(freeze_tables(tables, kMainBranch, 1));
  EXPECT_FALSE(tables.get_mut(kMainBranch, 4)->file()->streams.at("").is_private);
  EXPECT_TRUE(in_scope(tables, frozen, 4)->file()->streams.at("").is_private);

  // The snapshot was taken after node 5 was removed, so the view is the last holder of blob 12 and
  // closing it gives that blob up. Blob 11 also goes with the view's old node 4, but the branch
  // and the snapshot still hold it, so it is not reported.
  tables.close_view(std::move(*view));
  EXPECT_EQ(released, std::vector<ContentId>{12});
}

// Tracking is off until enable_tracking is called; until then neither changes nor entries in the
// released list pile up for a caller that never drains them.
TEST(NodeTables, TrackingOffRecordsNothing) {
  NodeTables tables;
  tables.insert(kMainBranch, 4, table_file_node(4, {{"", 1}}));
  EXPECT_NE(tables.get_mut(kMainBranch, 4), nullptr);
  EXPECT_TRUE(tables.remove(kMainBranch, 4));
  EXPECT_TRUE(tables.drain_changes(std::nullopt).empty());
  EXPECT_TRUE(tables.released.empty());
}

TEST(NodeTables, DrainYieldsEachChangedNodeOnceWithItsCurrentValue) {
  NodeTables tables;
  tables.enable_tracking();
  tables.insert(kMainBranch, 4, table_dir_node(4));
  Node second = table_dir_node(4);
  second.mode = 0711;
  tables.insert(kMainBranch, 4, second);
  tables.insert(kMainBranch, 5, table_dir_node(5));
  tables.remove(kMainBranch, 5);
  EXPECT_FALSE(tables.remove(kMainBranch, 99)) << "absent ids mark nothing";
  EXPECT_EQ(tables.get_mut(kOther, 4), nullptr) << "nor do ids of another branch";
  tables.insert(kOther, 8, table_dir_node(8));

  // Two inserts of node 4 merge into one entry with the later mode 0711. Node 5 was added and
  // removed between drains and is still reported, without a value.
  const auto main_changes = tables.drain_changes(kMainBranch);
  ASSERT_EQ(main_changes.size(), 2u);
  EXPECT_EQ(main_changes[0].id, 4u);
  EXPECT_EQ(main_changes[0].node->mode, 0711u);
  EXPECT_EQ(main_changes[1].id, 5u);
  EXPECT_FALSE(main_changes[1].node.has_value()) << "removed";

  // nullopt drains every branch. The main branch was emptied by the drain above, so only node 8 of
  // the other one is left.
  const auto rest = tables.drain_changes(std::nullopt);
  ASSERT_EQ(rest.size(), 1u) << "the other branch's set stayed in place";
  EXPECT_EQ(rest[0].branch, kOther);
  EXPECT_TRUE(tables.drain_changes(std::nullopt).empty());
  EXPECT_TRUE(tables.tracking());
}

TEST(NodeTables, ReleasesOnlyBlobsTheNewNodeNoLongerHolds) {
  NodeTables tables;
  tables.enable_tracking();
  tables.insert(kMainBranch, 4, table_file_node(4, {{"", 7}, {"extra", 8}}));
  tables.insert(kMainBranch, 4, table_file_node(4, {{"renamed", 7}}));
  // Blobs are compared by id, not by stream name: 7 moves from "" to "renamed" and is kept, while
  // 8 is in no stream of the new node.
  EXPECT_EQ(tables.released, (std::vector<std::pair<BranchId, ContentId>>{{kMainBranch, 8}}));
  // The list keeps growing until its reader clears it, so it is emptied between steps to show what
  // each one adds.
  tables.released.clear();
  tables.insert(kMainBranch, 4, table_dir_node(4));
  EXPECT_EQ(tables.released, (std::vector<std::pair<BranchId, ContentId>>{{kMainBranch, 7}}));
  tables.released.clear();
  tables.insert(kMainBranch, 5, table_file_node(5, {{"", 9}}));
  tables.remove(kMainBranch, 5);
  EXPECT_EQ(tables.released, (std::vector<std::pair<BranchId, ContentId>>{{kMainBranch, 9}}));
}

// Pins the exact text: a prefix for the kind of scope, then each number padded with zeros to 16
// digits. A snapshot id has two such parts, the first one leading, so parts 1 and 2 give 32
// digits.
TEST(Scope, TextFormsAreTheStoreKeys) {
  EXPECT_EQ(Scope::branch(BranchId{1}).to_string(), "b:0000000000000001");
  EXPECT_EQ(Scope::snapshot(SnapshotId::from_parts(1, 2)).to_string(),
            "s:00000000000000010000000000000002");
}

}  // namespace
}  // namespace quorvelfs_core
