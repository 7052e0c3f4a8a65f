/*
 * Reads a descriptor until end of input, handing over each piece as it arrives or collecting them
 * all in one string.
 */
#include "qv_base/read_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace qv_base {

std::expected<void, std::error_code> read_each(int fd,
                                               const std::function<void(std::string_view)>& take) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return std::unexpected(std::error_code(errno, std::system_category()));
    if (got == 0)
      return {};
    // The view points into the buffer that the next read overwrites, so the callback must copy
    // what it keeps.
    take(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

std::expected<std::string, std::error_code> read_all(int fd) {
  std::string content;
  // On failure the pieces gathered so far are dropped.
  if (auto read = read_each(fd, [&](std::string_view piece) { content.append(piece); }); !read)
    return std::unexpected(read.error());
  return content;
}

}  // namespace qv_base
