#pragma once
// A listening Unix-domain socket made with plain system calls, for the tests
// of code that connects to one. Connections wait in its queue until accepted.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "qv_base/unique_fd.hpp"

namespace qv_ipc::testing {

// Binds (without listening) a socket at `path`, which may be longer than a
// portable address allows: Linux takes up to 107 bytes.
inline qv_base::UniqueFd bound_socket(const std::filesystem::path& path) {
  qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!fd || path.native().size() >= sizeof address.sun_path)
    throw std::runtime_error("cannot make a socket at " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind " + path.string());
  return fd;
}

inline qv_base::UniqueFd listening_socket(const std::filesystem::path& path, int backlog = 8) {
  qv_base::UniqueFd fd = bound_socket(path);
  if (::listen(fd.get(), backlog) != 0)
    throw std::runtime_error("cannot listen on " + path.string());
  return fd;
}

// A path under `dir` whose text is exactly `bytes` long.
inline std::filesystem::path path_of_length(const std::filesystem::path& dir, std::size_t bytes) {
  const std::string prefix = (dir / "s").native();
  if (prefix.size() > bytes)
    throw std::runtime_error("the scratch directory's path is too long");
  return prefix + std::string(bytes - prefix.size(), 'x');
}

}  // namespace qv_ipc::testing
