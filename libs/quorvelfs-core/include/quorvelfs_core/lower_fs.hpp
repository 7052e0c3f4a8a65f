#pragma once
// The read-only host tree under every branch (the lower layer), as the engine
// sees it. Paths are engine paths ("/"-rooted volume paths, as bytes).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/types.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core {

// Kinds 1 and 2 are directory-like links; the host layer reports 0 only.
using LinkKind = std::uint8_t;

struct LowerObject {
  enum class Kind : std::uint8_t { Dir, Link, File };
  Kind kind = Kind::File;
  std::string target;  // Link only: the target's bytes as the host keeps them
  LinkKind link_kind = 0;

  friend bool operator==(const LowerObject&, const LowerObject&) = default;
};

struct DirEntry {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  std::uint64_t size = 0;
  bool is_dir = false;
  bool is_symlink = false;
  std::optional<LinkKind> link_kind;  // symbolic links only

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// A stable identity of a host object, for layers that know one.
struct LowerIdentity {
  std::uint64_t value = 0;
  std::uint32_t companion = 0;
};

// A host object's basic information; times are 100-nanosecond ticks since
// 1601-01-01.
struct ObjectMetadata {
  std::uint64_t creation_time = 0;
  std::uint64_t last_access_time = 0;
  std::uint64_t last_write_time = 0;
  std::uint64_t change_time = 0;
  std::uint32_t file_attributes = 0;
};

// One entry of a lower directory with the status the listing read for it.
struct ListedEntry {
  DirEntry entry;
  Attributes attributes;
};

// A lower directory held open for a walk over the tree: its entries and
// their children are reached relative to it, so a walk costs no look-up
// from the root per object. Names are single components as listed.
class LowerDirectory {
 public:
  virtual ~LowerDirectory() = default;

  // Every entry, each with its status (links not followed).
  virtual FsResult<std::vector<ListedEntry>> list() const = 0;
  // A child directory held open in turn; a link is never followed.
  virtual FsResult<std::unique_ptr<LowerDirectory>> open_directory(std::string_view name) const = 0;
  // A child file opened for reading only; a link is never followed.
  virtual FsResult<qv_base::UniqueFd> open_file(std::string_view name) const = 0;
  // The target of a child link, bytes unchanged.
  virtual FsResult<std::string> readlink(std::string_view name) const = 0;
};

class LowerFs {
 public:
  virtual ~LowerFs() = default;

  // The directory at `path` held open for a walk below it. Layers that
  // cannot hold one get a stand-in that makes the path calls below.
  virtual FsResult<std::unique_ptr<LowerDirectory>> open_directory(std::string_view path) const;

  // Whether two names that differ only in case are two objects here. On
  // such a layer a case-insensitive volume still shows every name and
  // finds each by its exact spelling first (Linux file systems tell names
  // apart by their bytes; the volumes macOS makes by default do not).
  [[nodiscard]] virtual bool names_are_case_sensitive() const;

  // Status without following a final symbolic link.
  virtual FsResult<Attributes> stat(std::string_view path) const = 0;
  // The file opened for reading only.
  virtual FsResult<qv_base::UniqueFd> open_ro(std::string_view path) const = 0;
  virtual FsResult<std::vector<DirEntry>> readdir(std::string_view path) const = 0;
  // The link target, bytes unchanged.
  virtual FsResult<std::string> readlink(std::string_view path) const = 0;
  virtual FsResult<std::string> getxattr(std::string_view path, std::string_view name) const = 0;
  virtual FsResult<std::vector<std::string>> listxattr(std::string_view path) const = 0;
  virtual FsResult<std::optional<LowerIdentity>> identity(std::string_view path) const {
    if (auto status = stat(path); !status)
      return std::unexpected(std::move(status).error());
    return std::nullopt;
  }
  virtual FsResult<LowerObject> lookup(std::string_view path) const = 0;
  // The host path an engine path stands for (never fails).
  virtual std::filesystem::path host_path(std::string_view path) const = 0;
  virtual std::vector<std::pair<std::string, ObjectMetadata>> metadata_in(
      std::string_view /*directory*/) const {
    return {};
  }
  virtual FsResult<std::uint32_t> file_attributes(std::string_view path) const {
    if (auto status = stat(path); !status)
      return std::unexpected(std::move(status).error());
    return 0u;
  }
  virtual FsResult<std::optional<ObjectMetadata>> metadata(std::string_view path) const {
    if (auto status = stat(path); !status)
      return std::unexpected(std::move(status).error());
    return std::nullopt;
  }
  virtual std::vector<std::pair<std::string, LowerIdentity>> identities_in(
      std::string_view /*directory*/) const {
    return {};
  }
};

}  // namespace quorvelfs_core
