#pragma once
// The lower layer over a real host directory. It never writes to the host,
// and it never follows a host symbolic link on the way to an object: the
// directory holding an object (for its status, the object itself) is
// opened below the root in one call that follows no link and cannot leave
// the root, so a link inside the tree cannot lead a lookup out of it. A link is served as a link.
// The root is the directory the path named when the layer was made, held open, and so are
// the directories below it most recently used (HeldDirectories): the lower tree is not changed
// behind a mounted volume, and below a directory removed or replaced on the host all the same
// nothing new is found until it leaves that set.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/overlay/held_directories.hpp"
#include "quorvelfs_core/overlay/request_status_memo.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::overlay {

// Whether a status read of the lower tree serves later asks in the same
// request (RequestStatusMemo), and a directory opened once serves later
// calls below it (HeldDirectories). Never where the engine itself changes
// host objects the lower tree may hold (while it mirrors host paths): a
// held directory it replaced would hide what it made in its place.
enum class StatusReuse : std::uint8_t { within_request, never };

class HostLowerFs final : public LowerFs {
 public:
  // `root_directory`: `root` opened as a directory (O_PATH is enough).
  // `held_directories`: how many directories below the root stay open for
  // later calls (none where statuses are never reused).
  HostLowerFs(std::filesystem::path root, qv_base::UniqueFd root_directory,
              std::shared_ptr<qv_platform::HostCalls> host, StatusReuse reuse,
              std::size_t held_directories)
      : root_(std::move(root)),
        root_directory_(std::move(root_directory)),
        host_(std::move(host)),
        memo_(reuse == StatusReuse::within_request ? std::make_shared<RequestStatusMemo>()
                                                   : nullptr),
        held_(reuse == StatusReuse::within_request ? held_directories : 0) {}

  const std::filesystem::path& root() const { return root_; }

  // Holds the directory's descriptor: the walk below it opens and reads
  // each child relative to its parent.
  FsResult<std::unique_ptr<LowerDirectory>> open_directory(std::string_view path) const override;
  FsResult<Attributes> stat(std::string_view path) const override;
  FsResult<qv_base::UniqueFd> open_ro(std::string_view path) const override;
  FsResult<std::vector<DirEntry>> readdir(std::string_view path) const override;
  FsResult<std::string> readlink(std::string_view path) const override;
  FsResult<std::string> getxattr(std::string_view path, std::string_view name) const override;
  FsResult<std::vector<std::string>> listxattr(std::string_view path) const override;
  // A host object is known here by its path alone: no identity, found
  // without a call.
  FsResult<std::optional<LowerIdentity>> identity(std::string_view) const override {
    return std::nullopt;
  }
  FsResult<LowerObject> lookup(std::string_view path) const override;
  std::filesystem::path host_path(std::string_view path) const override;

 private:
  // The path below the root, normalised, as components.
  std::vector<std::string> components_below_root(std::string_view path) const;
  // The same; `Io` when a component holds a NUL byte.
  FsResult<std::vector<std::string>> checked_components(std::string_view path) const;
  // `components` opened beneath the root with `flags`, following no link on
  // the way (`NotADirectory` where one stands); errors name `path`.
  FsResult<qv_base::UniqueFd> open_beneath_root(std::string_view path,
                                                std::span<const std::string> components,
                                                int flags) const;
  // The directory `directory` names below the root, opened beneath the
  // directory above it where that one is held: a walk down a chain (a
  // copy-up, a tree walk) then costs one short host call per level, not a
  // walk of the whole path from the root for each.
  FsResult<qv_base::UniqueFd> open_directory(std::string_view path,
                                             std::span<const std::string> directory) const;
  // The directory holding the object at `path`, opened without following
  // any link, and the object's name in it ("" for the root itself).
  struct Located {
    HeldDirectory opened;  // none when the directory is the root
    int directory = -1;    // `opened`, or the root's descriptor
    std::string name;
  };
  FsResult<Located> locate(std::string_view path) const;
  // The same, for the path's checked components.
  FsResult<Located> locate(std::string_view path, const std::vector<std::string>& components) const;
  FsResult<struct ::statx> status_of(const Located& located) const;
  // The located object opened with `flags` (never following a final link);
  // `path` names it in errors and the log.
  FsResult<qv_base::UniqueFd> open_located(const Located& located, int flags,
                                           std::string_view path) const;

  std::filesystem::path root_;  // exactly as given
  qv_base::UniqueFd root_directory_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  std::shared_ptr<RequestStatusMemo> memo_;  // none when statuses are not reused
  // Filled by const lookups; the layer's own cache of host descriptors.
  mutable HeldDirectories held_;
};

// The lower layer for an overlay root: `Io` when the root cannot be read,
// `NotADirectory` when it is no directory. It holds as many directories
// open as HeldDirectories::capacity_for allows under the process's
// descriptor limit.
FsResult<std::shared_ptr<LowerFs>> create_lower_fs(
    const std::filesystem::path& root,
    std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls(),
    StatusReuse reuse = StatusReuse::within_request);

// Reads one host path as a link: none when it is no symbolic link.
FsResult<std::optional<LowerObject>> host_link(qv_platform::HostCalls& host,
                                               const std::filesystem::path& host_path);

}  // namespace quorvelfs_core::overlay
