#pragma once
// Where the file pipeline's records land: a bounded log in a managed
// directory, or, when the log path names a character device (/dev/null, a
// terminal), that device as a plain sink without rotation or lock file.

#include <filesystem>
#include <memory>
#include <variant>

#include "qv_base/unique_fd.hpp"
#include "qv_logging/error.hpp"
#include "qv_logging/file_logging/managed_log.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_logging::file_logging {

struct CharacterDeviceSink {
  qv_base::UniqueFd device;
  std::shared_ptr<qv_platform::HostCalls> host;
};

using LogDestination = std::variant<ManagedLog, CharacterDeviceSink>;

// Opens the directory of `log_path` as a managed directory (creating it) and
// prepares the destination. Refuses a path without a file name, a symbolic
// link and anything but a regular file, a missing entry or a character
// device; errors carry the context of the step that failed ("opening log
// directory …", "opening special log sink …", "opening log lock …",
// "preparing bounded log …"). Every host call goes through `host`.
[[nodiscard]] Result<LogDestination> prepare_destination(
    const std::filesystem::path& log_path, LogBounds bounds,
    std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

}  // namespace qv_logging::file_logging
