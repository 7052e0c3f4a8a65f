// Path resolution over a branch's upper tree, lower-layer visibility,
// whiteouts and path classification.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {
namespace {

// Compared with the path as the caller spelled it, before any host prefix is taken off. Exactly
// 1024 bytes pass, while 1025 give NameTooLong.
constexpr std::size_t kMaxPathBytes = 1024;
// Counted in bytes, not characters, so a name in a multi-byte encoding reaches the limit with
// fewer characters.
constexpr std::size_t kMaxNameBytes = 255;
// Shared by the two link followers. Both let 40 links through and fail on the 41st, one by testing
// depth > 40 on entry, the other by testing count == 40 before it counts another link.
constexpr unsigned kMaxSymlinkDepth = 40;

// The bases are normalized here on each call, but `path` is not, so the caller must pass it
// normalized. An empty list covers nothing.
bool under_any(std::string_view path, const std::vector<std::string>& bases) {
  return std::ranges::any_of(bases, [&](const std::string& base) {
    return path_starts_with(path, lexically_normalize_path(base));
  });
}

// The child of `dir` called `name`: the exact name first, then the first
// case-insensitive match in the children's order.
std::optional<NodeId> find_child(const Node::Dir& dir, std::string_view name, bool ignore_case) {
  // The returned key belongs to dir.children itself, so the at() below looks up a spelling that is
  // present even when `name` differs from it in case.
  const std::string* key = casefold::find_key(dir.children, name, ignore_case);
  if (key == nullptr)
    return std::nullopt;
  return dir.children.at(*key);
}

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale.
// "unc\srv" matches the prefix "UNC\".
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i]))
      return false;
  }
  return true;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// An active ServesVfsPathsScope switches host path handling off even when interposition is
// enabled, so the same path text can resolve differently inside and outside such a scope.
bool FsCore::host_paths_apply() const {
  return config_.interpose.enabled && !ServesVfsPathsScope::active();
}

// Turns a host path into the branch's own by cutting off the lower root. With the root at
// "/srv/ws", "/srv/ws/a/b" becomes "/a/b" and "/srv/ws" becomes "/". Relative paths, and every
// path while host paths do not apply, are only normalized.
FsResult<std::string> FsCore::effective_vfs_path(std::string_view path) const {
  std::string normalized = lexically_normalize_path(path);
  if (path.empty() || path.front() != '/' || !host_paths_apply() || !config_.overlay.lower_root) {
    return normalized;
  }
  const std::string root = lexically_normalize_path(config_.overlay.lower_root->string());
  // An absolute host path outside the lower root has no counterpart in the branch, so it is an
  // error instead of being looked up under its own names.
  if (!path_starts_with(normalized, root)) {
    return std::unexpected(FsErrorKind::PathOutsideWorkspace);
  }
  return "/" + path_below(normalized, root);
}

