#pragma once
// Path resolution over a branch's upper tree, the lower layer's visibility
// through whiteouts and opaque directories, and the classification of host
// paths by a branch's path policy.
//
// An operation takes one `BranchView` when it starts: its caller, the
// branch it runs in and the caller's identity, each looked up once.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/node_tables.hpp"
#include "quorvelfs_core/vfs/branch_store.hpp"
#include "quorvelfs_core/vfs/caller.hpp"
#include "quorvelfs_core/vfs/exact_child.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"
#include "quorvelfs_core/vfs/handle_shares.hpp"
#include "quorvelfs_core/vfs/host_interposer.hpp"
#include "quorvelfs_core/vfs/lower_absences.hpp"
#include "quorvelfs_core/vfs/lower_spellings.hpp"
#include "quorvelfs_core/vfs/path_classify.hpp"
#include "quorvelfs_core/vfs/permissions.hpp"
#include "quorvelfs_core/vfs/process_registry.hpp"
#include "quorvelfs_core/vfs/resolved.hpp"
#include "quorvelfs_core/vfs/upper_tree.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::vfs {

// One operation's caller, its branch and its identity.
struct BranchView {
  Caller caller;
  BranchId branch;
  std::optional<User> user;

  [[nodiscard]] Pid pid() const { return caller.pid; }
  // Whose share of open handles the caller's opens count against.
  [[nodiscard]] ShareOwner share_owner() const {
    return user ? ShareOwner(user->uid) : std::nullopt;
  }
  // Whether the caller named the branch (the in-branch form of an operation).
  [[nodiscard]] bool named() const { return caller.names_branch(); }
};

class Resolver {
 public:
  Resolver(const FsConfig& config, const ProcessRegistry& processes, const Permissions& permissions,
           BranchStore& branches, Guarded<NodeTables>& tables, const UpperTree& tree,
           const HostInterposer& interposer, const std::shared_ptr<LowerFs>& lower,
           std::shared_ptr<qv_platform::HostCalls> host)
      : config_(config),
        processes_(processes),
        permissions_(permissions),
        branches_(branches),
        tables_(tables),
        tree_(tree),
        interposer_(interposer),
        lower_(lower),
        host_(std::move(host)) {}

  [[nodiscard]] BranchView view(const Caller& caller) const;
  [[nodiscard]] bool ignore_case() const { return tree_.ignore_case(); }
  // Whether names that came from the lower layer compare without regard to
  // case: only where the volume does and the lower layer does too. A lower
  // layer that keeps "a.h" and "A.h" apart shows both, each under its own
  // name: listings, whiteouts and copied-up names then match exactly.
  [[nodiscard]] bool fold_lower_names() const {
    return ignore_case() && !(lower_ && lower_->names_are_case_sensitive());
  }
  [[nodiscard]] bool enforcing() const { return config_.security.enforce_posix_permissions; }

  // ---- Resolution ------------------------------------------------------------------------

  // The node a path names in the view's branch, walked as its user: each
  // directory on the way needs search permission while permissions are
  // enforced (an unregistered caller is then refused). A path may be of any
  // length, but names over 255 bytes are NameTooLong; ".." never
  // climbs above the root; a stored link on the way of a host path is
  // expanded. A name found only under another capitalisation is NotFound
  // where the lower layer, case-sensitive, has that exact name to show: an
  // exact match wins over a folded one, whichever layer holds it.
  FsResult<Resolved> resolve(const BranchView& view, std::string_view path) const;
  FsResult<Resolved> resolve(BranchId branch, std::string_view path,
                             const std::optional<User>& user) const;
  // The children named `names` of the upper directory node `directory` of
  // `branch`, walked as `user`, all under one hold of the node tables: a
  // listing's children are then looked up a batch at a time, not each by a
  // walk of its whole path. A name is left unsettled (nothing) where a walk
  // of its path could end otherwise than at the exact child: no child of
  // that exact name, a name "." or "..", or one a walk would refuse; so are
  // all names where the directory is not one the user may search, and
  // while paths are mapped (mirroring). Its path's own walk (resolve) then
  // settles it.
  [[nodiscard]] std::vector<std::optional<ExactChild>> exact_children(
      BranchId branch, NodeId directory, std::span<const std::string_view> names,
      const std::optional<User>& user) const;
  // The child `name` of the upper directory node `directory` of `branch`,
  // walked as `user`: the last step of a walk that reached `directory`,
  // with search permission needed on it alone. `names` is left empty, as
  // no path was walked. NotFound where `directory` is not a node of the
  // branch; `name` is one name, neither "." nor "..", and no lower layer is
  // consulted: the caller makes sure none shows through.
  FsResult<Resolved> resolve_in(BranchId branch, NodeId directory, std::string_view name,
                                const std::optional<User>& user) const;
  // The node a path names after following its final links (at most 40).
  FsResult<NodeId> resolve_following_symlinks(const BranchView& view, std::string_view path,
                                              unsigned depth = 0) const;
  // A host path with the branch's stored links before its last name
  // expanded (only while mirroring and once a link exists).
  FsResult<std::string> expand_branch_links(BranchId branch, std::string_view path) const;
  // Where a link at `link_path` points: Windows namespace prefixes
  // rewritten, joined to the link's directory, normalised.
  static std::string link_target_path(std::string_view link_path, std::string_view target);
  // Whether an upper node or a visible lower object has the path.
  FsResult<bool> path_exists(const BranchView& view, std::string_view path) const;
  // Where the volume compares names without regard to case and the lower
  // layer does not: the path of the visible lower object whose name equals
  // the last name of `path` under another capitalisation (the first such
  // name in byte order). Nothing where there is none, and in every other
  // volume.
  [[nodiscard]] std::optional<std::string> lower_spelling(BranchId branch,
                                                          std::string_view path) const;
  // The path of a node in a branch, by walking its tree; none when no name
  // reaches it.
  [[nodiscard]] std::optional<std::string> path_for_node(BranchId branch, NodeId node) const;
  static bool find_path_components(const NodeTable& table, NodeId from, NodeId target,
                                   std::vector<std::string>& names);
  [[nodiscard]] PathClass classify_path(BranchId branch, std::string_view path) const;

