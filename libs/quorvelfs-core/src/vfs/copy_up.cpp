// Copy-up from the lower layer, host-backed nodes and un-sharing blobs
// before writes.

#include "quorvelfs_core/vfs/copy_up.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/name_split.hpp"
#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"
#include "vfs/read_lower_file.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr const char* kCopyUpTraceTarget = "quorvelfs::copy_up";

// The lower layer's identity of an object, kept where it names the object
// itself: always for a directory, else only when its companion value says
// the object has no other names.
std::optional<std::uint64_t> copy_up_identity(const LowerFs& lower, std::string_view path,
                                              bool is_dir) {
  const auto identity = lower.identity(path);
  if (!identity || !*identity || ((*identity)->companion >= 2 && !is_dir))
    return std::nullopt;
  return (*identity)->value;
}

NodeTimes times_of(const Attributes& attributes) {
  NodeTimes times;
  for (std::size_t i = 0; i < times.times.size(); ++i) {
    times.times[i] = static_cast<std::int64_t>(attributes.times[i].seconds);
    times.nsecs[i] = attributes.times[i].nanoseconds;
  }
  return times;
}

// A node of the host object's kind and owner, with no content of its own.
Node host_backed_node(NodeId id, std::string_view path, const Attributes& attributes,
                      std::optional<std::uint64_t> host_identity) {
  Node node;
  node.id = id;
  node.stable_ino = lower_origin(path, attributes.lower_inode);
  node.host_identity = host_identity;
  if (attributes.is_dir)
    node.kind = Node::Dir{};
  else
    node.kind = Node::File{};
  const NodeTimes times = times_of(attributes);
  node.times = times.times;
  node.nsecs = times.nsecs;
  node.mode = attributes.mode & 07777;
  node.uid = attributes.uid;
  node.gid = attributes.gid;
  node.nlink = attributes.is_dir ? 2 : 1;
  return node;
}

// The last name of a host path, when it is a normal name.
std::optional<std::string> host_name(std::string_view host_path) {
  const std::vector<std::string_view> components = split_components(host_path);
  if (components.empty() || components.back() == "." || components.back() == "..")
    return std::nullopt;
  return qv_base::utf8_lossy(components.back());
}

}  // namespace

FsResult<void> CopyUp::from_lower(const BranchView& view, std::string_view path) {
  const std::shared_ptr<LowerFs>& lower_fs = resolver_.lower();
  if (!lower_fs)
    return std::unexpected(FsErrorKind::NotFound);
  return from_lower(view, path, QV_TRY(lower_fs->stat(path)));
}

FsResult<void> CopyUp::from_lower(const BranchView& view, std::string_view path,
                                  const Attributes& lower) {
  const std::shared_ptr<LowerFs>& lower_fs = resolver_.lower();
  if (!lower_fs)
    return std::unexpected(FsErrorKind::NotFound);
  const NameSplit split = split_parent_name(path);
  if (!split.parent)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path));
  if (!split.name)
    return std::unexpected(FsError(FsErrorKind::InvalidName).at(path));
  // The ancestors the branch lacks, innermost first. Each is copied into
  // the copy made just before it, so a chain of them costs one walk of its
  // path per level the branch lacks, none per level it then gains.
  std::vector<std::string> missing;
  std::optional<NodeId> parent;
  for (std::string at(*split.parent);;) {
    if (const auto found = resolver_.resolve(view, at)) {
      parent = found->node;
      break;
    }
    const NameSplit up = split_parent_name(at);
    if (at == "/" || !up.parent)
      break;
    missing.push_back(at);
    at = *up.parent;
  }
  if (!parent)
    parent = QV_TRY(resolver_.resolve(view, "/")).node;
  for (auto ancestor = missing.rbegin(); ancestor != missing.rend(); ++ancestor) {
    const Attributes status = QV_TRY(lower_fs->stat(*ancestor));
    parent = QV_TRY(copy_into(view, *ancestor, status, *parent));
  }
  // Walked once more as the caller, so a directory it may not search
  // refuses the copy below it as it would any other name.
  if (!missing.empty())
    parent = QV_TRY(resolver_.resolve(view, *split.parent)).node;
  QV_TRY(copy_into(view, path, lower, *parent));
  return {};
}

