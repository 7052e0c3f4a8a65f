// The rules a rename's destination must pass: the POSIX ones, the
// case-only respelling, and the Windows-style ones with their read-only
// attribute.

#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr std::uint32_t kReadOnlyAttribute = 0x1;

// A directory, or a link that stands for one (kinds 1 and 2).
bool directory_like(const Node& node) {
  return node.is_dir() || (node.is_link() && (node.link()->kind == 1 || node.link()->kind == 2));
}

}  // namespace

// The POSIX rules for a destination that has no upper node. A missing lower object passes, a file
// may not replace a directory, and a directory may replace only an empty directory.
FsResult<void> FsCore::check_rename_onto_lower_object(BranchId branch, bool source_is_dir,
                                                      std::string_view to) {
  const auto lower = resolver_.lower_stat(branch, to);
  if (!lower)
    return {};
  if (lower->is_dir) {
    // A link reported as a directory counts as a link: a file may replace it, but a directory may
    // not.
    if (!source_is_dir) {
      if (lower->is_symlink)
        return {};
      return std::unexpected(FsErrorKind::IsADirectory);
    }
    if (lower->is_symlink)
      return std::unexpected(FsErrorKind::NotADirectory);
    if (QV_TRY(directory_has_entries(branch, to, nullptr)))
      return std::unexpected(FsErrorKind::DirectoryNotEmpty);
    return {};
  }
  if (source_is_dir)
    return std::unexpected(FsErrorKind::NotADirectory);
  return {};
}

// Gives metadata only for objects whose attributes still come from the lower layer. An object with
// its own upper node yields nothing, and neither does a path that cannot be expanded or mapped.
std::optional<ObjectMetadata> FsCore::object_metadata(const BranchView& view,
                                                      std::string_view path) {
  std::string volume_path(path);
  if (!view.named()) {
    // A caller in its own branch may name a host path: only a workspace
    // path has metadata here, found at its volume path.
    const auto expanded = resolver_.expand_branch_links(view.branch, path);
    if (!expanded)
      return std::nullopt;
    if (interposer_.mirroring() &&
        resolver_.classify_path(view.branch, *expanded) != PathClass::Workspace) {
      return std::nullopt;
    }
    const auto mapped = interposer_.effective_vfs_path(*expanded);
    if (!mapped)
      return std::nullopt;
    volume_path = *mapped;
  }
  const auto resolved = resolver_.resolve(view, volume_path);
  // Any resolve error other than NotFound leaves this false, so the lower layer is not asked.
  const bool lower_only = !resolved && resolved.error() == FsErrorKind::NotFound && lower_ &&
                          resolver_.lower_visible(view.branch, volume_path);
  // The root is the exception: it resolves in the branch, yet its metadata is read from the lower
  // layer.
  if (!lower_only && !(resolved && volume_path == "/" && lower_))
    return std::nullopt;
  const auto metadata = lower_->metadata(volume_path);
  // A failed read counts as no metadata, so the read-only rule does not refuse because of it.
  return metadata ? *metadata : std::nullopt;
}

// The kReplace test comes before any test of kinds, so without that flag an existing destination
// gives AlreadyExists whatever it is. The upper destination is judged first, and the lower layer
// is asked only when there is none.
FsResult<void> FsCore::check_windows_rename_target(const BranchView& view, std::string_view path,
                                                   bool source_is_dir,
                                                   const std::optional<Node>& destination,
                                                   std::uint32_t flags) {
  const bool replace = (flags & RenameFlags::kReplace) != 0;
  const bool posix_semantics = (flags & RenameFlags::kPosixSemantics) != 0;
  // Looks up the metadata only when the caller has not asked to ignore the attribute.
  const auto read_only_rule = [&]() -> FsResult<void> {
    if ((flags & RenameFlags::kIgnoreReadOnly) != 0)
      return {};
    const std::optional<ObjectMetadata> metadata = object_metadata(view, path);
    if (metadata && (metadata->file_attributes & kReadOnlyAttribute) != 0)
      return std::unexpected(FsErrorKind::AccessDenied);
    return {};
  };
  const auto emptiness_rule = [&](const DirChildren* children) -> FsResult<void> {
    if (QV_TRY(directory_has_entries(view.branch, path, children)))
      return std::unexpected(FsErrorKind::DirectoryNotEmpty);
    return {};
  };
  if (destination) {
    if (!directory_like(*destination)) {
      if (!replace)
        return std::unexpected(FsErrorKind::AlreadyExists);
      // Without POSIX semantics a directory may replace a file, subject to the read-only rule.
      if (posix_semantics && source_is_dir)
        return std::unexpected(FsErrorKind::NotADirectory);
      return read_only_rule();
    }
    if (!replace)
      return std::unexpected(FsErrorKind::AlreadyExists);
    // Replacing a directory takes a directory source and POSIX semantics. With kReplace alone the
    // answer is AccessDenied; with both flags and a file as source it is IsADirectory.
    if (!source_is_dir || !posix_semantics) {
      return std::unexpected(posix_semantics ? FsErrorKind::IsADirectory
                                             : FsErrorKind::AccessDenied);
    }
    // A link that stands for a directory has no children of its own, so nullptr is passed for it.
    return emptiness_rule(destination->dir() ? &destination->dir()->children : nullptr);
  }
  const auto lower = resolver_.lower_stat(view.branch, path);
  if (!lower)
    return {};
  if (!replace)
    return std::unexpected(FsErrorKind::AlreadyExists);
  // From here on the lower object gets the same answers as an upper one, except that its is_dir
  // flag alone decides whether it counts as a directory.
  if (!posix_semantics) {
    if (lower->is_dir)
      return std::unexpected(FsErrorKind::AccessDenied);
    return read_only_rule();
  }
  if (!source_is_dir) {
    if (lower->is_dir)
      return std::unexpected(FsErrorKind::IsADirectory);
    return read_only_rule();
  }
  if (!lower->is_dir)
    return std::unexpected(FsErrorKind::NotADirectory);
  // The object exists only below, so there are no upper children to add.
  return emptiness_rule(nullptr);
}

// Picks one rule set from the flags. It returns bare error kinds, and rename adds the destination
// path to them.
FsResult<void> FsCore::check_rename_destination(const BranchView& view, std::string_view to,
                                                bool source_is_dir,
                                                const std::optional<Node>& destination,
                                                bool case_only, std::uint32_t flags) {
  if (RenameFlags::is_posix(flags)) {
    if (destination) {
      if (source_is_dir) {
        if (!destination->is_dir())
          return std::unexpected(FsErrorKind::NotADirectory);
        // A directory in use is no reason here: POSIX names a destination
        // that still has entries as not empty.
        if (QV_TRY(directory_has_entries(view.branch, to, &destination->dir()->children)))
          return std::unexpected(FsErrorKind::DirectoryNotEmpty);
      } else if (destination->is_dir()) {
        return std::unexpected(FsErrorKind::IsADirectory);
      }
    } else if (!case_only) {
      QV_TRY(check_rename_onto_lower_object(view.branch, source_is_dir, to));
    }
    return {};
  }
  if (case_only) {
    // Only a new spelling of the same name: nothing is displaced, but a
    // caller that asked for POSIX semantics without replacement is refused.
    if ((flags & RenameFlags::kReplace) == 0 && (flags & RenameFlags::kPosixSemantics) != 0)
      return std::unexpected(FsErrorKind::AlreadyExists);
    return {};
  }
  // The same-name case has returned above, so whatever is found at the destination is a different
  // object.
  return check_windows_rename_target(view, to, source_is_dir, destination, flags);
}

}  // namespace quorvelfs_core::vfs