// Settles the path into a list of names first, then walks them down from the branch root under one
// lock. A link as the last name is returned as the node itself. Only links met earlier are
// expanded, and only while host paths apply.
FsResult<Resolved> FsCore::resolve_path_impl(BranchId branch, std::string_view path,
                                             const std::optional<User>& user) {
  if (path.size() > kMaxPathBytes)
    return std::unexpected(FsErrorKind::NameTooLong);
  const std::optional<NodeId> root = branch_root(branch);
  if (!root)
    return std::unexpected(FsErrorKind::NotFound);
  const std::string effective = QV_TRY(effective_vfs_path(path));

  std::vector<std::string_view> names;
  for (std::string_view component : split_components(effective)) {
    if (component == ".")
      continue;
    // Purely textual: "a/../../b" leaves just "b", and "a" is never looked up.
    if (component == "..") {
      if (!names.empty())
        names.pop_back();  // never above the branch root
      continue;
    }
    if (component.size() > kMaxNameBytes)
      return std::unexpected(FsErrorKind::NameTooLong);
    names.push_back(component);
  }
  // The root has no parent and no name, so both stay empty. The walk below relies on this return,
  // because it reads names[0] without a check.
  if (names.empty())
    return Resolved{*root, std::nullopt, std::nullopt, {}};

  // Held for the whole walk because the Node pointers refer into the tables. It must be released
  // before the link expansion, which takes the same lock itself.
  auto tables = node_tables_->lock();
  // The later uses of *user depend on this test: past it, a user is present whenever permissions
  // are enforced.
  if (enforcing() && !user)
    return std::unexpected(FsErrorKind::AccessDenied);
  NodeId current = *root;
  // Needs no end condition, as the step for the last name returns either the child or an error.
  for (std::size_t i = 0;; ++i) {
    const Node* directory = tables->get(branch, current);
    if (directory == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    const Node::Dir* dir = directory->dir();
    // Reached by the root or by a name with more names after it, since the last name returns
    // before its own node is examined.
    if (dir == nullptr) {
      if (!directory->is_link() || !host_paths_apply()) {
        return std::unexpected(FsErrorKind::NotADirectory);
      }
      // A stored link on the way to a host path: expand it and start over.
      tables.unlock();
      const std::string normalized = lexically_normalize_path(path);
      const auto [expanded, count] = QV_TRY(expand_branch_links_counted(branch, normalized));
      // Expansion that changes nothing would lead back to the same node, and the recursion would
      // not end.
      if (expanded == normalized)
        return std::unexpected(FsErrorKind::NotADirectory);
      return resolve_path_impl(branch, expanded, user);
    }
    // Asked of every directory passed, the root included, before its children are searched. A user
    // who may not pass therefore gets AccessDenied whether or not the name exists.
    if (enforcing() && !bypasses(*user)) {
      const bool exec = class_grants(*directory, *user)[2];
      // Recorded before the refusal below, so denied passages are logged as well as granted ones.
      log_permission_event("allowed_for_user", std::nullopt, *directory, *user, false, false, true,
                           true, true, exec, exec);
      if (!exec)
        return std::unexpected(FsErrorKind::AccessDenied);
    }
    const std::optional<NodeId> child = find_child(*dir, names[i], ignore_case());
    if (!child)
      return std::unexpected(FsErrorKind::NotFound);
    if (i + 1 == names.size()) {
      // The name and the path carry the caller's spelling. With case ignored, asking for "README"
      // may find a child stored as "readme" and still report "README".
      return Resolved{*child, current, std::string(names[i]),
                      std::vector<std::string>(names.begin(), names.end())};
    }
    current = *child;
  }
}

FsResult<Resolved> FsCore::resolve_path(Pid pid, std::string_view path) {
  return resolve_path_impl(branch_for_process(pid), path, user_for_process(pid));
}

// Resolves the path, and while the result is a link, resolves its target in turn. Callers start
// with depth 0 to get the full number of links.
FsResult<NodeId> FsCore::resolve_following_symlinks(Pid pid, std::string_view path,
                                                    unsigned depth) {
  if (depth > kMaxSymlinkDepth)
    return std::unexpected(FsErrorKind::TooManySymlinks);
  const BranchId branch = branch_for_process(pid);
  const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, user_for_process(pid)));
  std::optional<std::string> target;
  {
    // The target is copied out inside this block so that the lock is gone before the recursive
    // call locks again.
    auto tables = node_tables_->lock();
    const Node* node = tables->get(branch, resolved.node);
    if (node != nullptr && node->is_link())
      target = node->link()->target;
  }
  if (!target)
    return resolved.node;
  // The target is read relative to the link's directory: a link at "/a/l" with target "b"
  // continues at "/a/b".
  return resolve_following_symlinks(pid, link_target_path(path, *target), depth + 1);
}

