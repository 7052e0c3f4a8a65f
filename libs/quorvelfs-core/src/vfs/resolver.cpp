/*
 * Turns paths into nodes of a branch's own tree and decides how much of the lower layer shows
 * through. A lookup settles the path into names, walks them under one hold of the node tables, and
 * starts over with links expanded when a mirrored path runs through one. Lower-layer questions
 * first pass the branch's whiteouts and opaque directories and the recorded absences, all compared
 * in the key form that whiteout_key builds. The bookkeeping at the end keeps those marks in step
 * as objects are made, moved or removed. Branch questions are asked while the node tables are not
 * locked.
 */
#include "quorvelfs_core/vfs/resolver.hpp"

#include <algorithm>
#include <cerrno>

#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/name_split.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "vfs/find_child.hpp"

namespace quorvelfs_core::vfs {
namespace {

// Applies to each name by itself, in bytes. A name of exactly 255 bytes is accepted.
constexpr std::size_t kMaxNameBytes = 255;
// The limit for following a final link and, counted separately, for expanding links in the middle
// of a path.
constexpr unsigned kMaxSymlinkDepth = 40;

// `path` has to be normalized already, as only the bases are normalized here.
bool under_any(std::string_view path, const std::vector<std::string>& bases) {
  return std::ranges::any_of(bases, [&](const std::string& base) {
    return path_starts_with(path, lexically_normalize_path(base));
  });
}

// The same, telling whether the child was found only under another spelling.
std::optional<std::pair<NodeId, bool>> find_child_noting_fold(const Node::Dir& dir,
                                                              std::string_view name,
                                                              bool ignore_case) {
  const DirChildren::value_type* entry = casefold::find_entry(dir.children, name, ignore_case);
  if (entry == nullptr)
    return std::nullopt;
  // The flag is true when the stored spelling differs from the one asked for: a lookup of "README"
  // that finds "readme" gives true.
  return std::pair(entry->second, entry->first != name);
}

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

// Drops every key at or below `base`. Without including_base, the base "/a" keeps "/a" itself and
// loses "/a/b".
void erase_under(std::set<std::string>& keys, const std::string& base, bool including_base) {
  std::erase_if(keys, [&](const std::string& key) {
    return (including_base || key != base) && path_starts_with(key, base);
  });
}

}  // namespace

// Takes the branch and the user once, so the calls of one operation that share the view work with
// the same answers.
BranchView Resolver::view(const Caller& caller) const {
  return BranchView{caller, processes_.branch_of(caller), processes_.user(caller.pid)};
}

// ---- Resolution ----------------------------------------------------------------------------

FsResult<Resolved> Resolver::resolve(const BranchView& view, std::string_view path) const {
  return resolve(view.branch, path, view.user);
}

// Walks from the branch root to the last name and returns that node with its parent. It does not
// follow a link in last place. NotFound can also mean that the lower layer holds the exact
// spelling while the branch has only a differently cased one.
FsResult<Resolved> Resolver::resolve(BranchId branch, std::string_view path,
                                     const std::optional<User>& user) const {
  const std::optional<NodeId> root = branches_.root(branch);
  if (!root)
    return std::unexpected(FsErrorKind::NotFound);
  // Only a mirroring engine maps the path first; the names below are the
  // path's own otherwise, "." and ".." settled as they are met.
  const bool mirroring = interposer_.mirroring();
  // Declared outside the condition because `effective` and the views in `names` may point into it
  // until the function returns.
  std::string mapped;
  if (mirroring)
    mapped = QV_TRY(interposer_.effective_vfs_path(path));
  const std::string_view effective = mirroring ? std::string_view(mapped) : path;

  std::vector<std::string_view> names;
  PathComponents components(effective);
  while (const std::optional<std::string_view> component = components.next()) {
    if (*component == ".")
      continue;
    // Settled on the text, so "/a/../b" becomes "b" whether or not "a" exists.
    if (*component == "..") {
      if (!names.empty())
        names.pop_back();  // never above the branch root
      continue;
    }
    if (component->size() > kMaxNameBytes)
      return std::unexpected(FsErrorKind::NameTooLong);
    names.push_back(*component);
  }
  // A path such as "/" or "/a/.." ends here, and the loop below may count on at least one name.
  if (names.empty())
    return Resolved{*root, std::nullopt, std::nullopt, {}};

  // Where names are found under another spelling, each gives way to the
  // lower layer's exact one, looked at once the tables are let go (and
  // asked before they are held: branches and tables are never held together).
  const bool lower_may_differ =
      ignore_case() && !fold_lower_names() && lower_ && branches_.falls_back_to_lower(branch);
  // Holds positions in `names`, not copies. It stays empty unless the lower layer could hold
  // another spelling.
  std::vector<std::size_t> folded;
  auto tables = tables_.lock();
  if (enforcing() && !user)
    return std::unexpected(FsErrorKind::AccessDenied);
  // Fetched once for the walk, so each step looks only for a node and not for the branch again.
  const NodeTable* table = tables->branch_table(branch);
  if (table == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  NodeId current = *root;
  for (std::size_t i = 0;; ++i) {
    const Node* directory = NodeTables::get(*table, current);
    if (directory == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    const Node::Dir* dir = directory->dir();
    if (dir == nullptr) {
      // Outside mirroring, a link in the middle of a path is treated like any other node that is
      // not a directory.
      if (!directory->is_link() || !interposer_.mirroring())
        return std::unexpected(FsErrorKind::NotADirectory);
      // A stored link on the way to a host path: expand it and start over.
      tables.unlock();
      // Starts from the caller's path, not from `effective`, because the expansion works on host
      // paths.
      const std::string normalized = lexically_normalize_path(path);
      const std::string expanded = QV_TRY(expand_branch_links(branch, normalized));
      // An unchanged path would meet the same link again and recurse without end.
      if (expanded == normalized)
        return std::unexpected(FsErrorKind::NotADirectory);
      return resolve(branch, expanded, user);
    }
    // Tested before the child is looked up, so a directory the user may not pass gives
    // AccessDenied even for a name that does not exist.
    if (enforcing() && !permissions_.allows(*directory, *user, Access{false, false, true}))
      return std::unexpected(FsErrorKind::AccessDenied);
    const auto child = find_child_noting_fold(*dir, names[i], ignore_case());
    if (!child)
      return std::unexpected(FsErrorKind::NotFound);
    if (child->second && lower_may_differ)
      folded.push_back(i);
    if (i + 1 < names.size()) {
      current = child->first;
      continue;
    }
    Resolved found{child->first, current, std::string(names[i]),
                   std::vector<std::string>(names.begin(), names.end())};
    if (folded.empty())
      return found;
    // The check below reads branch records and calls the lower layer, and neither may happen with
    // the tables held.
    tables.unlock();
    // Suppose the branch has "/d/readme", the lower layer has "/d/README", and the latter is asked
    // for. Position 1 was folded, so the first two names are tested below, found there, and the
    // answer is NotFound. That leaves the exact object to the lower layer.
    for (const std::size_t at : folded) {
      if (lower_has_exactly(branch, names, at + 1))
        return std::unexpected(FsErrorKind::NotFound);
    }
    return found;
  }
}

// A single step from a directory node already known. The walk, the link expansion and the
// comparison with lower spellings do not take place here.
FsResult<Resolved> Resolver::resolve_in(BranchId branch, NodeId directory, std::string_view name,
                                        const std::optional<User>& user) const {
  if (name.size() > kMaxNameBytes)
    return std::unexpected(FsErrorKind::NameTooLong);
  // Only a plain name is accepted. "." and ".." have no child entry to find, and a slash would
  // make it a path.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::unexpected(FsErrorKind::InvalidArgument);
  auto tables = tables_.lock();
  if (enforcing() && !user)
    return std::unexpected(FsErrorKind::AccessDenied);
  const Node* found = tables->get(branch, directory);
  if (found == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  const Node::Dir* dir = found->dir();
  if (dir == nullptr)
    return std::unexpected(FsErrorKind::NotADirectory);
  if (enforcing() && !permissions_.allows(*found, *user, Access{false, false, true}))
    return std::unexpected(FsErrorKind::AccessDenied);
  const auto child = find_child_noting_fold(*dir, name, ignore_case());
  if (!child)
    return std::unexpected(FsErrorKind::NotFound);
  // The list of path names stays empty, since a node id does not tell where the directory lies.
  return Resolved{child->first, directory, std::string(name), {}};
}

// Requires lower_ to be set. The caller above ensures that, because it notes folded positions only
// when a lower layer exists.
bool Resolver::lower_has_exactly(BranchId branch, const std::vector<std::string_view>& names,
                                 std::size_t count) const {
  std::string path;
  // Joins the first `count` names in the caller's spelling: "a", "b", "c" with a count of 2 give
  // "/a/b".
  for (std::size_t i = 0; i < count; ++i)
    path += "/" + std::string(names[i]);
  return lower_visible(branch, path) && lower_->stat(path).has_value();
}

// Each followed link adds one to `depth`, so a chain or a cycle ends with TooManySymlinks on the
// 41st link when counting starts at 0.
FsResult<NodeId> Resolver::resolve_following_symlinks(const BranchView& view, std::string_view path,
                                                      unsigned depth) const {
  if (depth > kMaxSymlinkDepth)
    return std::unexpected(FsErrorKind::TooManySymlinks);
  const Resolved resolved = QV_TRY(resolve(view, path));
  std::optional<std::string> target;
  {
    // The target is copied while the tables are locked, and the block ends before the next
    // resolution locks them again.
    auto tables = tables_.lock();
    const Node* node = tables->get(view.branch, resolved.node);
    if (node != nullptr && node->is_link())
      target = node->link()->target;
  }
  if (!target)
    return resolved.node;
  return resolve_following_symlinks(view, link_target_path(path, *target), depth + 1);
}

// Rewrites a mirrored host path until no link is left before its last name. The last name stays
// even when it is a link, which lets operations on the link itself work.
FsResult<std::string> Resolver::expand_branch_links(BranchId branch, std::string_view path) const {
  // Without links or a lower root there is nothing to rewrite, and the path is returned in the
  // caller's own spelling.
  if (!interposer_.mirroring() || path.empty() || path.front() != '/' ||
      !tree_.symlinks_present() || !config_.overlay.lower_root) {
    return std::string(path);
  }
  const std::string root = lexically_normalize_path(config_.overlay.lower_root->string());
  const std::optional<NodeId> branch_root = branches_.root(branch);
  if (!branch_root)
    return std::string(path);

  std::string current(path);
  for (unsigned count = 0;;) {
    const std::string normalized = lexically_normalize_path(current);
    // Once a target has led outside the lower root, the branch tree has nothing more to say about
    // the path.
    if (!path_starts_with(normalized, root))
      return normalized;
    std::vector<std::string> names;
    for (std::string_view name : split_components(path_below(normalized, root)))
      names.push_back(qv_base::utf8_lossy(name));
    // The first link met before the last name, if any.
    std::optional<std::pair<std::size_t, std::string>> link;
    {
      auto tables = tables_.lock();
      NodeId at = *branch_root;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const Node* node = tables->get(branch, at);
        // Names missing from the tree are kept as they are, so a path about to be created can be
        // expanded too.
        if (node == nullptr || node->dir() == nullptr)
          break;
        const std::optional<NodeId> child = find_child(*node->dir(), names[i], ignore_case());
        if (!child)
          break;
        const Node* child_node = tables->get(branch, *child);
        // The last name is excluded by i + 1 < names.size(): for two names, only index 0 can count
        // as a link to expand.
        if (child_node != nullptr && child_node->is_link() && i + 1 < names.size()) {
          link.emplace(i, child_node->link()->target);
          break;
        }
        at = *child;
      }
    }
    if (!link)
      return normalized;
    // Tested before counting, so 40 replacements succeed. Links that point at each other end here
    // too.
    if (count == kMaxSymlinkDepth)
      return std::unexpected(FsErrorKind::TooManySymlinks);
    ++count;
    // Rebuilds the link's own host path, because a relative target is read from the directory
    // holding the link. For the root "/srv/ws", a link "l" to "d" turns "/srv/ws/l/f" into
    // "/srv/ws/d/f".
    std::string link_path = root;
    for (std::size_t i = 0; i <= link->first; ++i)
      link_path = join_path(link_path, names[i]);
    std::string next = link_target_path(link_path, link->second);
    for (std::size_t i = link->first + 1; i < names.size(); ++i)
      next = join_path(next, names[i]);
    current = lexically_normalize_path(next);
  }
}

// Needs no state of the resolver and does not check that the target exists. Normalizing also
// settles ".." in the target: "/a/b/l" with "../c" gives "/a/c".
std::string Resolver::link_target_path(std::string_view link_path, std::string_view target) {
  std::string text(target);
  // The two Windows namespace prefixes: \??\ and \\?\.
  if (text.size() >= 4 && (text.starts_with("\\??\\") || text.starts_with("\\\\?\\"))) {
    const std::string rest = text.substr(4);
    if (rest.starts_with("/")) {
      text = rest;
    } else if (starts_with_ignoring_ascii_case(rest, "UNC\\")) {
      // Cuts the four characters of "UNC\" and puts the two leading backslashes of a network path
      // back: "UNC\srv\share" becomes "\\srv\share".
      text = "\\\\" + rest.substr(4);
    } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
      text = rest;
    } else {
      text = "\\\\?\\" + rest;
    }
  }
  if (text.starts_with("/"))
    return lexically_normalize_path(text);
  // A link path without a parent serves as its own base.
  const std::string base = parent_path(link_path).value_or(std::string(link_path));
  return lexically_normalize_path(join_path(base, text));
}

FsResult<bool> Resolver::path_exists(const BranchView& view, std::string_view path) const {
  const auto resolved = resolve(view, path);
  if (resolved)
    return true;
  // The lower layer is asked only when the branch reports NotFound. Any other error is passed on,
  // so a refused path is not answered from below.
  if (resolved.error() != FsErrorKind::NotFound)
    return std::unexpected(resolved.error());
  return lower_ && lower_visible(view.branch, path) && lower_->stat(path).has_value();
}

// Finds the lower object that a name means when the engine ignores case but the lower layer does
// not. Asked for "/d/readme" with "README" stored below, it returns "/d/README". Only the last
// name is respelled, the parent is used as given.
std::optional<std::string> Resolver::lower_spelling(BranchId branch, std::string_view path) const {
  if (!ignore_case() || fold_lower_names() || !lower_)
    return std::nullopt;
  const NameSplit split = split_parent_name(path);
  // A path without a parent or a name, such as the root, has no other spelling to offer.
  if (!split.parent || !split.name || !lower_visible(branch, *split.parent))
    return std::nullopt;
  for (const std::string& spelling :
       lower_spellings_.spellings(*lower_, *split.parent, *split.name)) {
    // The caller's own spelling is no alternative and is passed over.
    if (spelling == *split.name)
      continue;
    std::string spelled = join_path(*split.parent, spelling);
    // A whiteout may hide one spelling and leave another, so the first one still visible is taken.
    if (lower_visible(branch, spelled))
      return spelled;
  }
  return std::nullopt;
}

// Searches the branch's tree from the root, which can mean visiting all of it. No result means the
// branch or the node was not found there.
std::optional<std::string> Resolver::path_for_node(BranchId branch, NodeId node) const {
  const std::optional<NodeId> root = branches_.root(branch);
  if (!root)
    return std::nullopt;
  std::vector<std::string> names;
  {
    auto tables = tables_.lock();
    const NodeTable* table = tables->branch_table(branch);
    if (table == nullptr || !find_path_components(*table, *root, node, names))
      return std::nullopt;
  }
  std::string path;
  for (const std::string& name : names)
    path += "/" + name;
  // Without names the node is the root itself. Otherwise each name brought its own slash: "a" and
  // "b" make "/a/b".
  return path.empty() ? std::string("/") : path;
}

// `names` grows on the way down and shrinks on the way back, so after a failed search it is
// unchanged. A node with several names is reported under the first one met.
bool Resolver::find_path_components(const NodeTable& table, NodeId from, NodeId target,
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

// The first matching class wins, which is why the blacklist is tested before everything else, and
// overlay paths before writable carveouts.
PathClass Resolver::classify_path(BranchId branch, std::string_view path) const {
  const std::string normalized = lexically_normalize_path(path);
  const std::optional<Branch> record = branches_.branch(branch);
  // A branch that exists uses its own policy, and an unknown one the configured default.
  const PathPolicyConfig policy = record ? branches_.path_policy(*record) : config_.path_policy;
  if (blacklist_covers(policy, normalized))
    return PathClass::Blacklisted;

  if (interposer_.mirroring()) {
    // A C string ends at the first NUL, so realpath would look at a shorter path than the one
    // being classified. Such a path is judged by its spelling alone.
    if (normalized.find('\0') == std::string::npos) {
      if (const auto resolved = host_->realpath(normalized)) {
        const std::string real = lexically_normalize_path(resolved->string());
        // When the host resolves the path to another place, that place is held against the
        // blacklist as well, so a link cannot turn a listed target into a workspace path.
        if (real != normalized) {
          if (blacklist_covers(policy, real))
            return PathClass::Blacklisted;
          if (under_any(real, policy.workspace_roots))
            return PathClass::Workspace;
        }
      }
    }
    // While mirroring, "src/a.c" counts as workspace, whereas "../a.c" may leave it and has to
    // pass the lists below.
    const bool relative = normalized.front() != '/';
    if (relative && !normalized.starts_with(".."))
      return PathClass::Workspace;
  }
  if (under_any(normalized, policy.workspace_roots))
    return PathClass::Workspace;
  // The lower root stands in for the workspace roots only if none are configured.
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

// ---- The lower layer and whiteouts -------------------------------------------------------

std::string Resolver::whiteout_key(std::string_view path) const {
  // Every stored or tested mark uses this form. While mirroring, a host path and its mapped path
  // share one key. A path that cannot be mapped falls back to its normalized spelling.
  auto effective = interposer_.effective_vfs_path(path);
  std::string key = effective ? std::move(*effective) : lexically_normalize_path(path);
  // A whiteout hides one lower object: one name where the lower layer tells
  // names apart by case.
  if (!fold_lower_names())
    return key;
  return casefold::fold_key(qv_base::utf8_lossy(key), true);
}

void Resolver::record_whiteout(BranchId branch, std::string_view path) {
  std::string key = whiteout_key(path);
  branches_.change(branch, [&](Branch& record) { record.whiteouts.insert(std::move(key)); });
}

// Looks for a mark on this very path. A whiteout on a parent directory does not count here, but it
// does in lower_visible.
bool Resolver::is_whiteout(BranchId branch, std::string_view path) const {
  const std::string key = whiteout_key(path);
  return branches_.read(
      branch, [&](const Branch& record) { return record.whiteouts.contains(key); }, false);
}

void Resolver::clear_whiteout(BranchId branch, std::string_view path) {
  const std::string key = whiteout_key(path);
  branches_.change(branch, [&](Branch& record) { record.whiteouts.erase(key); });
}

// Three things can hide a lower path: a branch that does not fall back, a recorded absence, or a
// mark on the path or an ancestor. The first two are settled before the branch record is read.
bool Resolver::lower_visible(BranchId branch, std::string_view path) const {
  if (!branches_.falls_back_to_lower(branch))
    return false;
  const std::string key = whiteout_key(path);
  if (lower_absences_.covers(key))
    return false;
  return branches_.read(
      branch,
      [&](const Branch& record) {
        if (record.whiteouts.empty() && record.opaque_dirs.empty())
          return true;
        // The path itself and every ancestor up to "/", each the key cut
        // short in place: a copy of every ancestor's path would cost the
        // square of the depth.
        std::string at = key;
        // For "/a/b/c" the tested keys are "/a/b/c", "/a/b", "/a" and "/".
        while (true) {
          if (record.whiteouts.contains(at) || record.opaque_dirs.contains(at))
            return false;
          // A trailing slash would otherwise be taken for the separator, and the cut would only
          // drop the slash. The size test keeps "/" itself intact.
          while (at.size() > 1 && at.back() == '/')
            at.pop_back();
          const std::size_t slash = at.rfind('/');
          // "/" has no parent, and a relative key ends at its first name, which has no slash left
          // to cut at.
          if (at == "/" || slash == std::string::npos)
            return true;
          // A slash at position 0 is kept, so "/a" shortens to "/" and not to an empty string.
          at.resize(slash == 0 ? 1 : slash);
        }
      },
      true);
}

// Remembers that the lower layer has nothing at a new directory's path, which lets lower_visible
// answer later questions without a look at that layer.
void Resolver::note_directory_made(std::string_view path) {
  // While mirroring, a directory made here is made on the host too.
  if (!lower_ || interposer_.mirroring())
    return;
  std::string key = whiteout_key(path);
  if (lower_absences_.covers(key))
    return;
  const auto status = lower_->stat(path);
  // Only NotFound proves the absence. Other errors leave it open, and recording them could hide
  // lower objects that exist.
  if (!status && status.error() == FsErrorKind::NotFound)
    lower_absences_.add(std::move(key));
}

FsResult<Attributes> Resolver::lower_stat(BranchId branch, std::string_view path) const {
  if (!lower_ || !lower_visible(branch, path))
    return std::unexpected(FsErrorKind::NotFound);
  return lower_->stat(path);
}

// Lists a lower directory as the branch sees it. Errors from opening or reading are passed on,
// while a hidden directory gives NotFound.
FsResult<std::vector<ListedEntry>> Resolver::lower_listing(BranchId branch,
                                                           std::string_view directory) const {
  if (!lower_ || !lower_visible(branch, directory))
    return std::unexpected(FsErrorKind::NotFound);
  const std::unique_ptr<LowerDirectory> opened = QV_TRY(lower_->open_directory(directory));
  std::vector<ListedEntry> listed = QV_TRY(opened->list());
  // The directory itself was found visible above, so only marks on the children remain to be
  // tested.
  std::erase_if(listed, [&](const ListedEntry& child) {
    return is_whiteout(branch, join_path(directory, child.entry.name));
  });
  return listed;
}

FsResult<std::vector<DirEntry>> Resolver::lower_entries(BranchId branch,
                                                        std::string_view directory) const {
  std::vector<ListedEntry> listed = QV_TRY(lower_listing(branch, directory));
  std::vector<DirEntry> entries;
  entries.reserve(listed.size());
  for (ListedEntry& child : listed)
    entries.push_back(std::move(child.entry));
  return entries;
}

// 0 covers a lacking lower layer, a failed lookup and an object that is not a link. Whiteouts are
// not considered.
LinkKind Resolver::lower_link_kind(std::string_view path) const {
  if (!lower_)
    return 0;
  const auto object = lower_->lookup(path);
  return object && object->kind == LowerObject::Kind::Link ? object->link_kind : 0;
}

// ---- Branch bookkeeping ----------------------------------------------------------------------

void Resolver::branch_made_object_at(BranchId branch, std::string_view path) {
  const std::string key = whiteout_key(path);
  branches_.change(branch, [&](Branch& record) {
    // Without a whiteout at this path nothing was hidden here before, and the marks stay as they
    // are.
    if (!record.whiteouts.contains(key))
      return;
    // The new directory hides whatever the lower layer has below it.
    erase_under(record.whiteouts, key, true);
    // The opaque mark takes over from the whiteouts just erased. It hides the lower path and
    // everything below it, so single marks further down are no longer needed.
    record.opaque_dirs.insert(key);
  });
}

// Clears the whiteout at the destination. A directory becomes opaque even if there was no
// whiteout, otherwise lower children at the new path would mix with the ones that moved.
void Resolver::branch_moved_object_to(BranchId branch, std::string_view path, bool is_dir) {
  const std::string key = whiteout_key(path);
  branches_.change(branch, [&](Branch& record) {
    record.whiteouts.erase(key);
    if (is_dir) {
      erase_under(record.whiteouts, key, true);
      record.opaque_dirs.insert(key);
    }
  });
}

// Updates the marks after an object was removed or, with a destination, moved away. Opaque marks
// at or below it travel along, and a whiteout stays behind where the lower layer would show
// through.
void Resolver::branch_object_left(BranchId branch, std::string_view path,
                                  std::optional<std::string_view> destination) {
  const bool fallback = branches_.falls_back_to_lower(branch);
  // Asked before the change, because the marks set below would themselves hide the lower object.
  const bool lower_has_it = lower_ && lower_visible(branch, path) && lower_->stat(path).has_value();
  const std::string key = whiteout_key(path);
  const std::optional<std::string> destination_key =
      destination ? std::optional<std::string>(whiteout_key(*destination)) : std::nullopt;
  branches_.change(branch, [&](Branch& record) {
    const bool was_opaque = record.opaque_dirs.contains(key);
    // Collected first and inserted after the erasing, so the set does not grow while erase_if runs
    // over it.
    std::vector<std::string> moved;
    std::erase_if(record.opaque_dirs, [&](const std::string& entry) {
      if (!path_starts_with(entry, key))
        return false;
      moved.push_back(entry);
      return true;
    });
    // Moving "/a" to "/b" turns the marks "/a" and "/a/x" into "/b" and "/b/x". Without a
    // destination they are simply dropped.
    if (destination_key) {
      for (const std::string& entry : moved) {
        const std::string below = path_below(entry, key);
        record.opaque_dirs.insert(below.empty() ? *destination_key
                                                : join_path(*destination_key, below));
      }
    }
    // An opaque directory hides the lower object at its path, so lower_has_it is false there even
    // if one exists. Its mark has just been erased, and without was_opaque that object would
    // reappear. A branch that does not fall back needs no whiteout.
    if (fallback && (lower_has_it || was_opaque))
      record.whiteouts.insert(key);
  });
}

// The keys are inserted as they come, so the caller must have built them in the form of
// whiteout_key. Keys already present change nothing.
void Resolver::mark_opaque(BranchId branch, const std::vector<std::string>& keys) {
  branches_.change(branch,
                   [&](Branch& record) { record.opaque_dirs.insert(keys.begin(), keys.end()); });
}

}  // namespace quorvelfs_core::vfs
