#pragma once
// A host directory tree holding real copies of a workspace's upper objects,
// for hosts that hand real files to other programs, and the home of
// snapshots materialised as host trees ("snapshots/<id>").

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::storage {

class Backstore {
 public:
  virtual ~Backstore() = default;

  virtual bool supports_native_snapshots() const = 0;
  virtual FsResult<void> snapshot_native(std::string_view name) = 0;
  virtual bool supports_native_reflink() const = 0;
  // Clones `source` to `destination` (both host paths), or copies it where
  // the volume cannot clone.
  virtual FsResult<void> reflink(const std::filesystem::path& source,
                                 const std::filesystem::path& destination) = 0;
  virtual std::filesystem::path root_path() const = 0;
  virtual std::optional<std::filesystem::path> mount_point() const { return std::nullopt; }
  // Materialises a snapshot under "snapshots/<id>": each (host file, path
  // relative to the branch root) pair is cloned or copied below it.
  virtual FsResult<void> snapshot_clonefile_materialize(
      const SnapshotId& id,
      const std::vector<std::pair<std::filesystem::path, std::string>>& files) = 0;
  // Relative paths are taken below the root; every one must stay below it.
  virtual FsResult<void> create_dir(const std::filesystem::path& path) = 0;
  virtual FsResult<void> create_symlink(const std::filesystem::path& path,
                                        std::string_view target) = 0;
  virtual FsResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual FsResult<void> set_mode(const std::filesystem::path& path, std::uint32_t mode) = 0;
};

class HostFsBackstore final : public Backstore {
 public:
  HostFsBackstore(std::filesystem::path root, bool prefer_native_snapshots,
                  std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls())
      : root_(std::move(root)),
        prefer_native_snapshots_(prefer_native_snapshots),
        host_(std::move(host)) {}

  bool supports_native_snapshots() const override { return false; }
  FsResult<void> snapshot_native(std::string_view name) override;
  bool supports_native_reflink() const override;
  FsResult<void> reflink(const std::filesystem::path& source,
                         const std::filesystem::path& destination) override;
  std::filesystem::path root_path() const override { return root_; }
  FsResult<void> snapshot_clonefile_materialize(
      const SnapshotId& id,
      const std::vector<std::pair<std::filesystem::path, std::string>>& files) override;
  FsResult<void> create_dir(const std::filesystem::path& path) override;
  FsResult<void> create_symlink(const std::filesystem::path& path,
                                std::string_view target) override;
  FsResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  FsResult<void> set_mode(const std::filesystem::path& path, std::uint32_t mode) override;

  [[nodiscard]] bool prefer_native_snapshots() const { return prefer_native_snapshots_; }

 private:
  // root/path for a relative path that stays below the root; absolute paths
  // and paths climbing out with ".." are refused.
  FsResult<std::filesystem::path> under_root(const std::filesystem::path& path) const;

  std::filesystem::path root_;
  bool prefer_native_snapshots_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  // Whether the root's volume can clone files, probed once.
  mutable std::once_flag reflink_probe_;
  mutable bool reflink_supported_ = false;
};

// Holds nothing and refuses every change.
class InMemoryBackstore final : public Backstore {
 public:
  bool supports_native_snapshots() const override { return false; }
  FsResult<void> snapshot_native(std::string_view) override { return unsupported(); }
  bool supports_native_reflink() const override { return false; }
  FsResult<void> reflink(const std::filesystem::path&, const std::filesystem::path&) override {
    return unsupported();
  }
  std::filesystem::path root_path() const override { return {}; }
  FsResult<void> snapshot_clonefile_materialize(
      const SnapshotId&,
      const std::vector<std::pair<std::filesystem::path, std::string>>&) override {
    return unsupported();
  }
  FsResult<void> create_dir(const std::filesystem::path&) override { return unsupported(); }
  FsResult<void> create_symlink(const std::filesystem::path&, std::string_view) override {
    return unsupported();
  }
  FsResult<void> write_file(const std::filesystem::path&, std::string_view) override {
    return unsupported();
  }
  FsResult<void> set_mode(const std::filesystem::path&, std::uint32_t) override {
    return unsupported();
  }

 private:
  static FsResult<void> unsupported() { return std::unexpected(FsErrorKind::Unsupported); }
};

FsResult<std::shared_ptr<Backstore>> create_backstore(
    const BackstoreConfig& config,
    std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

}  // namespace quorvelfs_core::storage
