#pragma once
// The lower layer over a real host directory. It never writes to the host,
// and it never follows a host symbolic link on the way to an object: every
// directory on the path is opened without following links, so a link inside
// the tree cannot lead a lookup out of the root. A link is served as a link.

#include <filesystem>
#include <memory>

#include "quorvelfs_core/lower_fs.hpp"

namespace quorvelfs_core::overlay {

class HostLowerFs final : public LowerFs {
 public:
  explicit HostLowerFs(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  FsResult<Attributes> stat(std::string_view path) const override;
  FsResult<qv_base::UniqueFd> open_ro(std::string_view path) const override;
  FsResult<std::vector<DirEntry>> readdir(std::string_view path) const override;
  FsResult<std::string> readlink(std::string_view path) const override;
  FsResult<std::string> getxattr(std::string_view path, std::string_view name) const override;
  FsResult<std::vector<std::string>> listxattr(std::string_view path) const override;
  FsResult<LowerObject> lookup(std::string_view path) const override;
  std::filesystem::path host_path(std::string_view path) const override;

 private:
  // The path below the root, normalised, as components.
  std::vector<std::string> components_below_root(std::string_view path) const;

  std::filesystem::path root_;  // exactly as given
};

// The lower layer for an overlay root: `Io` when the root cannot be read,
// `NotADirectory` when it is no directory.
FsResult<std::shared_ptr<LowerFs>> create_lower_fs(const std::filesystem::path& root);

// Reads one host path as a link: none when it is no symbolic link.
FsResult<std::optional<LowerObject>> host_link(const std::filesystem::path& host_path);

}  // namespace quorvelfs_core::overlay
