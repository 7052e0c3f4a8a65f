/*
 * Holds the nodes of each branch in tables behind one lock and changes them for creating, linking,
 * renaming and removing names. A create method stores a node that has no name yet;
 * link_child_into_parent then puts it into a directory. Removal and rename take paths that were
 * resolved earlier without this lock, so they compare what the tables hold now with what was
 * resolved, and report a mismatch instead of acting on it. Link counts and timestamps change under
 * the same hold as the names in those two steps. Where the handle table is needed as well, it is
 * taken before the node tables.
 */
#include "quorvelfs_core/vfs/upper_tree.hpp"

#include <algorithm>
#include <limits>

#include "quorvelfs_core/vfs/casefold.hpp"
#include "qv_base/try.hpp"
#include "vfs/find_child.hpp"

namespace quorvelfs_core::vfs {
namespace {

// Stops at the largest 32-bit value, because wrapping to 0 would make a node that still has names
// look unlinked.
void add_link(Node& node) {
  if (node.nlink < std::numeric_limits<std::uint32_t>::max())
    ++node.nlink;
}

// Stops at 0; an unsigned count would otherwise wrap to 4294967295 and the node would never
// qualify for removal.
void drop_link(Node& node) {
  if (node.nlink > 0)
    --node.nlink;
}

}  // namespace

// The node is copied while the lock is held, so the caller gets a snapshot and no pointer into the
// tables.
std::optional<Node> UpperTree::node(BranchId branch, NodeId id) const {
  auto tables = tables_.lock();
  const Node* found = tables->get(branch, id);
  return found ? std::optional<Node>(*found) : std::nullopt;
}

// Spares the caller a copy of a directory's children. The result always shows an empty directory,
// so it cannot tell whether the real one is empty.
std::optional<Node> UpperTree::node_without_entries(BranchId branch, NodeId id) const {
  auto tables = tables_.lock();
  const Node* found = tables->get(branch, id);
  if (found == nullptr)
    return std::nullopt;
  if (!found->is_dir())
    return *found;
  // Fields are copied one by one to leave out the children. A field added to Node must be added
  // here too, or directories lose it silently while other nodes keep it.
  return Node{.id = found->id,
              .stable_ino = found->stable_ino,
              .host_identity = found->host_identity,
              .special = found->special,
              .kind = Node::Dir{},
              .xattrs = found->xattrs,
              .acls = found->acls,
              .times = found->times,
              .nsecs = found->nsecs,
              .mode = found->mode,
              .uid = found->uid,
              .gid = found->gid,
              .flags = found->flags,
              .nlink = found->nlink,
              .host_file = found->host_file};
}

// An empty result means either that there is no such node or that the node has no stable number.
std::optional<std::uint64_t> UpperTree::stable_ino(BranchId branch, NodeId id) const {
  auto tables = tables_.lock();
  const Node* found = tables->get(branch, id);
  return found ? found->stable_ino : std::nullopt;
}

// ---- New nodes -----------------------------------------------------------------------

Node UpperTree::fresh_node(Node::Kind kind, std::uint32_t mode, std::uint32_t nlink) {
  // The clock is read once, so all times of a new node are equal.
  const Timespec now = current_time_components();
  Node node;
  node.id = allocate_node_id();
  node.kind = std::move(kind);
  node.mode = mode;
  node.uid = config_.security.default_uid;
  node.gid = config_.security.default_gid;
  node.nlink = nlink;
  node.times.fill(static_cast<std::int64_t>(now.seconds));
  node.nsecs.fill(now.nanoseconds);
  return node;
}

NodeId UpperTree::store_new(BranchId branch, Node node) {
  // The id is copied out first, since node is moved from in the next statement.
  const NodeId id = node.id;
  tables_.lock()->insert(branch, id, std::move(node));
  return id;
}

// The link count of 1 stands for a name the node does not have yet. link_child_into_parent leaves
// the child's count alone, so the first name is already counted, and add_hard_link raises it for
// further ones.
NodeId UpperTree::create_file_node(BranchId branch, ContentId content) {
  Node::File file;
  // Not private: the first write gives the stream a content of its own.
  file.streams.emplace("", Node::Stream{content, 0, false});
  return store_new(branch, fresh_node(std::move(file), 0644, 1));
}

// A directory starts with two links, its name and its own "." entry. Each subdirectory linked into
// it adds one for "..".
NodeId UpperTree::create_directory_node(BranchId branch) {
  return store_new(branch, fresh_node(Node::Dir{}, 0755, 2));
}

NodeId UpperTree::create_special_node(BranchId branch, Special::Kind kind, std::uint64_t rdev) {
  Node node = fresh_node(Node::File{}, 0644, 1);
  // Only device nodes keep a device number: any other kind created with rdev 5 stores 0.
  const bool has_device = kind == Special::Kind::Char || kind == Special::Kind::Block;
  node.special = Special{kind, has_device ? rdev : 0};
  return store_new(branch, std::move(node));
}

NodeId UpperTree::create_symlink_node(BranchId branch, std::string_view target,
                                      LinkKind link_kind) {
  const NodeId id =
      store_new(branch, fresh_node(Node::Link{std::string(target), link_kind}, 0777, 1));
  // Says that a symlink was made, not that one still exists: take_name_away does not lower it.
  symlinks_present_ = true;
  return id;
}

// Without a user the defaults from fresh_node stay. With user group 100 and a parent of mode 02775
// and group 50, the node gets the user's uid but group 50, and a new directory also gets the 02000
// bit, so the rule carries on below it.
void UpperTree::set_new_node_owner(BranchId branch, NodeId node, NodeId parent,
                                   const std::optional<User>& user) {
  constexpr std::uint32_t kSetGroupId = 02000;
  auto tables = tables_.lock();
  const Node* directory = tables->get(branch, parent);
  // Copied out as a value, so nothing reads through the parent pointer after get_mut.
  const std::optional<std::uint32_t> inherited_group =
      directory != nullptr && (directory->mode & kSetGroupId) != 0 ? std::optional(directory->gid)
                                                                   : std::nullopt;
  Node* found = tables->get_mut(branch, node);
  if (found == nullptr)
    return;
  if (user) {
    found->uid = user->uid;
    found->gid = user->gid;
  }
  // Must follow the user's ids, since the inherited group overrides the user's own.
  if (inherited_group) {
    found->gid = *inherited_group;
    if (found->is_dir())
      found->mode |= kSetGroupId;
  }
}

// Replaces the whole mode, including bits such as 02000 that set_new_node_owner added. A missing
// node is ignored.
void UpperTree::set_mode(BranchId branch, NodeId node, std::uint32_t mode) {
  auto tables = tables_.lock();
  if (Node* found = tables->get_mut(branch, node))
    found->mode = mode;
}

void UpperTree::set_times(BranchId branch, NodeId node, const NodeTimes& times) {
  auto tables = tables_.lock();
  if (Node* found = tables->get_mut(branch, node)) {
    found->times = times.times;
    found->nsecs = times.nsecs;
  }
  // An in-memory engine keeps no host file behind a blob, so there is no
  // modification time to settle.
}

// ---- Adding names ------------------------------------------------------------------------

namespace {

// Works on tables the caller has locked, so link_child_into_parent can check and insert under one
// hold. The order of the checks decides the error: a missing parent, then a parent that is no
// directory, then a taken name.
FsResult<void> parent_accepts(const NodeTables& tables, BranchId branch, NodeId parent,
                              std::string_view name, bool ignore_case) {
  const Node* directory = tables.get(branch, parent);
  if (directory == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  if (directory->dir() == nullptr)
    return std::unexpected(FsErrorKind::NotADirectory);
  if (casefold::contains_key(directory->dir()->children, name, ignore_case))
    return std::unexpected(FsErrorKind::AlreadyExists);
  return {};
}

}  // namespace

// The lock is released on return, so the answer can be outdated at once. It suits an early
// refusal; link_child_into_parent checks again itself.
FsResult<void> UpperTree::check_parent_accepts(BranchId branch, NodeId parent,
                                               std::string_view name) const {
  return parent_accepts(*tables_.lock(), branch, parent, name, ignore_case());
}

FsResult<void> UpperTree::link_child_into_parent(BranchId branch, NodeId parent,
                                                 std::string_view name, NodeId child,
                                                 NameMatch match, NameOrigin origin) {
  auto tables = tables_.lock();
  const Node* child_node = tables->get(branch, child);
  const bool child_is_dir = child_node != nullptr && child_node->is_dir();
  // With a match other than as_volume only the exact spelling collides, so "A" can be added beside
  // "a" even on a volume that ignores case.
  QV_TRY(parent_accepts(*tables, branch, parent, name,
                        match == NameMatch::as_volume && ignore_case()));
  // Needs no null checks: parent_accepts has just shown, under this same lock, that the parent
  // exists and is a directory.
  Node* directory = tables->get_mut(branch, parent);
  directory->dir()->children.emplace(std::string(name), child);
  // A name of another origin leaves the parent's timestamps as they were.
  if (origin == NameOrigin::made)
    stamp_modified(*directory, current_time_components());
  if (child_is_dir)
    add_link(*directory);
  return {};
}

FsResult<void> UpperTree::add_hard_link(BranchId branch, NodeId parent, std::string_view name,
                                        NodeId node) {
  // The name goes in first, so a refused name leaves the node's link count and change time
  // untouched.
  QV_TRY(link_child_into_parent(branch, parent, name, node));
  auto tables = tables_.lock();
  if (Node* linked = tables->get_mut(branch, node)) {
    add_link(*linked);
    linked->times[kChangeTime] = static_cast<std::int64_t>(current_timestamp());
  }
  return {};
}

// ---- Removing and moving names ---------------------------------------------------------------

UpperTree::NameRemoval UpperTree::take_name_away(BranchId branch, const Resolved& resolved,
                                                 HandleTable& handle_table) {
  // One hold of the handle table and the node tables (in that order) for
  // the whole step: the name is taken away only while it still names the
  // node that was resolved and checked, a directory only while it is still
  // empty, and a concurrent close never sees a deleted handle on a node
  // that still has its link.
  auto handles = handle_table.lock();
  auto tables = tables_.lock();
  const Node* parent = tables->get(branch, *resolved.parent);
  // The stored spelling can differ from the resolved one when case is ignored, and erasing needs
  // the stored one.
  const std::string* key =
      parent != nullptr && parent->dir() != nullptr
          ? casefold::find_key(parent->dir()->children, *resolved.name, ignore_case())
          : nullptr;
  if (key == nullptr || parent->dir()->children.at(*key) != resolved.node)
    return NameRemoval::NameMoved;
  // A copy, because key points into the children map that is changed below.
  const std::string stored = *key;
  const Node* node = tables->get(branch, resolved.node);
  const bool is_dir = node != nullptr && node->is_dir();
  if (is_dir && !node->dir()->children.empty())
    return NameRemoval::NotEmpty;

  // Comes after both refusals, so a removal that does not happen leaves the handles unmarked.
  const bool open = mark_deleted(*handles, branch, resolved.node);
  const Timespec now = current_time_components();
  std::uint32_t remaining = 0;
  if (Node* changed = tables->get_mut(branch, resolved.node)) {
    // An empty directory has a count of 2, which drop_link would only bring to 1, and the node
    // would stay in the table for good.
    if (is_dir)
      changed->nlink = 0;
    else
      drop_link(*changed);
    stamp_changed(*changed, now);
    remaining = changed->nlink;
  }
  // A file with a second hard link goes from 2 to 1 and stays for its other name; one that is
  // still open stays for its handles.
  if (remaining == 0 && !open)
    tables->remove(branch, resolved.node);

  Node* directory = tables->get_mut(branch, *resolved.parent);
  directory->dir()->children.erase(stored);
  stamp_modified(*directory, now);
  if (is_dir)
    drop_link(*directory);
  return NameRemoval::Removed;
}

// A true first field in the result means nothing was changed and the paths must be resolved again.
// The source must have a parent and at least one name, so the root cannot be moved.
FsResult<UpperTree::EntryMove> UpperTree::move_entry(BranchId branch, NodeId root,
                                                     const Resolved& source,
                                                     const Resolved& destination_parent,
                                                     std::string_view destination_name,
                                                     std::optional<NodeId> expected_destination) {
  auto tables = tables_.lock();
  // Both paths must still lead where they led when they were resolved and
  // checked; otherwise the caller resolves them again.
  const auto source_chain = walk_names(*tables, branch, root, source.names);
  // For names a, b the chain is root, a, b: the node is last and its parent second to last. The
  // destination's chain also serves below as the list of its ancestors.
  const auto destination_chain = walk_names(*tables, branch, root, destination_parent.names);
  if (!source_chain || source_chain->back() != source.node ||
      (*source_chain)[source_chain->size() - 2] != *source.parent || !destination_chain ||
      destination_chain->back() != destination_parent.node) {
    return EntryMove{true, std::nullopt};
  }
  const NodeId source_parent = *source.parent;
  const NodeId destination_dir = destination_parent.node;
  const NodeId moved_id = source.node;
  const Node* moved = tables->get(branch, moved_id);
  const bool moved_is_dir = moved != nullptr && moved->is_dir();
  // A directory never moves below itself, however the destination was spelled.
  if (moved_is_dir && std::ranges::find(*destination_chain, moved_id) != destination_chain->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  const Node* source_dir = tables->get(branch, source_parent);
  // The name is certain to be found, because walk_names has just followed it under this lock.
  const std::string source_key =
      *casefold::find_key(source_dir->dir()->children, source.names.back(), ignore_case());
  const Timespec now = current_time_components();

  // Handles a change of case, such as readme to README where case is ignored; further down, the
  // moved node would be found as its own occupant. The old key is erased first, since with an
  // identical spelling the emplace would do nothing and the erase would then lose the entry.
  if (source_parent == destination_dir &&
      casefold::names_equal(source_key, destination_name, ignore_case())) {
    Node* parent = tables->get_mut(branch, source_parent);
    parent->dir()->children.erase(source_key);
    parent->dir()->children.emplace(std::string(destination_name), moved_id);
    stamp_modified(*parent, now);
    return EntryMove{};
  }

  // The destination name must still hold what the checks saw there, and a
  // directory it holds must still be empty.
  const Node* destination_node = tables->get(branch, destination_dir);
  const std::optional<NodeId> occupant =
      find_child(*destination_node->dir(), destination_name, ignore_case());
  // Covers a name that appeared, vanished or changed its node since the checks; two empty values
  // count as equal.
  if (occupant != expected_destination)
    return EntryMove{true, std::nullopt};
  if (occupant) {
    const Node* replaced = tables->get(branch, *occupant);
    if (replaced != nullptr && replaced->dir() != nullptr && !replaced->dir()->children.empty())
      return EntryMove{true, std::nullopt};
  }

  Node* destination = tables->get_mut(branch, destination_dir);
  const std::optional<NodeId> displaced = casefold::insert(
      destination->dir()->children, std::string(destination_name), moved_id, ignore_case());
  stamp_modified(*destination, now);
  Node* source_writable = tables->get_mut(branch, source_parent);
  source_writable->dir()->children.erase(source_key);
  stamp_modified(*source_writable, now);
  // A moved directory takes its ".." link along; within one parent the counts stay as they are.
  if (moved_is_dir && source_parent != destination_dir) {
    drop_link(*source_writable);
    add_link(*tables->get_mut(branch, destination_dir));
  }
  // The replaced directory's ".." link goes too: moving directory /p/x over an empty /q/x leaves
  // q's count unchanged and lowers p's by one. The replaced node itself stays in the table, and
  // its id is returned for dispose_displaced.
  if (displaced) {
    if (Node* replaced = tables->get_mut(branch, *displaced)) {
      drop_link(*replaced);
      stamp_changed(*replaced, now);
      if (replaced->is_dir())
        drop_link(*tables->get_mut(branch, destination_dir));
    }
  }
  if (Node* node = tables->get_mut(branch, moved_id))
    stamp_changed(*node, now);
  return EntryMove{false, displaced};
}

void UpperTree::dispose_displaced(BranchId branch, NodeId displaced, HandleTable& handles) {
  if (handles.mark_deleted(branch, displaced))
    return;  // it lives on for its handles
  auto tables = tables_.lock();
  const Node* node = tables->get(branch, displaced);
  // A directory is removed whatever its count, because move_entry lowered it only from 2 to 1. A
  // file goes only at 0, so one with another hard link survives.
  if (node != nullptr && (node->is_dir() || node->nlink == 0))
    tables->remove(branch, displaced);
}

// The caller holds the lock on tables. The chain starts with root and gains one id per name, so an
// empty list gives root alone. A missing name or a step through something that is no directory
// gives no chain.
std::optional<std::vector<NodeId>> UpperTree::walk_names(
    const NodeTables& tables, BranchId branch, NodeId root,
    const std::vector<std::string>& names) const {
  std::vector<NodeId> chain{root};
  for (const std::string& name : names) {
    const Node* directory = tables.get(branch, chain.back());
    if (directory == nullptr || directory->dir() == nullptr)
      return std::nullopt;
    const std::optional<NodeId> child = find_child(*directory->dir(), name, ignore_case());
    if (!child)
      return std::nullopt;
    chain.push_back(*child);
  }
  return chain;
}

}  // namespace quorvelfs_core::vfs