FsResult<NodeId> CopyUp::copy_into(const BranchView& view, std::string_view path,
                                   const Attributes& lower, NodeId parent) {
  const std::shared_ptr<LowerFs>& lower_fs = resolver_.lower();
  const std::optional<std::string> name = split_parent_name(path).name;
  if (!name)
    return std::unexpected(FsError(FsErrorKind::InvalidName).at(path));
  // The copy keeps its lower owner, so copying an object up never grants a
  // right: a read copies up too, and whoever checks the modes (the engine,
  // or the kernel in front of the volume) must find the owner it had.
  const std::uint32_t uid = lower.uid;
  const std::uint32_t gid = lower.gid;
  const std::optional<std::uint64_t> host_identity =
      copy_up_identity(*lower_fs, path, lower.is_dir);
  NodeTimes times = times_of(lower);

  std::optional<NodeId> made;
  std::optional<std::uint32_t> mode;
  std::optional<std::uint64_t> size;
  if (lower.is_symlink) {
    if (const auto object = lower_fs->lookup(path);
        object && object->kind == LowerObject::Kind::Link) {
      made = tree_.create_symlink_node(view.branch, object->target, object->link_kind);
      if (const auto metadata = lower_fs->metadata(path); metadata && *metadata) {
        if (const auto converted = file_times_of(**metadata))
          times = *converted;
      }
    }
  } else if (lower.is_dir) {
    made = tree_.create_directory_node(view.branch);
    mode = lower.mode & 07777;
  } else if (lower.special) {
    // A FIFO, device or socket is copied as what it is; it has no bytes.
    made = tree_.create_special_node(view.branch, lower.special->kind, lower.special->device);
    mode = lower.mode & 07777;
  }
  if (!made) {
    // A regular file (or a link that vanished meanwhile): share storage with
    // the host file where the backend can, else copy the bytes.
    std::optional<ContentId> content;
    if (auto cloned = storage_->allocate_from_reflink(lower_fs->host_path(path))) {
      QV_TRACE(kCopyUpTraceTarget, "copy_up_from_lower: reflink fast path");
      content = *cloned;
      size = lower.size;
    } else {
      QV_TRACE(kCopyUpTraceTarget, "copy_up_from_lower: byte-copy slow path");
      const std::string bytes = QV_TRY(read_lower_file(*host_, *lower_fs, path));
      content = QV_TRY(storage_->allocate(bytes));
      size = bytes.size();
    }
    made = tree_.create_file_node(view.branch, *content);
    mode = lower.mode & 07777;
  }
  {
    auto tables = tables_.lock();
    if (Node* node = tables->get_mut(view.branch, *made)) {
      node->uid = uid;
      node->gid = gid;
      node->times = times.times;
      node->nsecs = times.nsecs;
      node->stable_ino = lower_origin(path, lower.lower_inode);
      node->host_identity = host_identity;
      if (mode)
        node->mode = *mode;
      if (size && node->file() && node->file()->streams.contains(""))
        node->file()->streams.at("").size = *size;
    }
  }
  // A lower name stands beside its other spellings where the lower layer
  // keeps them apart.
  QV_TRY(tree_.link_child_into_parent(
      view.branch, parent, *name, *made,
      resolver_.fold_lower_names() ? UpperTree::NameMatch::as_volume : UpperTree::NameMatch::exact,
      UpperTree::NameOrigin::lower));
  resolver_.clear_whiteout(view.branch, path);
  adopt_readers_in_place(view.branch, path, *made);
  return *made;
}

void CopyUp::adopt_readers_in_place(BranchId branch, std::string_view path, NodeId copy) {
  // From here on the copy is the file: a handle that read the lower file in
  // place reads the copy, and so what other handles write to it.
  const std::string key = resolver_.whiteout_key(path);
  handles_.adopt_node(branch, copy, [&](std::string_view handle_path) {
    return resolver_.whiteout_key(handle_path) == key;
  });
}

FsResult<void> CopyUp::for_reading(const BranchView& view, std::string_view path,
                                   const Attributes& lower) {
  // What from_lower will copy: the path and its ancestors missing from the
  // branch, outermost first.
  std::vector<std::string> copied;
  for (std::optional<std::string> at = std::string(path);
       at && *at != "/" && !resolver_.resolve(view, *at); at = split_parent_name(*at).parent) {
    copied.insert(copied.begin(), *at);
  }
  QV_TRY(from_lower(view, path, lower));
  for (const std::string& copy : copied) {
    const auto where = resolver_.resolve(view, copy);
    if (!where)
      continue;
    if (const std::optional<Node> made = tree_.node(view.branch, where->node))
      read_copies_.remember(view.branch, *where, *made);
  }
  return {};
}

void CopyUp::drop_read_copies() {
  read_copies_.drop_unchanged(tree_, handles_);
}

FsResult<void> CopyUp::ensure(const BranchView& view, std::string_view path) {
  if (!config_.overlay.enabled)
    return {};
  const auto resolved = resolver_.resolve(view, path);
  if (resolved)
    return {};
  return copy_up_after_miss(view, path, resolved.error());
}

