#pragma once
// A new file of this process's own for a script that a tool runs: created
// under a name nobody could guess in advance, never through a symbolic link
// and never over an existing file, so no other user can have planted what
// the tool reads.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_mux::utils {

struct ExclusiveFile {
  std::filesystem::path path;
  qv_base::UniqueFd fd;  // open for writing
};

// Creates `dir / next_name()` with `mode`; when that name exists already the
// next one is tried, up to `attempts` names in all. The error is that of the
// last creation, naming its path.
[[nodiscard]] std::expected<ExclusiveFile, qv_platform::HostError> create_exclusive_file(
    qv_platform::HostCalls& host, const std::filesystem::path& dir,
    const std::function<std::string()>& next_name, ::mode_t mode, int attempts = 8);

// `length` characters drawn at random from A to Z, a to z and 0 to 9.
[[nodiscard]] std::string random_alphanumerics(std::size_t length);

}  // namespace qv_mux::utils
