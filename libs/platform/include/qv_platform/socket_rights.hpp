#pragma once
// Descriptors passed over a Unix-domain socket (SCM_RIGHTS), received and
// sent with one system call each.
//
//   std::array<char, 8192> buffer;
//   auto message = qv_platform::receive_with_rights(fd, buffer, 255);
//   if (!message) ...;  // EAGAIN: nothing to read yet; ENOBUFS: too many descriptors
//
// Received descriptors are close-on-exec, so a child the receiver starts
// later never inherits them by accident, and a received socket never
// lingers: however its sender set it, closing it never waits for its data
// to leave (the sender shares the setting).

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_platform {

struct ReceivedWithRights {
  std::size_t byte_count = 0;                  // bytes placed at the start of the buffer
  std::vector<qv_base::UniqueFd> descriptors;  // of every SCM_RIGHTS message, in order
};

// One recvmsg(2) on `socket_fd` without blocking, with room for
// `max_descriptors` descriptors; other control messages are dropped. EINTR
// is retried. When the control data did not fit, the call fails with
// ENOBUFS after closing every descriptor that did arrive, so none leaks.
[[nodiscard]] std::expected<ReceivedWithRights, std::error_code> receive_with_rights(
    int socket_fd, std::span<char> buffer, std::size_t max_descriptors);

// One sendmsg(2) of `bytes` carrying `descriptors` as one SCM_RIGHTS message
// (none when empty): the count of bytes sent. EINTR is retried.
[[nodiscard]] std::expected<std::size_t, std::error_code> send_with_rights(
    int socket_fd, std::string_view bytes, std::span<const int> descriptors);

}  // namespace qv_platform
