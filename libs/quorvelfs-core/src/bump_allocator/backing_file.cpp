/*
 * Creates a new backing file in a directory, making the directory if needed, and returns its path
 * with the open file. Uniqueness comes from the exclusive create; the random name only makes
 * collisions rare.
 */
#include "quorvelfs_core/bump_allocator/backing_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "../host_errors.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/random.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::bump_allocator {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 65536;
constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Takes six base-62 digits from one random number, lowest first, which gives 62^6 or about 57
// billion names.
std::string random_name() {
  std::uint64_t bits = unique_random_u64();
  std::string name(kBackingFilePrefix);
  for (int i = 0; i < 6; ++i) {
    name += kNameCharacters[bits % kNameCharacters.size()];
    bits /= kNameCharacters.size();
  }
  name += kBackingFileSuffix;
  return name;
}

}  // namespace

FsResult<BackingFile> create_bump_backing_tempfile_in(qv_platform::HostCalls& host,
                                                      const fs::path& dir) {
  QV_TRY(make_dir_all(host, dir));
  const fs::path absolute = fs::absolute(dir);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const fs::path path = absolute / random_name();
    // `O_EXCL` makes the open fail if the name exists, so another file is never reused.
    auto file = host.open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (file)
      return BackingFile{path, std::move(*file)};
    // Only a taken name is tried again; other failures end the loop at once.
    if (file.error().code != EEXIST && file.error().code != EADDRINUSE)
      return std::unexpected(host_failure(file.error()));
  }
  return std::unexpected(
      FsError::io(OsError{EEXIST, "too many temporary files exist"}).at(absolute.string()));
}

}  // namespace quorvelfs_core::bump_allocator