// Replaces links in the middle of a host path by their targets, one per round, and returns the
// path with the number replaced. The last name is never expanded, so a caller can still act on a
// link itself.
FsResult<std::pair<std::string, unsigned>> FsCore::expand_branch_links_counted(
    BranchId branch, std::string_view path) {
  // With nothing to expand, the path comes back exactly as given, not normalized, with a count of
  // 0.
  if (!host_paths_apply() || path.empty() || path.front() != '/' || !symlinks_present_ ||
      !config_.overlay.lower_root) {
    return std::pair{std::string(path), 0u};
  }
  const std::string root = lexically_normalize_path(config_.overlay.lower_root->string());
  const std::optional<NodeId> branch_root_id = branch_root(branch);
  if (!branch_root_id)
    return std::pair{std::string(path), 0u};

  std::string current(path);
  // With the root "/srv/ws" and a link "l" to "d", "/srv/ws/l/f" gives the link at index 0, the
  // next path "/srv/ws/d/f" and count 1. The second round finds no link and returns.
  for (unsigned count = 0;;) {
    const std::string normalized = lexically_normalize_path(current);
    // A target may lead out of the lower root. The branch has no nodes for such a path, so it is
    // returned as it is.
    if (!path_starts_with(normalized, root))
      return std::pair{normalized, count};
    std::vector<std::string> names;
    for (std::string_view name : split_components(path_below(normalized, root))) {
      names.push_back(qv_base::utf8_lossy(name));
    }
    // The first link met before the last name, if any.
    std::optional<std::pair<std::size_t, std::string>> link;
    {
      auto tables = node_tables_->lock();
      NodeId at = *branch_root_id;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const Node* node = tables->get(branch, at);
        // A missing or non-directory node ends the search without an error, so a path whose tail
        // does not exist yet can still be expanded.
        if (node == nullptr || node->dir() == nullptr)
          break;
        const std::optional<NodeId> child = find_child(*node->dir(), names[i], ignore_case());
        if (!child)
          break;
        const Node* child_node = tables->get(branch, *child);
        if (child_node != nullptr && child_node->is_link() && i + 1 < names.size()) {
          link.emplace(i, child_node->link()->target);
          break;
        }
        at = *child;
      }
    }
    if (!link)
      return std::pair{normalized, count};
    // This also ends a cycle of links, which would otherwise yield a new path forever.
    if (count == kMaxSymlinkDepth)
      return std::unexpected(FsErrorKind::TooManySymlinks);
    ++count;
    std::string link_path = root;
    for (std::size_t i = 0; i <= link->first; ++i)
      link_path = join_path(link_path, names[i]);
    // The target replaces the link, and the names behind it are put back on in their old order.
    std::string next = link_target_path(link_path, link->second);
    for (std::size_t i = link->first + 1; i < names.size(); ++i)
      next = join_path(next, names[i]);
    current = lexically_normalize_path(next);
  }
}

// Works on text alone and looks up no node. Absolute targets replace the whole path, others are
// joined to the directory holding the link.
std::string FsCore::link_target_path(std::string_view link_path, std::string_view target) {
  std::string text(target);
  // The two Windows namespace prefixes: \??\ and \\?\.
  if (text.size() >= 4 && (text.starts_with("\\??\\") || text.starts_with("\\\\?\\"))) {
    const std::string rest = text.substr(4);
    if (rest.starts_with("/")) {
      text = rest;
    } else if (starts_with_ignoring_ascii_case(rest, "UNC\\")) {
      text = "\\\\" + rest.substr(4);
    } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
      text = rest;
    } else {
      text = "\\\\?\\" + rest;
    }
  }
  if (text.starts_with("/"))
    return lexically_normalize_path(text);
  const std::string base = parent_path(link_path).value_or(std::string(link_path));
  return lexically_normalize_path(join_path(base, text));
}

