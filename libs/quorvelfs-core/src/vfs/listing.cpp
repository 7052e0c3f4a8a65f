// Directory listings: one-shot listings with attributes and handle-based
// listings computed once per handle.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <unordered_map>

#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/table_view.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr const char* kRawNameAttribute = "user.quorvelfs.rawname";

FsCore::ListingEntry entry_of(const std::string& name, const Node& node) {
  Attributes attributes = attributes_of(node);
  DirEntry entry{name, attributes.size, node.is_dir(), node.is_link(), std::nullopt};
  if (const Node::Link* link = node.link())
    entry.link_kind = link->kind;
  return {std::move(entry), std::move(attributes)};
}

// The bytes a name came with from a host that wrote no UTF-8, where the
// node keeps them.
const std::string* raw_name_of(const Node& node) {
  const auto raw = node.xattrs.find(kRawNameAttribute);
  return raw == node.xattrs.end() ? nullptr : &raw->second;
}

void sort_by_name(std::vector<FsCore::ListingEntry>& entries) {
  std::ranges::stable_sort(entries, {}, [](const auto& entry) { return entry.first.name; });
}

std::vector<DirEntry> without_attributes(std::vector<FsCore::ListingEntry> entries) {
  std::vector<DirEntry> plain;
  plain.reserve(entries.size());
  for (auto& [entry, attributes] : entries)
    plain.push_back(std::move(entry));
  return plain;
}

// The children of an upper directory in byte order of their stored names,
// and the raw names of those that have one (by their place in `entries`),
// read in the same pass when they were asked for.
struct UpperChildren {
  std::vector<FsCore::ListingEntry> entries;
  std::vector<std::pair<std::size_t, std::string>> raw_names;
};

// The children of the upper directory node `directory` alone, as the
// branch had them when the listing began, read from a view of its table
// without the engine's lock (table_view.hpp): a listing of any size holds
// the requests of others back for no longer than copying a table takes. A
// name made or removed meanwhile is not listed, or still is, as a reader
// part-way through a directory may see it either way; a child whose node
// is gone is left out.
UpperChildren upper_children(const FsCore::NodeTablesRef& node_tables, BranchId branch,
                             NodeId directory, FsCore::ListedNames names) {
  UpperChildren listed;
  const TableView view(node_tables, branch);
  const Node* node = view.get(directory);
  if (node == nullptr || node->dir() == nullptr)
    return listed;
  const DirChildren::Map& children = node->dir()->children.entries();
  listed.entries.reserve(children.size());
  for (const auto& [name, id] : children) {
    const Node* child = view.get(id);
    if (child == nullptr)
      continue;
    if (names == FsCore::ListedNames::raw) {
      if (const std::string* raw = raw_name_of(*child))
        listed.raw_names.emplace_back(listed.entries.size(), *raw);
    }
    listed.entries.push_back(entry_of(name, *child));
  }
  return listed;
}

// The children of `directory` alone, each under the name `names` asks for,
// in byte order of their stored names.
std::vector<FsCore::ListingEntry> upper_only(const FsCore::NodeTablesRef& node_tables,
                                             BranchId branch, NodeId directory,
                                             FsCore::ListedNames names) {
  UpperChildren listed = upper_children(node_tables, branch, directory, names);
  for (auto& [index, raw] : listed.raw_names)
    listed.entries[index].first.name = std::move(raw);
  return std::move(listed.entries);
}

}  // namespace

