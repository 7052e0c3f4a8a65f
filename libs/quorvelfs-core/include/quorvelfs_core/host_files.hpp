#pragma once
// Steps on host files that the engine and its backstores share, all made
// through the host door.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "quorvelfs_core/error.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core {

// Creates a host directory and its missing ancestors (mode 0777 less the
// umask); an existing directory is success, also when another creator made
// it meanwhile.
FsResult<void> make_dir_all(qv_platform::HostCalls& host, const std::filesystem::path& path);

// Who a directory the engine makes for a caller belongs to.
struct HostOwner {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// Makes the directory `path` (its parent must exist), then gives it `mode`
// and, when one is given, `owner` through a descriptor opened on it without
// following links: a link swapped in after the mkdir is never followed, and
// the directory is never wider open than `mode` meanwhile. The mkdir's
// failure is returned; a directory swapped away before it could be opened
// keeps the mkdir's own mode.
FsResult<void> make_directory_as(qv_platform::HostCalls& host, const std::filesystem::path& path,
                                 std::uint32_t mode, std::optional<HostOwner> owner);

// Gives the existing directory `path` its mode through a descriptor opened
// without following a final link; anything else at `path` is left alone.
void set_directory_mode(qv_platform::HostCalls& host, const std::filesystem::path& path,
                        std::uint32_t mode);

// Clones `source` to a new file `destination` on the same volume (FICLONE,
// the stand-in for clonefile); the destination is created exclusively with
// `mode`, or with the source's permission bits when none is given. Fails
// with the host error, EXDEV or EOPNOTSUPP among them (EINVAL for a path
// holding a NUL byte), and leaves no destination behind.
FsResult<void> try_reflink(qv_platform::HostCalls& host, const std::filesystem::path& source,
                           const std::filesystem::path& destination,
                           std::optional<std::uint32_t> mode = std::nullopt);

// Whether a failed `try_reflink` only means that this pair cannot be cloned
// (no clones on the volume, or two volumes), so that a copy serves instead.
[[nodiscard]] bool reflink_refused(const FsError& error);

// Copies a host file's bytes and permission bits to `destination`,
// replacing what was there; InvalidArgument for a source that is no regular
// file.
FsResult<void> copy_host_file(qv_platform::HostCalls& host, const std::filesystem::path& source,
                              const std::filesystem::path& destination);

}  // namespace quorvelfs_core