  // ---- The lower layer and whiteouts ---------------------------------------------------------

  [[nodiscard]] std::string whiteout_key(std::string_view path) const;
  void record_whiteout(BranchId branch, std::string_view path);
  [[nodiscard]] bool is_whiteout(BranchId branch, std::string_view path) const;
  void clear_whiteout(BranchId branch, std::string_view path);
  // Whether the lower layer shows through at the path: the branch falls
  // back to it, neither the path nor an ancestor is whited out or an opaque
  // directory, and no ancestor is a directory made where the lower layer
  // has nothing.
  [[nodiscard]] bool lower_visible(BranchId branch, std::string_view path) const;
  // A directory was made at `path`: where the lower layer has nothing
  // there, nothing below it is looked for there again.
  void note_directory_made(std::string_view path);
  // The lower layer was replaced; what the old one lacked or held says
  // nothing.
  void forget_lower_absences() {
    lower_absences_.clear();
    lower_spellings_.clear();
  }
  // The lower object's status, NotFound where there is no lower layer or
  // the branch hides the path from it.
  FsResult<Attributes> lower_stat(BranchId branch, std::string_view path) const;
  // The lower entries of a directory the branch shows, each with the status
  // the listing read, whiteouts left out.
  FsResult<std::vector<ListedEntry>> lower_listing(BranchId branch,
                                                   std::string_view directory) const;
  // The same entries without their status.
  FsResult<std::vector<DirEntry>> lower_entries(BranchId branch, std::string_view directory) const;
  [[nodiscard]] LinkKind lower_link_kind(std::string_view path) const;
  [[nodiscard]] const std::shared_ptr<LowerFs>& lower() const { return lower_; }

  // ---- Branch bookkeeping of whiteouts and opaque directories ----------------------------

  // A directory made where a whiteout was: it hides the lower layer below it.
  void branch_made_object_at(BranchId branch, std::string_view path);
  // The destination of a rename: no longer whited out; a directory there
  // becomes opaque.
  void branch_moved_object_to(BranchId branch, std::string_view path, bool is_dir);
  // An object left the path (removed, or renamed to `destination`): opaque
  // marks below it move along, and a whiteout hides what the lower layer
  // still has there.
  void branch_object_left(BranchId branch, std::string_view path,
                          std::optional<std::string_view> destination);
  // Directories (by whiteout key) whose lower contents the branch no longer shows.
  void mark_opaque(BranchId branch, const std::vector<std::string>& keys);

 private:
  // Whether the lower layer shows the path `names[0..count)` under exactly
  // that spelling in the branch.
  [[nodiscard]] bool lower_has_exactly(BranchId branch, const std::vector<std::string_view>& names,
                                       std::size_t count) const;

  const FsConfig& config_;
  const ProcessRegistry& processes_;
  const Permissions& permissions_;
  BranchStore& branches_;
  Guarded<NodeTables>& tables_;
  const UpperTree& tree_;
  const HostInterposer& interposer_;
  const std::shared_ptr<LowerFs>& lower_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  LowerAbsences lower_absences_;
  LowerSpellings lower_spellings_;
};

}  // namespace quorvelfs_core::vfs
