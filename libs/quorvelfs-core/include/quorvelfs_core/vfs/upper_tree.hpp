#pragma once
// The nodes of the branches' upper trees: building new nodes, and every
// change to a directory's entries, each made under one hold of the node
// tables after checking that the entries still are what the caller
// resolved.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/node_tables.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"
#include "quorvelfs_core/vfs/handle_table.hpp"
#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "quorvelfs_core/vfs/resolved.hpp"

namespace quorvelfs_core::vfs {

class UpperTree {
 public:
  UpperTree(const FsConfig& config, Guarded<NodeTables>& tables,
            std::shared_ptr<std::atomic<std::uint64_t>> next_node_id)
      : config_(config), tables_(tables), next_node_id_(std::move(next_node_id)) {}

  [[nodiscard]] bool ignore_case() const {
    return config_.case_sensitivity == CaseSensitivity::InsensitivePreserving;
  }
  NodeId allocate_node_id() { return next_node_id_->fetch_add(1); }
  // True once any symbolic link node exists.
  [[nodiscard]] bool symlinks_present() const { return symlinks_present_; }
  // For an engine that loads link nodes it did not make.
  void note_symlinks_present() { symlinks_present_ = true; }

  // A copy of a node of the branch's own table.
  [[nodiscard]] std::optional<Node> node(BranchId branch, NodeId id) const;
  // The same, but a directory comes without its entries: all a check of a
  // node's kind, owner, mode or times needs, at the cost of a few fields
  // however many names the directory holds. Each request on a name checks
  // its directory so; a full copy made every make of a name cost the square
  // of the directory's size.
  [[nodiscard]] std::optional<Node> node_without_entries(BranchId branch, NodeId id) const;
  // The node's Node::stable_ino (the hash of the lower path it was copied
  // from), without copying the node; nothing when it has none or is gone.
  [[nodiscard]] std::optional<std::uint64_t> stable_ino(BranchId branch, NodeId id) const;

  // Node builders: each takes a fresh id, stamps the current time and the
  // engine's default owner, and stores the node in the branch's table
  // without naming it.
  NodeId create_file_node(BranchId branch, ContentId content);
  NodeId create_directory_node(BranchId branch);
  NodeId create_special_node(BranchId branch, Special::Kind kind, std::uint64_t rdev);
  NodeId create_symlink_node(BranchId branch, std::string_view target, LinkKind link_kind);
  // Gives a new node made in `parent` its creator as owner and group (the
  // engine's default owner for an unregistered creator). In a set-group-ID
  // directory the group is the directory's instead, and a new directory
  // inherits the bit, so a tree shared by a group stays the group's.
  void set_new_node_owner(BranchId branch, NodeId node, NodeId parent,
                          const std::optional<User>& user);
  void set_mode(BranchId branch, NodeId node, std::uint32_t mode);
  void set_times(BranchId branch, NodeId node, const NodeTimes& times);

  // The checks a parent must pass before a name is added to it: it exists,
  // is a directory and has no entry of that name yet.
  FsResult<void> check_parent_accepts(BranchId branch, NodeId parent, std::string_view name) const;
  // How a new name is compared with the names a directory holds: as the
  // volume compares names, or byte for byte, for a name a case-sensitive
  // lower layer gave, which may stand beside another spelling of itself.
  enum class NameMatch : std::uint8_t { as_volume, exact };
  // Where a name comes from: made in the volume, which changes what its
  // directory shows, or copied up from the lower layer, which showed it
  // already, so its directory's times stay as they were.
  enum class NameOrigin : std::uint8_t { made, lower };
  // Adds `name` for `child` to `parent`, with the same checks under the
  // same hold; the parent gains a link for a child directory.
  FsResult<void> link_child_into_parent(BranchId branch, NodeId parent, std::string_view name,
                                        NodeId child, NameMatch match = NameMatch::as_volume,
                                        NameOrigin origin = NameOrigin::made);
  // A hard link: a second name for a node that is no directory, which
  // gains a link and a new change time.
  FsResult<void> add_hard_link(BranchId branch, NodeId parent, std::string_view name, NodeId node);

  // How taking a name away ended.
  enum class NameRemoval : std::uint8_t {
    Removed,
    NameMoved,  // the name no longer names the resolved node: resolve again
    NotEmpty,   // a directory gained an entry since it was checked
  };
  // Takes `resolved.name` out of its parent under one hold of the handle
  // table and the node tables, while it still names `resolved.node` and,
  // for a directory, while that has no entries: the node loses its link (a
  // directory all of them), gets a new change time, its handles are marked
  // deleted, and it goes once neither a name nor an open handle keeps it.
  NameRemoval take_name_away(BranchId branch, const Resolved& resolved, HandleTable& handles);

  struct EntryMove {
    bool names_changed = false;       // a path changed since it was resolved: resolve again
    std::optional<NodeId> displaced;  // what the destination name referred to before
  };
  // Moves one entry under a single hold, after walking both paths again:
  // `source` must still name its node and `destination_parent` its
  // directory, the destination name must still hold `expected_destination`
  // (an empty directory, if one), and a directory never moves below itself
  // (InvalidArgument).
  FsResult<EntryMove> move_entry(BranchId branch, NodeId root, const Resolved& source,
                                 const Resolved& destination_parent,
                                 std::string_view destination_name,
                                 std::optional<NodeId> expected_destination);
  // Disposes of a node a rename displaced, unless a handle keeps it.
  void dispose_displaced(BranchId branch, NodeId displaced, HandleTable& handles);

  // The nodes met walking `names` from `root`, the root first; none when a
  // name is missing. Called with the node tables held.
  [[nodiscard]] std::optional<std::vector<NodeId>> walk_names(
      const NodeTables& tables, BranchId branch, NodeId root,
      const std::vector<std::string>& names) const;

 private:
  NodeId store_new(BranchId branch, Node node);
  Node fresh_node(Node::Kind kind, std::uint32_t mode, std::uint32_t nlink);

  const FsConfig& config_;
  Guarded<NodeTables>& tables_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_node_id_;
  std::atomic<bool> symlinks_present_{false};
};

}  // namespace quorvelfs_core::vfs
