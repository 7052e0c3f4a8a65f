#pragma once
// Protected temporary mountpoints: the directory a clone is mounted on is
// one the daemon has just created, empty and its own, inside a root only the
// daemon can write to. Nobody else can plant a directory or a symbolic link
// where a clone will be mounted, nor swap one in while the daemon works:
// every step acts on open descriptors, never follows a symbolic link, and
// compares the device and inode it opened with what the path names.
//
//   auto created = prepare_created_temporary_zfs_mountpoint_in(host, root, "pool/ws/clone");
//   if (!created) return created.error();
//   ... create the clone with mountpoint=created->path() ...
//   if (failed) return std::move(*created).error_after_cleanup(error);
//
// A dataset's mountpoint is root/zfs_clone_mount_component(dataset). Every
// error is the text the request answers with.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::operations {

// Where the daemon keeps its protected mountpoints unless told otherwise.
inline constexpr std::string_view kDefaultZfsMountRoot = "/tmp/qv-zfs-clones";

// What a status query that does not follow a final link reports.
struct DirectoryIdentity {
  ::dev_t device = 0;
  ::ino_t inode = 0;
  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// The mountpoint this daemon created in the current operation. Owns
// descriptors of the root and of the directory; letting the record go closes
// them and keeps the directory (a clone may be mounted on it).
class CreatedTemporaryZfsMountpoint {
 public:
  CreatedTemporaryZfsMountpoint(CreatedTemporaryZfsMountpoint&&) noexcept = default;
  CreatedTemporaryZfsMountpoint& operator=(CreatedTemporaryZfsMountpoint&&) noexcept = default;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] const std::string& dataset() const noexcept { return dataset_; }
  [[nodiscard]] const std::string& component() const noexcept { return component_; }

  // Removes the directory if it is still the very one created; a directory
  // swapped in meanwhile is refused and left alone.
  [[nodiscard]] std::expected<void, qv_base::ErrorChain> remove() &&;
  // Removes the directory and returns `error`, extended with
  // "; additionally failed to clean up the exact staging directory: {e}"
  // when the removal failed too.
  [[nodiscard]] std::string error_after_cleanup(std::string error) &&;

 private:
  friend std::expected<CreatedTemporaryZfsMountpoint, qv_base::ErrorChain>
  prepare_created_temporary_zfs_mountpoint_in(qv_platform::HostCalls& host,
                                              const std::filesystem::path& root,
                                              std::string_view dataset);
  CreatedTemporaryZfsMountpoint(qv_platform::HostCalls& host, std::filesystem::path path,
                                std::string dataset, std::string component, qv_base::UniqueFd root,
                                qv_base::UniqueFd directory);

  qv_platform::HostCalls* host_;
  std::filesystem::path path_;
  std::string dataset_;
  std::string component_;
  qv_base::UniqueFd root_;
  qv_base::UniqueFd directory_;
};

// Creates the root when missing (then 0755, the daemon's), checks it, and
// creates the dataset's directory in it exclusively: an entry already there
// is refused and left untouched. The new directory ends empty, 0755, owned
// by the daemon's effective ids and on the root's file system.
[[nodiscard]] std::expected<CreatedTemporaryZfsMountpoint, qv_base::ErrorChain>
prepare_created_temporary_zfs_mountpoint_in(qv_platform::HostCalls& host,
                                            const std::filesystem::path& root,
                                            std::string_view dataset);

// Removes a dataset's mountpoint left from an earlier operation, by name and
// without identity check. No root or no entry is success.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> remove_temporary_zfs_mountpoint(
    qv_platform::HostCalls& host, const std::filesystem::path& root, std::string_view dataset);

// The dataset's mountpoint, once checked to be a real directory under a valid
// root.
[[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain>
inspect_temporary_zfs_mountpoint(qv_platform::HostCalls& host, const std::filesystem::path& root,
                                 std::string_view dataset);

// Mounts `clone` at `expected` unless it is mounted there already, refusing
// any other configured mountpoint before and after, and returns the
// inspected protected mountpoint. `zfs` errors pass through unchanged;
// undoing a half mount is the caller's.
[[nodiscard]] asio::awaitable<std::expected<std::string, qv_base::ErrorChain>>
ensure_zfs_dataset_mounted_at(const CommandRunner& runner, std::filesystem::path root,
                              std::string clone, std::filesystem::path expected);

// Gives the directory at `path` itself (not its contents) to uid:gid,
// refusing a final symbolic link and a directory swapped meanwhile.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> chown_mounted_directory(
    qv_platform::HostCalls& host, const std::filesystem::path& path, ::uid_t uid, ::gid_t gid);

// The pieces the operations above are made of.

// Two mountpoints compared component by component: repeated and trailing
// "/" do not matter, anything else does.
[[nodiscard]] bool same_zfs_mountpoint_path(std::string_view left, std::string_view right);

// `fd` and the path (final link not followed) name the same directory.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> verify_opened_directory(
    qv_platform::HostCalls& host, const std::filesystem::path& path, int fd);
// The opened root is the path's, owned by the daemon, without group or
// other write permission.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> validate_zfs_mount_root(
    qv_platform::HostCalls& host, const std::filesystem::path& root, int fd);
// The validated root opened; nullopt when it does not exist (not an error).
[[nodiscard]] std::expected<std::optional<qv_base::UniqueFd>, qv_base::ErrorChain>
open_existing_zfs_mount_root(qv_platform::HostCalls& host, const std::filesystem::path& root);
// The identity of the directory `component` inside `root_fd`.
[[nodiscard]] std::expected<DirectoryIdentity, qv_base::ErrorChain> directory_identity_at(
    qv_platform::HostCalls& host, int root_fd, const std::string& component);
// Removes `component` inside `root_fd` only while it is `identity`.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> remove_created_temporary_zfs_mountpoint(
    qv_platform::HostCalls& host, int root_fd, const std::string& component,
    DirectoryIdentity identity, std::string_view dataset);

}  // namespace qv_fs_snapshots_daemon::operations
