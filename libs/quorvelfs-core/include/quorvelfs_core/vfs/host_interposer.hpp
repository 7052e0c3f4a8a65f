#pragma once
// Every step that mirrors a namespace change onto real host objects, for
// interposed processes that use host paths: the backstore tree that holds
// upper objects as real files, directories made and moved on the host, and
// host modes and links. All of it goes through the host door, never
// following a link where a swapped-in one could redirect a change.
//
// Mirroring applies while the interpose switch is on and the calling thread
// does not serve volume paths only (ServesVfsPathsScope).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/storage/backstore.hpp"
#include "qv_platform/host_calls.hpp"

struct stat;

namespace quorvelfs_core::vfs {

class HostInterposer {
 public:
  HostInterposer(const FsConfig& config, std::shared_ptr<qv_platform::HostCalls> host,
                 const std::shared_ptr<storage::Backstore>& backstore)
      : config_(config), host_(std::move(host)), backstore_(backstore) {}

  // Whether host-path rules and mirroring apply on this thread.
  [[nodiscard]] bool mirroring() const;
  // The volume path a caller's path stands for: a host path below the lower
  // root maps onto the volume while mirroring; PathOutsideWorkspace for any
  // other absolute host path then. Always normalised.
  FsResult<std::string> effective_vfs_path(std::string_view path) const;
  [[nodiscard]] const std::shared_ptr<storage::Backstore>& backstore() const { return backstore_; }
  [[nodiscard]] bool has_backstore_tree() const;

  // The backstore's root joined with a volume path; none without a usable
  // root or when the result would leave the root.
  [[nodiscard]] std::optional<std::filesystem::path> backstore_host_path(
      std::string_view volume_path) const;
  // The same for a caller's path, mapped first.
  [[nodiscard]] std::optional<std::filesystem::path> backstore_path_for_workspace_path(
      std::string_view path) const;
  // The backstore path interposed processes use, while mirroring.
  FsResult<std::optional<std::filesystem::path>> interpose_upper_path(std::string_view path) const;
  // The entries of a path's backstore directory; none when it is missing.
  FsResult<std::optional<std::vector<qv_platform::HostDirEntry>>> backstore_entries(
      std::string_view path) const;

  // ---- Removal ---------------------------------------------------------------------------

  // Removal of what a path mirrors in the backstore; a missing object is no
  // error here, other failures are only traced.
  enum class BackstoreObject : std::uint8_t { File, Directory };
  void remove_backstore_object(std::string_view path, BackstoreObject object) const;
  FsResult<void> remove_existing_backstore_entry(const std::filesystem::path& host_path) const;
  // The interposed upper file of an unlinked path; IsADirectory for a
  // directory.
  FsResult<void> remove_interpose_upper_file(std::string_view path) const;
  // An interposed unlink of a host object: IsADirectory for a directory,
  // NotFound for nothing there.
  FsResult<void> unlink_host(const std::filesystem::path& host_path, std::string_view path) const;
  // An interposed rmdir: a link passes, anything else must be an empty
  // directory.
  FsResult<void> rmdir_host(const std::filesystem::path& host_path) const;

  // ---- Making and changing ---------------------------------------------------------------

  // mkdir of a writable carve-out: the host directory itself, for its
  // caller; an existing directory is never taken over (AlreadyExists).
  FsResult<void> make_carveout_directory(const std::filesystem::path& path, std::uint32_t mode,
                                         HostOwner owner) const;
  // mkdir of an overlay path: its backstore directory.
  FsResult<void> make_overlay_directory(std::string_view path, std::uint32_t mode) const;
  // mkdir of a path outside the workspace: never made; AlreadyExists for a
  // directory there, NotADirectory for another object, AccessDenied for
  // nothing.
  FsError refuse_outside_directory(std::string_view path) const;
  // The host directory beside a new workspace directory; the failure text
  // when it could not be made (an existing one is no failure).
  std::optional<std::string> mirror_directory(std::string_view path, std::uint32_t mode,
                                              HostOwner owner) const;
  // The host objects of a mode change (the backstore file and the host path
  // itself), never through a link.
  void mirror_mode(std::string_view path, std::uint32_t mode) const;
  // The host and backstore sides of a hard link.
  void mirror_hard_link(std::string_view existing, std::string_view new_path) const;
  // Moves the backstore object of `from` to that of `to`.
  FsResult<void> mirror_rename(std::string_view from, std::string_view to) const;

  // ---- Copy-up into the backstore ------------------------------------------------------------

  // Makes the backstore directory of a volume directory and its parents.
  FsResult<void> copy_up_directory_chain(std::string_view volume_dir) const;
  // Places a lower file at its backstore path: cloned where the backstore's
  // volume can, else copied; an object already there is kept.
  FsResult<void> copy_lower_file_for_move(const std::filesystem::path& source,
                                          const std::filesystem::path& destination);
  struct CopyUps {
    std::uint64_t reflinked = 0;
    std::uint64_t copied = 0;
  };
  [[nodiscard]] CopyUps copy_ups() const {
    return {reflinked_.load(std::memory_order_relaxed), copied_.load(std::memory_order_relaxed)};
  }

  // ---- Reading host objects --------------------------------------------------------------------

  // The attribute record of a host object, not following a final link.
  [[nodiscard]] std::optional<Attributes> host_attributes(const std::filesystem::path& path) const;
  static Attributes attributes_from_host_metadata(const struct ::stat& status);

  using ListingEntry = std::pair<DirEntry, Attributes>;
  // Adds the backstore entries of a directory to a listing keyed by
  // `key_of` each name, skipping the names `hidden` says the branch whited
  // out.
  void merge_backstore_entries(std::string_view directory,
                               const std::function<bool(std::string_view name)>& hidden,
                               const std::function<std::string(std::string_view name)>& key_of,
                               std::map<std::string, ListingEntry>& listing) const;

 private:
  const FsConfig& config_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  const std::shared_ptr<storage::Backstore>& backstore_;
  std::atomic<std::uint64_t> reflinked_{0};
  std::atomic<std::uint64_t> copied_{0};
};

}  // namespace quorvelfs_core::vfs