// The order of the tests decides when several lists cover a path: the blacklist first, then the
// workspace, overlay paths and writable carveouts.
PathClass FsCore::classify_path(BranchId branch, std::string_view path) {
  const std::string normalized = lexically_normalize_path(path);
  const std::optional<Branch> record = branch_clone(branch);
  const PathPolicyConfig policy = record ? branch_path_policy(*record) : config_.path_policy;
  if (blacklist_covers(policy, normalized))
    return PathClass::Blacklisted;

  if (host_paths_apply()) {
    // The realpath call works on C strings, which end at the first NUL, so a path with one inside
    // is given an EINVAL result without asking the host. A failed lookup is no error here: the
    // path is then judged by its spelling.
    const auto resolved =
        normalized.find('\0') == std::string::npos
            ? host_->realpath(normalized)
            : qv_platform::HostResult<std::filesystem::path>(std::unexpected(
                  qv_platform::HostError{qv_platform::HostCall::Realpath, normalized, EINVAL}));
    if (resolved) {
      const std::string real = lexically_normalize_path(resolved->string());
      // A host link can make a path point elsewhere, so the blacklist is tested again on the real
      // path before the workspace roots are.
      if (real != normalized) {
        if (blacklist_covers(policy, real))
          return PathClass::Blacklisted;
        if (under_any(real, policy.workspace_roots))
          return PathClass::Workspace;
      }
    }
    const bool relative = normalized.front() != '/';
    if (relative && !normalized.starts_with(".."))
      return PathClass::Workspace;
  }
  if (under_any(normalized, policy.workspace_roots))
    return PathClass::Workspace;
  // The lower root counts as workspace only when no workspace roots are configured.
  if (policy.workspace_roots.empty() && config_.overlay.lower_root &&
      path_starts_with(normalized,
                       lexically_normalize_path(config_.overlay.lower_root->string()))) {
    return PathClass::Workspace;
  }
  if (under_any(normalized, policy.overlay_paths))
    return PathClass::OverlayPath;
  if (under_any(normalized, policy.writable_carveouts))
    return PathClass::WritableCarveout;
  return PathClass::Outside;
}

// ---- Whiteouts and lower visibility --------------------------------------------

std::string FsCore::whiteout_key(std::string_view path) const {
  // Builds the one form under which whiteouts are stored and looked up. Record, test and clear
  // must all go through it, or they would miss each other's entries. A path that cannot be mapped
  // is keyed by its normalized spelling.
  auto effective = effective_vfs_path(path);
  std::string key = effective ? std::move(*effective) : lexically_normalize_path(path);
  if (!ignore_case())
    return key;
  return casefold::fold_key(qv_base::utf8_lossy(key), true);
}

void FsCore::record_whiteout(Pid pid, std::string_view path) {
  const BranchId branch = branch_for_process(pid);
  std::string key = whiteout_key(path);
  auto branches = branches_->lock();
  // For an unknown branch nothing is recorded.
  if (const auto found = branches->find(branch); found != branches->end()) {
    found->second.whiteouts.insert(std::move(key));
  }
}

// Tests this path alone. Whiteouts on its ancestors are the concern of lower_visible_in_branch.
bool FsCore::is_whiteout_in_branch(BranchId branch, std::string_view path) {
  const std::string key = whiteout_key(path);
  auto branches = branches_->lock();
  const auto found = branches->find(branch);
  return found != branches->end() && found->second.whiteouts.contains(key);
}

void FsCore::clear_whiteout_in_branch(BranchId branch, std::string_view path) {
  const std::string key = whiteout_key(path);
  auto branches = branches_->lock();
  if (const auto found = branches->find(branch); found != branches->end()) {
    found->second.whiteouts.erase(key);
  }
}

bool FsCore::should_fallback_to_lower_for_branch(BranchId branch) {
  if (!config_.overlay.enabled)
    return false;
  auto branches = branches_->lock();
  const auto found = branches->find(branch);
  // An unknown branch counts as not sealed and falls back to the lower layer.
  return found == branches->end() || !found->second.sealed_from_lower;
}

