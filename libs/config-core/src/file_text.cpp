/*
 * Checks for and reads files through HostCalls, reporting failures as values rather than
 * exceptions.
 */
#include "file_text.hpp"

#include <fcntl.h>

#include <cerrno>

#include "qv_base/utf8.hpp"

namespace config_core {

qv_platform::HostResult<bool> file_exists(qv_platform::HostCalls& host,
                                          const std::filesystem::path& path) {
  const auto status = host.stat(path);
  if (status)
    return true;
  // Other codes, such as EACCES, are passed on, so a file that cannot be checked is not mistaken
  // for a missing one.
  if (status.error().code == ENOENT)
    return false;
  return std::unexpected(status.error());
}

std::expected<std::string, TextReadFailure> read_utf8_file(qv_platform::HostCalls& host,
                                                           const std::filesystem::path& path) {
  auto fd = host.open(path, O_RDONLY | O_CLOEXEC);
  if (!fd)
    return std::unexpected(TextReadFailure::Unreadable);
  auto text = host.read_all(fd->get());
  if (!text)
    return std::unexpected(TextReadFailure::Unreadable);
  // Checked on the whole content after reading, so callers never receive partly valid text.
  if (!qv_base::is_valid_utf8(*text))
    return std::unexpected(TextReadFailure::NotUtf8);
  return std::move(*text);
}

}  // namespace config_core