FsResult<std::vector<FsCore::ListingEntry>> FsCore::merged_listing(
    const BranchView& view, std::string_view path, std::optional<NodeId> upper_directory,
    ListedNames names, bool with_backstore, bool lower_errors_fail) {
  // Keyed by the name as the layers tell names apart: an upper name stands
  // for the lower one it was copied from, and a case-sensitive lower layer's
  // "a.h" and "A.h" are two entries.
  const bool fold = resolver_.fold_lower_names();
  std::map<std::string, ListingEntry> merged;
  // The status each lower entry had when it was listed serves: the entry
  // is not looked at a second time.
  auto lower = resolver_.lower_listing(view.branch, path);
  if (!lower && lower_errors_fail)
    return std::unexpected(lower.error());
  if (lower) {
    for (ListedEntry& child : *lower) {
      std::string key = casefold::fold_key(child.entry.name, fold);
      merged.insert_or_assign(std::move(key),
                              ListingEntry{std::move(child.entry), std::move(child.attributes)});
    }
  }
  if (with_backstore) {
    interposer_.merge_backstore_entries(
        path,
        [&](std::string_view name) {
          return resolver_.is_whiteout(view.branch, join_path(path, name));
        },
        [&](std::string_view name) { return casefold::fold_key(name, fold); }, merged);
  }
  // Raw names by stored name: they take the stored name's place once the
  // listing is in order, as the layers merge and sort by the stored names.
  std::unordered_map<std::string, std::string> raw_by_stored;
  if (upper_directory) {
    UpperChildren upper = upper_children(node_tables_, view.branch, *upper_directory, names);
    for (auto& [index, raw] : upper.raw_names)
      raw_by_stored.emplace(upper.entries[index].first.name, std::move(raw));
    for (ListingEntry& entry : upper.entries) {
      std::string key = casefold::fold_key(entry.first.name, fold);
      merged.insert_or_assign(std::move(key), std::move(entry));
    }
  }
  std::vector<ListingEntry> entries;
  entries.reserve(merged.size());
  for (auto& [key, entry] : merged)
    entries.push_back(std::move(entry));
  sort_by_name(entries);
  if (!raw_by_stored.empty()) {
    for (auto& [entry, attributes] : entries) {
      if (const auto raw = raw_by_stored.find(entry.name); raw != raw_by_stored.end())
        entry.name = raw->second;
    }
  }
  return entries;
}

FsResult<std::vector<FsCore::ListingEntry>> FsCore::listing_with_attributes(Caller caller,
                                                                            std::string_view path,
                                                                            ListedNames names) {
  const BranchView view = resolver_.view(caller);
  const auto resolved = resolver_.resolve(view, path);
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound || !lower_ ||
        !resolver_.lower_visible(view.branch, path)) {
      return std::unexpected(FsError(resolved.error()).at(path));
    }
    return naming(path, merged_listing(view, path, std::nullopt, names, !view.named(), true));
  }
  // The children are read after the checks, from a view of their own
  // (upper_children).
  bool upper_alone = false;
  {
    auto tables = node_tables_->lock();
    const Node* node = tables->get(view.branch, resolved->node);
    if (node == nullptr)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    if (node->dir() == nullptr)
      return std::unexpected(FsError(FsErrorKind::NotADirectory).at(path));
    if (permissions_.enforcing() && view.user &&
        !permissions_.allows(*node, *view.user, Access{true, false, true}, "allowed_for_user",
                             path)) {
      return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
    }
    upper_alone = !branches_.falls_back_to_lower(view.branch);
  }
  if (upper_alone)
    return upper_only(node_tables_, view.branch, resolved->node, names);
  return naming(path, merged_listing(view, path, resolved->node, names, !view.named(), false));
}

FsResult<std::vector<FsCore::ListingEntry>> FsCore::readdir_plus(Caller caller,
                                                                 std::string_view path) {
  return listing_with_attributes(caller, path, ListedNames::stored);
}

FsResult<std::vector<FsCore::ListingEntry>> FsCore::readdir_plus_raw(Caller caller,
                                                                     std::string_view path) {
  return listing_with_attributes(caller, path, ListedNames::raw);
}

std::optional<FsResult<std::vector<FsCore::ListingEntry>>> FsCore::readdir_plus_raw_in(
    Caller caller, NodeId directory) {
  const std::optional<BranchView> view = view_of_directory_node(caller, directory);
  if (!view || branches_.falls_back_to_lower(view->branch))
    return std::nullopt;
  {
    auto tables = node_tables_->lock();
    const Node* node = tables->get(view->branch, directory);
    // Removed meanwhile: what its item's path names now decides.
    if (node == nullptr || node->dir() == nullptr)
      return std::nullopt;
    if (permissions_.enforcing() && view->user &&
        !permissions_.allows(*node, *view->user, Access{true, false, true})) {
      return FsResult<std::vector<ListingEntry>>(std::unexpected(FsErrorKind::AccessDenied));
    }
  }
  return upper_only(node_tables_, view->branch, directory, ListedNames::raw);
}