FsResult<Resolved> CopyUp::ensure_resolved(const BranchView& view, std::string_view path) {
  auto resolved = resolver_.resolve(view, path);
  if (resolved || !config_.overlay.enabled)
    return resolved;
  QV_TRY(copy_up_after_miss(view, path, resolved.error()));
  return resolver_.resolve(view, path);
}

FsResult<void> CopyUp::copy_up_after_miss(const BranchView& view, std::string_view path,
                                          const FsError& missed) {
  if (missed == FsErrorKind::AccessDenied || missed == FsErrorKind::OperationNotPermitted)
    return std::unexpected(missed);
  const std::shared_ptr<LowerFs>& lower = resolver_.lower();
  if (lower && resolver_.lower_visible(view.branch, path) && lower->stat(path))
    return from_lower(view, path);
  return {};
}

FsResult<void> CopyUp::lower_object(const BranchView& view, std::string_view path) {
  const auto resolved = resolver_.resolve(view, path);
  const std::shared_ptr<LowerFs>& lower = resolver_.lower();
  if (resolved || resolved.error() != FsErrorKind::NotFound || !lower ||
      !resolver_.lower_visible(view.branch, path) || !lower->stat(path)) {
    return {};
  }
  // The copy takes over the handles opened on the lower object (from_lower,
  // register_lower_node).
  return for_move(view, path);
}

FsResult<void> CopyUp::for_move(const BranchView& view, std::string_view path) {
  const Attributes lower = QV_TRY(resolver_.lower_stat(view.branch, path));
  // A link, FIFO, device or socket becomes an engine node: none has bytes to
  // place in the backstore, and opening one to copy could wait for good.
  if (!interposer_.mirroring() || lower.is_symlink || lower.special ||
      !interposer_.has_backstore_tree())
    return from_lower(view, path);
  // Interposed: the object becomes a real host object in the backstore tree,
  // which interposed processes use directly, and the branch gets a node
  // that refers to it.
  const std::string mapped = QV_TRY(interposer_.effective_vfs_path(path));
  if (lower.is_dir) {
    QV_TRY(interposer_.copy_up_directory_chain(mapped));
  } else {
    if (!config_.overlay.lower_root)
      return std::unexpected(FsErrorKind::InvalidArgument);
    const std::optional<std::filesystem::path> upper = interposer_.backstore_host_path(mapped);
    if (!upper)
      return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path));
    QV_TRY(interposer_.copy_up_directory_chain(parent_path(mapped).value_or("/")));
    QV_TRY(interposer_.copy_lower_file_for_move(resolver_.lower()->host_path(mapped), *upper));
  }
  QV_TRY(register_lower_node(view, path, mapped, lower));
  return {};
}

FsResult<void> CopyUp::materialize_lower_tree(const BranchView& view, std::string_view directory) {
  std::vector<std::string> work{std::string(directory)};
  std::vector<std::string> finished;
  while (!work.empty()) {
    const std::string path = std::move(work.back());
    work.pop_back();
    auto entries = resolver_.lower_entries(view.branch, path);
    if (!entries) {
      const OsError* os = entries.error().os_error();
      if (entries.error() != FsErrorKind::NotFound && !(os && os->code == ENOTDIR))
        return std::unexpected(entries.error());
      entries = std::vector<DirEntry>{};
    }
    for (const DirEntry& entry : *entries) {
      const std::string child = join_path(path, entry.name);
      const auto resolved = resolver_.resolve(view, child);
      if (resolved) {
        if (const auto node = tree_.node(view.branch, resolved->node); node && node->is_dir())
          work.push_back(child);
      } else if (resolved.error() == FsErrorKind::NotFound) {
        QV_TRY(for_move(view, child));
        if (entry.is_dir && !entry.is_symlink)
          work.push_back(child);
      } else {
        return std::unexpected(resolved.error());
      }
    }
    finished.push_back(resolver_.whiteout_key(path));
  }
  resolver_.mark_opaque(view.branch, finished);
  return {};
}

// ---- Host-backed nodes ---------------------------------------------------------------------

