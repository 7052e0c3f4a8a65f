#include "quorvelfs_core/vfs/eager_materializer.hpp"

#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"
#include "vfs/read_lower_file.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr const char* kTarget = "quorvelfs::branches";

void copy_owner_and_times(Node& node, const Attributes& attributes) {
  node.uid = attributes.uid;
  node.gid = attributes.gid;
  for (std::size_t i = 0; i < node.times.size(); ++i) {
    node.times[i] = static_cast<std::int64_t>(attributes.times[i].seconds);
    node.nsecs[i] = attributes.times[i].nanoseconds;
  }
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

FsResult<std::vector<DirEntry>> EagerMaterializer::shown_entries(const std::string& directory,
                                                                 const Snapshot& source) const {
  // Names the snapshot removed or hid must not come back from the lower layer.
  const auto hidden = [&](std::string_view path) {
    for (std::optional<std::string> at = resolver_.whiteout_key(path); at; at = parent_path(*at)) {
      if (source.whiteouts.contains(*at) || source.opaque_dirs.contains(*at))
        return true;
    }
    return false;
  };
  auto entries = lower_.readdir(directory);
  if (!entries) {
    if (entries.error() == FsErrorKind::NotFound)
      return std::vector<DirEntry>{};
    return std::unexpected(entries.error());
  }
  std::erase_if(*entries,
                [&](const DirEntry& entry) { return hidden(join_path(directory, entry.name)); });
  return entries;
}

FsResult<std::uint64_t> EagerMaterializer::build_nodes(BranchId branch, NodeId root,
                                                       const Snapshot& source) {
  std::uint64_t files = 0;
  std::vector<std::pair<NodeId, std::string>> stack{{root, "/"}};
  while (!stack.empty()) {
    auto [directory, lower_path] = std::move(stack.back());
    stack.pop_back();
    const std::vector<DirEntry> entries = QV_TRY(shown_entries(lower_path, source));
    for (const DirEntry& entry : entries) {
      const std::string child_path = join_path(lower_path, entry.name);
      // A name the snapshot already has in its upper tree stays the upper
      // one; an upper directory still receives the lower entries below it.
      std::optional<NodeId> existing;
      bool existing_is_dir = false;
      {
        auto tables = tables_.lock();
        const Node* parent = tables->get(branch, directory);
        if (parent != nullptr && parent->dir() != nullptr) {
          if (const std::string* key =
                  casefold::find_key(parent->dir()->children, entry.name, tree_.ignore_case())) {
            existing = parent->dir()->children.at(*key);
            const Node* node = tables->get(branch, *existing);
            existing_is_dir = node != nullptr && node->is_dir();
          }
        }
      }
      if (existing) {
        if (existing_is_dir && entry.is_dir && !entry.is_symlink)
          stack.emplace_back(*existing, child_path);
        continue;
      }
      const auto status = lower_.stat(child_path);
      const bool is_dir = entry.is_dir && !entry.is_symlink;
      NodeId made = 0;
      if (is_dir) {
        made = tree_.create_directory_node(branch);
      } else if (entry.is_symlink) {
        const auto target = lower_.readlink(child_path);
        if (!target)
          continue;
        made = tree_.create_symlink_node(branch, qv_base::utf8_lossy(*target),
                                         resolver_.lower_link_kind(child_path));
      } else {
        const std::string bytes = QV_TRY(read_lower_file(host_, lower_, child_path));
        const ContentId content = QV_TRY(storage_.allocate(bytes));
        made = tree_.create_file_node(branch, content);
        auto tables = tables_.lock();
        tables->get_mut(branch, made)->set_stream("", Node::Stream{content, bytes.size(), true});
      }
      if (status) {
        auto tables = tables_.lock();
        Node* node = tables->get_mut(branch, made);
        if (!entry.is_symlink)
          node->mode = status->mode;
        copy_owner_and_times(*node, *status);
      }
      QV_TRY(tree_.link_child_into_parent(branch, directory, entry.name, made));
      if (is_dir) {
        stack.emplace_back(made, child_path);
      } else {
        ++files;
      }
    }
  }
  return files;
}

FsResult<void> EagerMaterializer::mirror_into_backstore(const Snapshot& source, bool reflink) {
  std::vector<std::pair<std::string, std::string>> mirror{{"/", ""}};
  while (!mirror.empty()) {
    auto [lower_path, relative] = std::move(mirror.back());
    mirror.pop_back();
    const std::vector<DirEntry> entries = QV_TRY(shown_entries(lower_path, source));
    for (const DirEntry& entry : entries) {
      const std::string lower_child = join_path(lower_path, entry.name);
      const std::string relative_child =
          relative.empty() ? entry.name : relative + "/" + entry.name;
      const std::filesystem::path destination = backstore_->root_path() / relative_child;
      if (entry.is_dir && !entry.is_symlink) {
        QV_TRY(backstore_->create_dir(relative_child));
        mirror.emplace_back(lower_child, relative_child);
        continue;
      }
      // Whatever the backstore already mirrors is the branch's own version.
      if (host_.lstat(destination))
        continue;
      if (entry.is_symlink) {
        const auto target = lower_.readlink(lower_child);
        if (!target)
          continue;
        QV_TRY(backstore_->create_symlink(relative_child, *target));
        continue;
      }
      if (reflink) {
        if (!config_.overlay.lower_root)
          return std::unexpected(FsErrorKind::InvalidArgument);
        const auto source_file = *config_.overlay.lower_root / lower_child.substr(1);
        if (try_reflink(host_, source_file, destination))
          continue;
        QV_DEBUG(kTarget, "Reflink failed for \"" + source_file.string() + "\" -> \"" +
                              destination.string() + "\", falling back to copy");
      }
      const std::string bytes = QV_TRY(read_lower_file(host_, lower_, lower_child));
      QV_TRY(backstore_->write_file(relative_child, bytes));
      if (const auto status = lower_.stat(lower_child))
        QV_TRY(backstore_->set_mode(relative_child, status->mode));
    }
  }
  return {};
}

}  // namespace quorvelfs_core::vfs
