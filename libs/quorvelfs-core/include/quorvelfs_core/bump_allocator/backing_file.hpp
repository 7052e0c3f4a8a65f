#pragma once
// New backing files for a bump allocator: uniquely named, empty, readable
// and writable by their owner alone (they hold a volume's contents, often in
// a shared temporary directory).

#include <filesystem>

#include "quorvelfs_core/error.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::bump_allocator {

struct BackingFile {
  std::filesystem::path path;  // absolute
  qv_base::UniqueFd file;
};

inline constexpr std::string_view kBackingFilePrefix = "quorvelfs-bump-";
inline constexpr std::string_view kBackingFileSuffix = ".raw";

// Creates `dir` with its missing parents, then a new file in it named
// "quorvelfs-bump-", six random letters or digits and ".raw", created
// exclusively with mode 0600. A name already taken is drawn again; after
// 65536 taken names AlreadyExists, "too many temporary files exist". A
// relative `dir` is taken from the working directory.
FsResult<BackingFile> create_bump_backing_tempfile_in(qv_platform::HostCalls& host,
                                                      const std::filesystem::path& dir);

}  // namespace quorvelfs_core::bump_allocator