FsResult<HandleId> FsCore::opendir(Caller caller, std::string_view path) {
  const BranchView view = resolver_.view(caller);
  const auto resolved = resolver_.resolve(view, path);
  NodeId node = 0;
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound)
      return std::unexpected(FsError(resolved.error()).at(path));
    const auto lower = resolver_.lower_stat(view.branch, path);
    if (!lower) {
      const OsError* os = lower.error().os_error();
      if (os && os->code == ENOTDIR)
        return std::unexpected(FsError(FsErrorKind::NotADirectory).at(path));
      return std::unexpected(FsError(lower.error()).at(path));
    }
    if (!lower->is_dir && !lower->is_symlink)
      return std::unexpected(FsError(FsErrorKind::NotADirectory).at(path));
  } else {
    node = resolved->node;
    const std::optional<Node> found = tree_.node(view.branch, node);
    if (!found)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    if (found->dir() == nullptr)
      return std::unexpected(FsError(FsErrorKind::NotADirectory).at(path));
    if (permissions_.enforcing() && view.user &&
        !permissions_.allows(*found, *view.user, Access{true, false, false}, "allowed_for_user",
                             path)) {
      return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
    }
  }
  Handle handle;
  handle.id = handles_.next_id();
  handle.pid = view.pid();
  handle.owner = view.share_owner();
  handle.branch = view.branch;
  handle.node = node;
  if (config_.track_events)
    handle.path = std::string(path);
  handle.kind =
      Handle::Directory{DirListing{std::string(path), view.branch, view.pid(), std::nullopt, 0}};
  const HandleId id = handle.id;
  QV_TRY(handles_.insert(std::move(handle)));
  return id;
}

FsResult<std::vector<DirEntry>> FsCore::list_directory(const BranchView& view,
                                                       std::string_view path) {
  const auto resolved = resolver_.resolve(view, path);
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound)
      return std::unexpected(resolved.error());
    return resolver_.lower_entries(view.branch, path);
  }
  // The children are read after the checks, from a view of their own
  // (upper_children).
  bool upper_alone = false;
  {
    auto tables = node_tables_->lock();
    const Node* node = tables->get(view.branch, resolved->node);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    if (node->dir() == nullptr)
      return std::unexpected(FsErrorKind::NotADirectory);
    upper_alone = !branches_.falls_back_to_lower(view.branch);
  }
  if (upper_alone)
    return without_attributes(
        upper_only(node_tables_, view.branch, resolved->node, ListedNames::stored));
  return without_attributes(
      QV_TRY(merged_listing(view, path, resolved->node, ListedNames::stored, false, false)));
}

FsResult<std::optional<DirEntry>> FsCore::readdir(Pid, HandleId handle) {
  const auto pending = QV_TRY(handles_.pending_listing(handle));
  if (!pending)
    return handles_.next_entry(handle, std::nullopt);
  const DirListing& listing = pending->listing;
  const BranchView view{Caller(listing.pid, listing.branch), listing.branch,
                        processes_.user(listing.pid)};
  std::optional<std::string> path;
  if (pending->node == 0) {
    path = listing.path;
  } else if (const auto resolved = resolver_.resolve(view, listing.path);
             resolved && resolved->node == pending->node) {
    path = listing.path;
  } else {
    // The directory moved since it was opened: find it by node.
    path = resolver_.path_for_node(listing.branch, pending->node);
  }
  std::vector<DirEntry> entries;
  if (path)
    entries = QV_TRY(naming(*path, list_directory(view, *path)));
  return handles_.next_entry(handle, std::move(entries));
}

}  // namespace quorvelfs_core::vfs
