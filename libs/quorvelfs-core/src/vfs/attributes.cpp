// Attributes, ownership, times, link targets and extended attributes.

#include <sys/stat.h>

#include <cerrno>

#include "host_errors.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

// Given as a uid or gid, it leaves that id as it is. The ownership log also shows it as the
// caller's id when no user is known.
constexpr std::uint32_t kUnchanged = 0xFFFFFFFFu;
constexpr const char* kMetadataTarget = "quorvelfs::metadata";

// The kinds of host errors when reading a link outside the workspace.
constexpr HostKinds kOutsideLinkKinds = {{ENOENT, FsErrorKind::NotFound},
                                         {EACCES, FsErrorKind::AccessDenied},
                                         {EPERM, FsErrorKind::AccessDenied},
                                         {EINVAL, FsErrorKind::InvalidArgument}};

// The decision on an ownership change while permissions are enforced; the
// rows are tried in order and the first that matches decides.
struct OwnerDecision {
  bool allowed;
  const char* message;  // null: nothing to log
  bool warning;
};

}  // namespace

// Starts from the attributes in the node table and then corrects the size from the host, where the
// bytes may have changed without the table being told. The host is asked with the table lock
// released, so a slow stat holds up no other table user.
FsResult<Attributes> FsCore::node_attributes(const BranchView& view, std::string_view path,
                                             NodeId node) {
  std::optional<ContentId> blob;
  Attributes attributes;
  bool host_backed = false;
  {
    auto tables = node_tables_->lock();
    const Node* found = tables->get(view.branch, node);
    if (found == nullptr)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    attributes = attributes_of(*found);
    // A regular file without any stream has no blob to look up, so its size is sought in the
    // backstore at the end.
    host_backed = found->is_regular_file() && found->file()->streams.empty();
    if (found->is_regular_file()) {
      if (const auto main = found->file()->streams.find(""); main != found->file()->streams.end())
        blob = main->second.blob;
    }
  }
  // A blob kept in a host file may have been written behind the engine.
  if (blob) {
    // A blob for which storage names no host path, or whose file cannot be examined, keeps the
    // size recorded in the table.
    if (const auto content = storage_->get_content_path(*blob)) {
      if (const auto status = host_->stat(*content)) {
        const auto size = static_cast<std::uint64_t>(status->st_size);
        auto tables = node_tables_->lock();
        // The lock was let go for the stat, so the node may be gone, or no longer a file with this
        // stream, and is looked up afresh. With 100 recorded and 250 found on the host, both the
        // table and the answer become 250.
        if (StoredNode* stored = tables->get_mut(view.branch, node);
            stored != nullptr && stored->file() != nullptr &&
            stored->file()->streams.contains("") && stored->file()->streams.at("").size != size) {
          stored->set_stream("", Node::Stream{*blob, size, true});
          attributes.size = size;
        }
      }
    }
  }
  if (!host_backed || view.named() || !interposer_.mirroring())
    return attributes;
  // The bytes of a host-backed node live only in its backstore file, which
  // interposed processes write directly.
  if (const auto host = interposer_.backstore_path_for_workspace_path(path)) {
    // A directory or link found at the host path is not this file's content, so its size is
    // ignored. If the host gives no answer, the table's size stands.
    if (const auto status = interposer_.host_attributes(*host);
        status && !status->is_dir && !status->is_symlink) {
      attributes.size = status->size;
    }
  }
  return attributes;
}

FsResult<Attributes> FsCore::getattr(Caller caller, std::string_view path) {
  return QV_TRY(getattr_found(caller, path)).attributes;
}