bool FsCore::lower_visible_in_branch(BranchId branch, std::string_view path) {
  if (!should_fallback_to_lower_for_branch(branch))
    return false;
  const std::string key = whiteout_key(path);
  auto branches = branches_->lock();
  const auto found = branches->find(branch);
  if (found == branches->end())
    return true;
  const Branch& record = found->second;
  if (record.whiteouts.empty() && record.opaque_dirs.empty())
    return true;
  // The path itself and every ancestor up to "/".
  for (std::optional<std::string> at = key; at; at = parent_path(*at)) {
    // A mark on "/a" hides "/a/b/c", found on the third step after "/a/b/c" and "/a/b". An opaque
    // directory hides the lower object at its own path too, not just the ones below.
    if (record.whiteouts.contains(*at) || record.opaque_dirs.contains(*at))
      return false;
  }
  return true;
}

FsResult<Attributes> FsCore::lower_stat_in_branch(BranchId branch, std::string_view path) {
  if (!lower_ || !lower_visible_in_branch(branch, path)) {
    return std::unexpected(FsErrorKind::NotFound);
  }
  return lower_->stat(path);
}

bool FsCore::lower_layer_provides(Pid pid, std::string_view path) {
  return lower_ && lower_visible_in_branch(branch_for_process(pid), path) &&
         lower_->stat(path).has_value();
}

FsResult<std::vector<DirEntry>> FsCore::lower_entries_in_branch(BranchId branch,
                                                                std::string_view directory) {
  if (!lower_ || !lower_visible_in_branch(branch, directory)) {
    return std::unexpected(FsErrorKind::NotFound);
  }
  std::vector<DirEntry> entries = QV_TRY(lower_->readdir(directory));
  // Only the entry's own whiteout needs testing, because the directory and its ancestors were
  // found visible above.
  std::erase_if(entries, [&](const DirEntry& entry) {
    return is_whiteout_in_branch(branch, join_path(directory, entry.name));
  });
  return entries;
}

LinkKind FsCore::lower_link_kind(std::string_view path) const {
  if (!lower_)
    return 0;
  const auto object = lower_->lookup(path);
  return object && object->kind == LowerObject::Kind::Link ? object->link_kind : 0;
}

// The branch's tree answers first, and only NotFound passes the question to the lower layer. Other
// errors, such as AccessDenied, go back to the caller.
FsResult<bool> FsCore::path_exists(Pid pid, std::string_view path) {
  const auto resolved = resolve_path(pid, path);
  if (resolved)
    return true;
  if (resolved.error() != FsErrorKind::NotFound)
    return std::unexpected(resolved.error());
  return lower_layer_provides(pid, path);
}

// ---- Paths of nodes -------------------------------------------------------------

std::optional<std::string> FsCore::path_for_node(Pid pid, NodeId node) {
  const std::optional<NodeId> root = branch_root(branch_for_process(pid));
  if (!root)
    return std::nullopt;
  std::vector<std::string> names;
  {
    // Nodes are searched for from the root down, so the cost grows with the size of the tree.
    auto tables = node_tables_->lock();
    const NodeTable* table = tables->branch_table(branch_for_process(pid));
    if (table == nullptr || !find_path_components(*table, *root, node, names)) {
      return std::nullopt;
    }
  }
  std::string path = "/";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      path += '/';
    path += names[i];
  }
  return path;
}

// The caller holds the table lock and passes the tables in. The chain starts with the root, so it
// has one more entry than `names`. No permissions are tested, and a link in the middle gives no
// result.
std::optional<std::vector<NodeId>> FsCore::walk_names(const NodeTables& tables, BranchId branch,
                                                      NodeId root,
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

// Depth-first search that uses `names` as its stack. On success it holds the names from `from` to
// `target`, on failure it is as it was before the call. For a node reachable under several names,
// the first in the children's order wins.
bool FsCore::find_path_components(const NodeTable& table, NodeId from, NodeId target,
                                  std::vector<std::string>& names) {
  if (from == target)
    return true;
  const auto* node = table.find(from);
  if (node == nullptr || (*node)->dir() == nullptr)
    return false;
  for (const auto& [name, child] : (*node)->dir()->children) {
    names.push_back(name);
    if (find_path_components(table, child, target, names))
      return true;
    names.pop_back();
  }
  return false;
}

}  // namespace quorvelfs_core::vfs
