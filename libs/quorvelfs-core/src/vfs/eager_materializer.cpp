#include "quorvelfs_core/vfs/eager_materializer.hpp"

#include "log_targets.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"
#include "vfs/read_lower_file.hpp"

namespace quorvelfs_core::vfs {
namespace {

void copy_owner_and_times(Node& node, const Attributes& attributes) {
  node.uid = attributes.uid;
  node.gid = attributes.gid;
  for (std::size_t i = 0; i < node.times.size(); ++i) {
    node.times[i] = static_cast<std::int64_t>(attributes.times[i].seconds);
    node.nsecs[i] = attributes.times[i].nanoseconds;
  }
}

// Walks the lower objects `source` still shows, depth first, with each
// directory on the current path held open: a child is listed, opened and
// read relative to its parent, so no object costs a look-up from the root,
// and at most one descriptor per level is open. `visit(place, path, child,
// directory)` answers the place to carry below a child directory, or none
// to leave it unvisited. A directory gone from the lower layer shows nothing.
template <class Place, class Hidden, class Visit>
FsResult<void> walk_shown(const LowerFs& lower, const Hidden& hidden, Place root,
                          const Visit& visit) {
  struct Level {
    std::unique_ptr<LowerDirectory> directory;
    std::string path;
    std::vector<std::pair<std::string, Place>> below;  // child directories still to visit
  };
  std::vector<Level> levels;
  const auto enter = [&](FsResult<std::unique_ptr<LowerDirectory>> opened, std::string path,
                         const Place& place) -> FsResult<void> {
    if (!opened)
      return opened.error() == FsErrorKind::NotFound ? FsResult<void>()
                                                     : std::unexpected(opened.error());
    Level level{std::move(*opened), std::move(path), {}};
    for (const ListedEntry& child : QV_TRY(level.directory->list())) {
      const std::string child_path = join_path(level.path, child.entry.name);
      if (hidden(child_path))
        continue;
      if (std::optional<Place> below = QV_TRY(visit(place, child_path, child, *level.directory)))
        level.below.emplace_back(child.entry.name, std::move(*below));
    }
    levels.push_back(std::move(level));
    return {};
  };
  QV_TRY(enter(lower.open_directory("/"), "/", root));
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.below.empty()) {
      levels.pop_back();
      continue;
    }
    auto [name, place] = std::move(top.below.back());
    top.below.pop_back();
    std::string path = join_path(top.path, name);
    QV_TRY(enter(top.directory->open_directory(name), std::move(path), place));
  }
  return {};
}

}  // namespace

FsResult<EagerMaterializer::Result> EagerMaterializer::materialize(BranchId branch, NodeId root,
                                                                   const Snapshot& source) {
  Result result;
  if (backstore_) {
    result.reflink = backstore_->supports_native_reflink();
    if (!result.reflink && config_.overlay.reflink_required)
      return std::unexpected(FsErrorKind::Unsupported);
  }
  result.files = QV_TRY(build_nodes(branch, root, source));
  // The in-memory backstore holds nothing and refuses every change: there is
  // no host tree to mirror into.
  if (backstore_ && !backstore_->root_path().empty())
    QV_TRY(mirror_into_backstore(source, result.reflink));
  return result;
}

bool EagerMaterializer::hidden(const Snapshot& source, std::string_view path) const {
  for (std::optional<std::string> at = resolver_.whiteout_key(path); at; at = parent_path(*at)) {
    if (source.whiteouts.contains(*at) || source.opaque_dirs.contains(*at))
      return true;
  }
  return false;
}