// Looks in the branch's nodes first, then in the lower layer, and for an unnamed view last in the
// backstore. Only NotFound moves the search past the first step; another resolve error is returned
// with the path added. The node id is filled in for an upper result alone, so callers must look at
// the source before using it.
FsResult<FsCore::FoundAttributes> FsCore::getattr_found(Caller caller, std::string_view path) {
  using Source = FoundAttributes::Source;
  const BranchView view = resolver_.view(caller);
  const auto resolved = resolver_.resolve(view, path);
  if (resolved) {
    return FoundAttributes{.attributes = QV_TRY(node_attributes(view, path, resolved->node)),
                           .source = Source::upper,
                           .branch = view.branch,
                           .node = resolved->node};
  }
  if (resolved.error() != FsErrorKind::NotFound)
    return std::unexpected(resolved.error().at(path));
  // The branch is asked first whether the lower object may be seen, because a stat of the lower
  // layer knows nothing of the branch. A failed stat is not reported here; the search goes on to
  // the backstore.
  if (lower_ && resolver_.lower_visible(view.branch, path)) {
    if (auto lower = lower_->stat(path))
      return FoundAttributes{
          .attributes = std::move(*lower), .source = Source::lower, .branch = view.branch};
  }
  if (!view.named()) {
    if (auto reconciled = copy_up_.reconcile_backstore_entry(view, path))
      return FoundAttributes{
          .attributes = std::move(*reconciled), .source = Source::backstore, .branch = view.branch};
  }
  return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
}

FsResult<void> FsCore::set_mode(Caller caller, std::string_view path, std::uint32_t mode) {
  const BranchView view = resolver_.view(caller);
  // An object that exists only in the lower layer has no node to change, so it must be copied up
  // before the path is resolved. A named view copies nothing here and gets the resolver's error
  // for such an object.
  if (!view.named())
    QV_TRY(naming(path, copy_up_.ensure(view, path)));
  // A caller in its own branch changes what a link points at; one in a
  // named branch changes the node the path names.
  const NodeId node_id =
      view.named() ? QV_TRY(naming(path, resolver_.resolve(view, path))).node
                   : QV_TRY(naming(path, resolver_.resolve_following_symlinks(view, path)));
  return store_mode(view, node_id, path, mode);
}

// Judges the change on a copy of the node, then finds the node again under the lock to write it.
// The path serves for errors, the event and the mirror; the node id decides what is changed.
FsResult<void> FsCore::store_mode(const BranchView& view, NodeId node_id, std::string_view path,
                                  std::uint32_t mode) {
  const bool mirrors = !view.named() && interposer_.mirroring();
  const std::optional<Node> found = tree_.node(view.branch, node_id);
  if (!found)
    return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
  // The permission check can refuse the change or hand back other bits than those asked for, and
  // its result is what is stored. If it leaves 0600 alone, a mirrored directory is stored as 0711
  // once the search bits are added.
  std::uint32_t stored =
      QV_TRY(naming(path, permissions_.sanitize_mode_change(view.user, *found, mode)));
  // Interposed processes must still reach what is below a directory.
  if (mirrors && found->is_dir())
    stored |= 0111;
  {
    auto tables = node_tables_->lock();
    // The copy checked above was taken before this lock, so the node may have been removed since.
    Node* node = tables->get_mut(view.branch, node_id);
    if (node == nullptr)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    if (permissions_.tracing()) {
      QV_DEBUG("quorvelfs::permissions", "set_mode", {"old_mode", node->mode},
               {"new_mode", stored});
    }
    node->mode = stored;
    stamp_changed(*node, current_time_components());
  }
  // Sent after the table lock is released, so that no event handler runs with the tables locked.
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  if (mirrors)
    interposer_.mirror_mode(path, mode);
  return {};
}

// Checks whether the caller may reach the node and copies a lower object up; store_owner then
// judges the requested ids. A refusal here is AccessDenied, while one in store_owner is
// OperationNotPermitted.
FsResult<void> FsCore::set_owner(Caller caller, std::string_view path, std::uint32_t uid,
                                 std::uint32_t gid) {
  const BranchView view = resolver_.view(caller);
  const std::optional<User>& user = view.user;
  // In a named branch only root gives nodes away.
  if (view.named() && permissions_.enforcing() && (!user || user->uid != 0))
    return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
  const auto resolved = resolved_copying_up(view, path);
  if (!resolved) {
    QV_DEBUG(kMetadataTarget, "set_owner failed to resolve path",
             {"path", qv_base::utf8_lossy(path)}, {"requested_uid", uid}, {"requested_gid", gid},
             {"error", resolved.error().display()});
    return std::unexpected(resolved.error().at(path));
  }
  // The caller needs search permission on the parent directory. A node resolved without a parent
  // skips this check, and with it the demand for a known user.
  if (permissions_.enforcing() && resolved->parent) {
    if (!user)
      return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
    const std::optional<Node> parent = tree_.node_without_entries(view.branch, *resolved->parent);
    if (!parent)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    if (!permissions_.allows(*parent, *user, Access{false, false, true}, "allowed_for_user", path))
      return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
  }
  return store_owner(view, resolved->node, path, uid, gid);
}

