#include "qv_base/read_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace qv_base {

std::expected<std::string, std::error_code> read_all(int fd) {
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return std::unexpected(std::error_code(errno, std::system_category()));
    if (got == 0)
      return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace qv_base
