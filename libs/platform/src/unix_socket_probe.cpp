/*
 * Tells whether something listens on a Unix socket path by connecting to it and sending nothing;
 * the connection closes on return.
 */
#include "qv_platform/unix_socket_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qv_base/unique_fd.hpp"

namespace qv_platform {

std::expected<SocketProbe, std::error_code> probe_unix_socket(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  sockaddr_un address{};
  if (bytes.find('\0') != std::string::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // The path must leave room for a closing NUL, which the zeroed address supplies: where sun_path
  // has 108 bytes, a path of 107 passes and one of 108 does not.
  if (bytes.size() >= sizeof(address.sun_path))
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, bytes.data(), bytes.size());

  // Non-blocking, so a listener whose queue is full cannot hold us here.
  const qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd)
    return std::unexpected(std::error_code(errno, std::system_category()));
  int result = 0;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result == 0)
    return SocketProbe::answered;
  switch (errno) {
    // EAGAIN means the listener's queue is full, which still proves a listener. A socket file
    // whose listener is gone gives ECONNREFUSED.
    case EAGAIN:
    case EINPROGRESS:
      return SocketProbe::answered;
    case ECONNREFUSED:
      return SocketProbe::refused;
    case ENOENT:
      return SocketProbe::absent;
    default:
      return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

}  // namespace qv_platform