// Takes the table lock once for both the decision and the write, so the owner that was judged is
// the owner that gets replaced.
FsResult<void> FsCore::store_owner(const BranchView& view, NodeId node_id, std::string_view path,
                                   std::uint32_t uid, std::uint32_t gid) {
  const std::optional<User>& user = view.user;
  auto tables = node_tables_->lock();
  const Node* current = tables->get(view.branch, node_id);
  if (current == nullptr)
    return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
  // An id can be given without being a change. For a node owned by 1000:1000, a call with uid 1000
  // and gid kUnchanged has uid_given true but changing_uid false, and both new ids stay 1000.
  const bool uid_given = uid != kUnchanged;
  const bool gid_given = gid != kUnchanged;
  const std::uint32_t new_uid = uid_given ? uid : current->uid;
  const std::uint32_t new_gid = gid_given ? gid : current->gid;
  const bool changing_uid = uid_given && uid != current->uid;
  const bool changing_gid = gid_given && gid != current->gid;

  // This stands when permissions are not enforced or no row below matches, as for an owner moving
  // a file to another group it belongs to. The change is then allowed without a log line.
  OwnerDecision decision{true, nullptr, false};
  if (permissions_.enforcing()) {
    const bool owner = user && user->uid == current->uid;
    // This row must come first because the ones after it read the user. set_owner has already
    // turned away an unknown caller when the node has a parent.
    if (!user) {
      decision = {true, "ownership change allowed without registered process identity", false};
    } else if (permissions_.bypasses(*user)) {
      decision = {true, "ownership change allowed via root bypass", false};
    } else if (changing_uid && user->uid != 0) {
      // Naming the uid the node already has is not a change, so it does not fail here and goes on
      // to the next rows.
      decision = {false, "denying uid change: non-root caller", true};
    } else if (gid_given && user->uid != 0 && !owner) {
      // The gid rows ask whether a gid was given, not whether it differs, so a caller who is not
      // the owner is refused even for the group the node already has.
      decision = {false, "denying gid change: caller not file owner", true};
    } else if (gid_given && user->uid != 0 && !has_group(*user, gid)) {
      decision = {false, "denying gid change: caller missing requested group", true};
    } else if (!gid_given && uid_given && user->uid != 0 && !owner) {
      // By now the given uid must equal the node's, since a different one was refused above.
      // Nothing would change hands, so it is allowed but logged as a warning.
      decision = {true, "non-owner ownership change permitted", true};
    }
  }
  if (decision.message != nullptr) {
    const auto level = decision.warning ? qv_trace::Level::warn : qv_trace::Level::debug;
    QV_EVENT(level, kMetadataTarget, decision.message, {"pid", view.pid()},
             {"caller_uid", user ? user->uid : kUnchanged},
             {"caller_gid", user ? user->gid : kUnchanged}, {"requested_uid", uid},
             {"requested_gid", gid}, {"new_uid", new_uid}, {"new_gid", new_gid},
             {"changing_uid", changing_uid}, {"changing_gid", changing_gid},
             {"groups", user ? groups_identity_hash(user->groups) : 0}, {"node_uid", current->uid},
             {"node_gid", current->gid});
  }
  if (!decision.allowed)
    return std::unexpected(FsError(FsErrorKind::OperationNotPermitted).at(path));
  // For a node shared with a snapshot, get_mut can give the branch its own copy, so current is not
  // used after this point.
  Node* node = tables->get_mut(view.branch, node_id);
  // The mode and file capabilities are reworked only when an id really differs, and before the new
  // ids are written, so the helpers see the old owner. A call that repeats the present ids keeps
  // both but still stamps the change time.
  if (changing_uid || changing_gid) {
    node->mode = Permissions::mode_after_owner_change(*node, user);
    Permissions::drop_file_capabilities(*node);
  }
  node->uid = new_uid;
  node->gid = new_gid;
  stamp_changed(*node, current_time_components());
  // Released by hand because the lock would otherwise last to the end of the function and cover
  // the event.
  tables.unlock();
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<void> FsCore::set_times(Caller caller, std::string_view path, const NodeTimes& times) {
  const BranchView view = resolver_.view(caller);
  const Resolved resolved = QV_TRY(naming(path, resolved_copying_up(view, path)));
  return store_times(view, resolved.node, path, times);
}

FsResult<void> FsCore::store_times(const BranchView& view, NodeId node_id, std::string_view path,
                                   const NodeTimes& times) {
  if (permissions_.enforcing()) {
    // Only the owner may set arbitrary times.
    const std::optional<Node> node = tree_.node(view.branch, node_id);
    if (!view.user)
      return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
    // Root and users whose checks are bypassed pass too. A node that has vanished is not refused
    // here, as there is no owner to compare with.
    if (node && view.user->uid != 0 && view.user->uid != node->uid &&
        !permissions_.bypasses(*view.user)) {
      return std::unexpected(FsError(FsErrorKind::OperationNotPermitted).at(path));
    }
  }
  tree_.set_times(view.branch, node_id, times);
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

// Asks less of the caller than set_times does: the right to write is enough, because the caller
// cannot choose the values. A refusal is AccessDenied here, where store_times answers
// OperationNotPermitted to someone who is not the owner.
FsResult<void> FsCore::set_times_to_now(Caller caller, std::string_view path) {
  const BranchView view = resolver_.view(caller);
  const Resolved resolved = QV_TRY(naming(path, resolved_copying_up(view, path)));
  const std::optional<Node> node = tree_.node(view.branch, resolved.node);
  if (permissions_.enforcing()) {
    // Touching a file needs ownership or the right to write it.
    if (!view.user)
      return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
    if (node && view.user->uid != 0 && view.user->uid != node->uid &&
        !permissions_.allows(*node, *view.user, Access{false, true, false})) {
      return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
    }
  }
  // The clock is read once so that the three times come out identical.
  const Timespec now = current_time_components();
  NodeTimes times;
  // set_times takes the whole set, so it starts from the node's present values; a slot the loop
  // does not name keeps its time.
  if (node) {
    times.times = node->times;
    times.nsecs = node->nsecs;
  }
  for (const TimeIndex slot : {kAccessTime, kModifyTime, kChangeTime}) {
    times.times[slot] = static_cast<std::int64_t>(now.seconds);
    times.nsecs[slot] = now.nanoseconds;
  }
  tree_.set_times(view.branch, resolved.node, times);
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

// Answers from the branch's node, from the host for a path outside the workspace, or from the
// lower layer. Something that exists in the branch or the lower layer but is not a link gives
// InvalidArgument, not NotFound.
FsResult<std::string> FsCore::readlink(Caller caller, std::string_view raw_path) {
  const BranchView view = resolver_.view(caller);
  const std::string path = QV_TRY(naming(raw_path, expanded_path(view, raw_path)));
  const auto resolved = resolver_.resolve(view, path);
  if (resolved) {
    const std::optional<Node> node = tree_.node(view.branch, resolved->node);
    if (!node)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    if (!node->is_link())
      return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path));
    // The target is returned as stored; it is neither resolved nor checked for existence.
    return node->link()->target;
  }
  if (resolved.error() == FsErrorKind::PathOutsideWorkspace) {
    // A path outside the workspace is the host's own object; its target
    // comes back as the host keeps it, bytes unchanged.
    return QV_TRY(
        from_host(host_->readlinkat(qv_platform::kCurrentDirectory, path), kOutsideLinkKinds));
  }
  if (resolved.error() != FsErrorKind::NotFound)
    return std::unexpected(resolved.error().at(path));
  // Whatever the reason a lower stat fails, the caller sees NotFound. A successful one is taken to
  // mean that lower_ exists, since it is used below without a test.
  const auto lower = resolver_.lower_stat(view.branch, path);
  if (!lower)
    return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
  if (!lower->is_symlink)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path));
  return naming(path, lower_->readlink(path));
}

