#pragma once
// Steps on host files that the engine and its backstores share, all made
// through the host door.

#include <filesystem>

#include "quorvelfs_core/error.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core {

// Creates a host directory and its missing ancestors (mode 0777 less the
// umask); an existing directory is success, also when another creator made
// it meanwhile.
FsResult<void> make_dir_all(qv_platform::HostCalls& host, const std::filesystem::path& path);

// Clones `source` to a new file `destination` on the same volume (FICLONE,
// the stand-in for clonefile). Fails with the host error, EXDEV or
// EOPNOTSUPP among them, and leaves no destination behind.
FsResult<void> try_reflink(qv_platform::HostCalls& host, const std::filesystem::path& source,
                           const std::filesystem::path& destination);

// Whether a failed `try_reflink` only means that this pair cannot be cloned
// (no clones on the volume, or two volumes), so that a copy serves instead.
[[nodiscard]] bool reflink_refused(const FsError& error);

// Copies a host file's bytes and permission bits to `destination`,
// replacing what was there.
FsResult<void> copy_host_file(qv_platform::HostCalls& host, const std::filesystem::path& source,
                              const std::filesystem::path& destination);

}  // namespace quorvelfs_core
