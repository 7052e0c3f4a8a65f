#pragma once
// Reading a lower-layer file whole, for the copies that give a branch its
// own bytes of it.

#include <string>
#include <string_view>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/lower_fs.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::vfs {

// The bytes of the lower file at `path`, read through `host`.
FsResult<std::string> read_lower_file(qv_platform::HostCalls& host, const LowerFs& lower,
                                      std::string_view path);
// The bytes of file `name` of a held lower directory; `path` names it in errors.
FsResult<std::string> read_lower_file(qv_platform::HostCalls& host, const LowerDirectory& directory,
                                      std::string_view name, std::string_view path);

}  // namespace quorvelfs_core::vfs