FsResult<std::uint64_t> EagerMaterializer::build_nodes(BranchId branch, NodeId root,
                                                       const Snapshot& source) {
  std::uint64_t files = 0;
  const auto visit = [&](NodeId directory, const std::string& child_path, const ListedEntry& child,
                         const LowerDirectory& lower_directory) -> FsResult<std::optional<NodeId>> {
    const DirEntry& entry = child.entry;
    const bool is_dir = entry.is_dir && !entry.is_symlink;
    // A name the snapshot already has in its upper tree stays the upper
    // one; an upper directory still receives the lower entries below it.
    {
      auto tables = tables_.lock();
      const Node* parent = tables->get(branch, directory);
      if (parent != nullptr && parent->dir() != nullptr) {
        if (const std::string* key = casefold::find_key(parent->dir()->children, entry.name,
                                                        resolver_.fold_lower_names())) {
          const NodeId existing = parent->dir()->children.at(*key);
          const Node* node = tables->get(branch, existing);
          const bool existing_is_dir = node != nullptr && node->is_dir();
          return existing_is_dir && is_dir ? std::optional<NodeId>(existing) : std::nullopt;
        }
      }
    }
    NodeId made = 0;
    if (is_dir) {
      made = tree_.create_directory_node(branch);
    } else if (const std::optional<Special>& special = child.attributes.special) {
      made = tree_.create_special_node(branch, special->kind, special->device);
    } else if (entry.is_symlink) {
      const auto target = lower_directory.readlink(entry.name);
      if (!target)
        return std::nullopt;
      made = tree_.create_symlink_node(branch, *target, entry.link_kind.value_or(0));
    } else {
      const std::string bytes =
          QV_TRY(read_lower_file(host_, lower_directory, entry.name, child_path));
      const ContentId content = QV_TRY(storage_.allocate(bytes));
      made = tree_.create_file_node(branch, content);
      auto tables = tables_.lock();
      tables->get_mut(branch, made)->set_stream("", Node::Stream{content, bytes.size(), true});
    }
    {
      // The listing's status serves: the object is not looked at twice.
      auto tables = tables_.lock();
      Node* node = tables->get_mut(branch, made);
      if (!entry.is_symlink)
        node->mode = child.attributes.mode;
      copy_owner_and_times(*node, child.attributes);
    }
    QV_TRY(tree_.link_child_into_parent(branch, directory, entry.name, made,
                                        resolver_.fold_lower_names()
                                            ? UpperTree::NameMatch::as_volume
                                            : UpperTree::NameMatch::exact,
                                        UpperTree::NameOrigin::lower));
    if (is_dir)
      return made;
    ++files;
    return std::nullopt;
  };
  QV_TRY(walk_shown(
      lower_, [&](std::string_view path) { return hidden(source, path); }, root, visit));
  return files;
}

FsResult<void> EagerMaterializer::mirror_into_backstore(const Snapshot& source, bool reflink) {
  const auto visit =
      [&](const std::string& relative, const std::string& lower_child, const ListedEntry& child,
          const LowerDirectory& lower_directory) -> FsResult<std::optional<std::string>> {
    const DirEntry& entry = child.entry;
    std::string relative_child = relative.empty() ? entry.name : relative + "/" + entry.name;
    const std::filesystem::path destination = backstore_->root_path() / relative_child;
    if (entry.is_dir && !entry.is_symlink) {
      QV_TRY(backstore_->create_dir(relative_child));
      return relative_child;
    }
    // Whatever the backstore already mirrors is the branch's own version.
    if (host_.lstat(destination))
      return std::nullopt;
    if (entry.is_symlink) {
      const auto target = lower_directory.readlink(entry.name);
      if (target)
        QV_TRY(backstore_->create_symlink(relative_child, *target));
      return std::nullopt;
    }
    // A FIFO, device or socket has no bytes to mirror, and reading one may
    // never end (a /dev/zero in the lower tree). The branch's node is the
    // special object itself; the mirror leaves it out.
    if (child.attributes.special)
      return std::nullopt;
    if (reflink) {
      if (!config_.overlay.lower_root)
        return std::unexpected(FsErrorKind::InvalidArgument);
      const auto source_file = *config_.overlay.lower_root / lower_child.substr(1);
      if (try_reflink(host_, source_file, destination))
        return std::nullopt;
      QV_DEBUG(log_targets::kBranches, "Reflink failed for \"" + source_file.string() + "\" -> \"" +
                                           destination.string() + "\", falling back to copy");
    }
    const std::string bytes =
        QV_TRY(read_lower_file(host_, lower_directory, entry.name, lower_child));
    QV_TRY(backstore_->write_file(relative_child, bytes));
    QV_TRY(backstore_->set_mode(relative_child, child.attributes.mode));
    return std::nullopt;
  };
  return walk_shown(
      lower_, [&](std::string_view path) { return hidden(source, path); }, std::string(), visit);
}

}  // namespace quorvelfs_core::vfs