// A missing attribute and a missing path both give NotFound. Nothing is copied up for a read, so
// an object that lives only in the lower layer gives NotFound as well.
FsResult<std::string> FsCore::xattr_get(Caller caller, std::string_view path,
                                        std::string_view name) {
  const BranchView view = resolver_.view(caller);
  const Resolved resolved = QV_TRY(naming(path, resolver_.resolve(view, path)));
  auto tables = node_tables_->lock();
  const Node* node = tables->get(view.branch, resolved.node);
  if (node == nullptr)
    return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
  const auto found = node->xattrs.find(std::string(name));
  if (found == node->xattrs.end())
    return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
  return found->second;
}

FsResult<void> FsCore::xattr_set(Caller caller, std::string_view path, std::string_view name,
                                 std::string_view value) {
  const BranchView view = resolver_.view(caller);
  // The lower layer keeps no attributes of the volume's: a lower object
  // gets them on its copy, as it gets any other change.
  const Resolved resolved = QV_TRY(naming(path, resolved_copying_up(view, path)));
  // Extended attributes are part of the file: changing them is writing.
  QV_TRY(naming(path, check_may_write(view, resolved.node)));
  {
    // The room check and the write share one lock, so no other change to the tables can use up the
    // room in between.
    auto tables = node_tables_->lock();
    const Node* current = tables->get(view.branch, resolved.node);
    if (current == nullptr)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    // Only growth needs room. Replacing a 40-byte value by a 100-byte one under an 8-byte name
    // adds 108 and frees 48, so room for 60 is asked. Comparing first also keeps the unsigned
    // subtraction from wrapping when the attribute shrinks.
    const std::uint64_t added = name.size() + value.size();
    std::uint64_t replaced = 0;
    if (const auto old = current->xattrs.find(std::string(name)); old != current->xattrs.end())
      replaced = old->first.size() + old->second.size();
    if (added > replaced)
      QV_TRY(naming(path, check_metadata_room(*tables, added - replaced)));
    // Fetched for change only after the room check, so a refused call does not make the branch
    // copy a shared node.
    StoredNode* node = tables->get_mut(view.branch, resolved.node);
    if (node == nullptr)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    node->xattrs.insert_or_assign(std::string(name), std::string(value));
    // The attributes now take a different amount of space, so the node's charge is renewed before
    // the lock goes; xattr_remove does the same.
    node->recharge();
    // An attribute is part of the object's status: tools that copy or back
    // up what changed since a time find the change by it.
    stamp_changed(*node, current_time_components());
  }
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<void> FsCore::xattr_remove(Caller caller, std::string_view path, std::string_view name) {
  const BranchView view = resolver_.view(caller);
  // A lower-only object has no attributes to lose, so nothing is copied up.
  const Resolved resolved = QV_TRY(naming(path, resolver_.resolve(view, path)));
  // Checked before the name is looked up, so a caller without the right to write gets that error
  // whether or not the attribute exists.
  QV_TRY(naming(path, check_may_write(view, resolved.node)));
  {
    auto tables = node_tables_->lock();
    // Looked at before it is changed: a branch that shares the node with a
    // snapshot takes its own copy only for a name it really loses.
    const Node* seen = tables->get(view.branch, resolved.node);
    if (seen == nullptr || !seen->xattrs.contains(std::string(name)))
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    StoredNode* node = tables->get_mut(view.branch, resolved.node);
    if (node == nullptr)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
    node->xattrs.erase(std::string(name));
    node->recharge();
    stamp_changed(*node, current_time_components());
  }
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

// A node without attributes gives an empty list, while an object that exists only in the lower
// layer gives the resolver's error, because nothing is copied up.
FsResult<std::vector<std::string>> FsCore::xattr_list(Caller caller, std::string_view path) {
  const BranchView view = resolver_.view(caller);
  const Resolved resolved = QV_TRY(naming(path, resolver_.resolve(view, path)));
  auto tables = node_tables_->lock();
  const Node* node = tables->get(view.branch, resolved.node);
  if (node == nullptr)
    return std::unexpected(FsError(FsErrorKind::NotFound).at(path));
  std::vector<std::string> names;
  for (const auto& [name, value] : node->xattrs)
    names.push_back(name);
  return names;
}

}  // namespace quorvelfs_core::vfs
