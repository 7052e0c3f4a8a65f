#pragma once
// The address of a Unix-domain socket at a file-system path. A path with a
// NUL byte cannot be given to the kernel, and one of more than 103 bytes
// does not fit the 104-byte address (its terminating NUL included); both are
// refused before any socket is made. An empty path gives an address without
// a path, which the kernel refuses when it is used.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <expected>
#include <filesystem>

#include "qv_base/io_error.hpp"

namespace qv_ipc {

inline constexpr std::size_t kMaxSocketPathBytes = 103;

struct UnixSocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;  // the family, the path bytes and their NUL

  [[nodiscard]] const sockaddr* data() const noexcept {
    return reinterpret_cast<const sockaddr*>(&address);
  }
};

// Fails with InvalidInput: "paths must not contain interior null bytes" or
// "path must be shorter than SUN_LEN".
[[nodiscard]] std::expected<UnixSocketAddress, qv_base::IoError> unix_socket_address(
    const std::filesystem::path& path);

}  // namespace qv_ipc