FsResult<NodeId> CopyUp::register_host_node(const BranchView& view, std::string_view path,
                                            std::string_view host_path,
                                            const Attributes& attributes,
                                            std::optional<std::uint64_t> host_identity) {
  const NameSplit split = split_parent_name(path);
  const std::optional<std::string> host_parent = split_parent_name(host_path).parent;

  // Parents first: from the lower layer where it shows them, else from the
  // backstore tree where an interposed process made them.
  if (split.parent && host_parent && *host_parent != "." && *host_parent != "/" &&
      !resolver_.resolve(view, *split.parent)) {
    const std::shared_ptr<LowerFs>& lower = resolver_.lower();
    if (lower && resolver_.lower_visible(view.branch, *host_parent)) {
      if (const auto status = lower->stat(*host_parent); status && status->is_dir)
        QV_TRY(register_lower_node(view, *split.parent, *host_parent, *status));
    }
    if (!resolver_.resolve(view, *split.parent)) {
      if (const auto directory = interposer_.backstore_host_path(*host_parent)) {
        if (const auto status = interposer_.host_attributes(*directory); status && status->is_dir)
          QV_TRY(register_host_node(view, *split.parent, *host_parent, *status, std::nullopt));
      }
    }
  }

  const NodeId parent = QV_TRY(resolver_.resolve(view, split.parent ? *split.parent : path)).node;
  const std::optional<std::string> name = host_name(host_path);
  if (!name)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(host_path));

  // The check of the name and the new entry in one hold: a name already
  // standing for an object of this kind is kept, and a node is stored only
  // when its parent is still there to name it. A host name is matched as
  // the host matches it: on a case-sensitive host "a.h" and "A.h" are two
  // objects, each copied up under its own name beside the other.
  const bool fold = resolver_.fold_lower_names();
  auto tables = tables_.lock();
  const Node* directory = tables->get(view.branch, parent);
  if (directory == nullptr || directory->dir() == nullptr)
    return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
  const auto& children = directory->dir()->children;
  if (const std::string* key = casefold::find_key(children, *name, fold)) {
    const NodeId existing = children.at(*key);
    const Node* found = tables->get(view.branch, existing);
    if ((found == nullptr && !attributes.is_dir) ||
        (found != nullptr && found->is_dir() == attributes.is_dir)) {
      return existing;
    }
  }
  const NodeId id = tree_.allocate_node_id();
  tables->insert(view.branch, id, host_backed_node(id, path, attributes, host_identity));
  casefold::insert(tables->get_mut(view.branch, parent)->dir()->children, *name, id, fold);
  return id;
}

FsResult<NodeId> CopyUp::register_lower_node(const BranchView& view, std::string_view path,
                                             std::string_view volume_path,
                                             const Attributes& lower) {
  const std::shared_ptr<LowerFs>& lower_fs = resolver_.lower();
  const std::optional<std::uint64_t> host_identity =
      lower_fs ? copy_up_identity(*lower_fs, volume_path, lower.is_dir) : std::nullopt;
  const NodeId registered =
      QV_TRY(register_host_node(view, path, volume_path, lower, host_identity));
  adopt_readers_in_place(view.branch, path, registered);
  return registered;
}

std::optional<Attributes> CopyUp::reconcile_backstore_entry(const BranchView& view,
                                                            std::string_view path) {
  if (!interposer_.mirroring() || resolver_.is_whiteout(view.branch, path))
    return std::nullopt;
  const auto mapped = interposer_.effective_vfs_path(path);
  if (!mapped)
    return std::nullopt;
  const auto host = interposer_.backstore_host_path(*mapped);
  if (!host)
    return std::nullopt;
  const std::optional<Attributes> attributes = interposer_.host_attributes(*host);
  if (attributes && !attributes->is_dir && !attributes->is_symlink) {
    // The file becomes part of the branch on first sight; should that fail,
    // the caller still learns what is there.
    static_cast<void>(register_host_node(view, path, *mapped, *attributes, std::nullopt));
  }
  return attributes;
}

// ---- Blobs of one's own ----------------------------------------------------------------------

FsResult<void> CopyUp::eager_upperize_for_write(BranchId branch, NodeId node_id) {
  std::vector<std::pair<std::string, ContentId>> shared;
  {
    auto tables = tables_.lock();
    Node* node = tables->get_mut(branch, node_id);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    const Node::File* file = node->file();
    if (file == nullptr)
      return {};
    for (const auto& [name, stream] : file->streams) {
      if (!stream.is_private)
        shared.emplace_back(name, stream.blob);
    }
  }
  for (const auto& [name, blob] : shared) {
    const ContentId clone = QV_TRY(storage_->clone_cow(blob));
    auto tables = tables_.lock();
    StoredNode* node = tables->get_mut(branch, node_id);
    const Node::File* file = node == nullptr ? nullptr : node->file();
    const auto stream = file == nullptr ? std::nullopt : std::optional(file->streams.find(name));
    if (stream && *stream != file->streams.end() && (*stream)->second.blob == blob) {
      node->set_stream(name, Node::Stream{clone, (*stream)->second.size, true});
    } else {
      static_cast<void>(storage_->release(clone));
    }
  }
  return {};
}

}  // namespace quorvelfs_core::vfs
