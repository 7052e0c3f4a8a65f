/*
 * Turns a file-system path into a checked sockaddr_un whose length covers just the bytes in use.
 * Both refusals come before the copy, so it cannot overrun sun_path, and the zeroed address
 * supplies the NUL after the path.
 */
#include "qv_ipc/socket_address.hpp"

#include <cstring>

namespace qv_ipc {

static_assert(sizeof(sockaddr_un::sun_path) > kMaxSocketPathBytes,
              "a 103-byte path and its NUL fit the address on every platform we build for");

std::expected<UnixSocketAddress, qv_base::IoError> unix_socket_address(
    const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // Tested before the size, so a path that is both too long and holds a NUL is reported for the
  // NUL.
  if (bytes.find('\0') != std::string::npos) {
    return std::unexpected(qv_base::IoError(qv_base::IoErrorKind::InvalidInput,
                                            "paths must not contain interior null bytes"));
  }
  if (bytes.size() > kMaxSocketPathBytes) {
    return std::unexpected(
        qv_base::IoError(qv_base::IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
  }
  UnixSocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, bytes.data(), bytes.size());
  // The NUL counts when there is a path; an empty one stays empty, for the
  // kernel to refuse.
  const std::size_t terminator = bytes.empty() ? 0 : 1;
  // On Linux, where sun_path starts at offset 2, "/tmp/s" gives 2 + 6 + 1 = 9 and an empty path
  // gives 2.
  result.length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size() + terminator);
  return result;
}

}  // namespace qv_ipc
