#include "qv_platform/own_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv_platform {

uid_t real_uid() noexcept {
  return ::getuid();
}

std::expected<std::filesystem::path, std::error_code> current_executable() {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return std::unexpected(std::error_code(errno, std::generic_category()));
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(std::move(buffer));
    }
    // The name may have been cut short: try again with room to spare.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace qv_platform
