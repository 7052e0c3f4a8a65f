#include "qv_platform/socket_rights.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "qv_platform/close_without_waiting.hpp"

namespace qv_platform {
namespace {

std::error_code last_socket_error() {
  return {errno, std::system_category()};
}

// A socket its sender set to linger makes its last close wait, on whatever
// thread closes it, for as long as the sender chose, while data it holds
// cannot leave. Once received it closes at once: the rest of its shutdown
// goes on in the background. For anything but a socket the call fails, and
// there is nothing to turn off.
void never_linger(int fd) {
  const ::linger off{.l_onoff = 0, .l_linger = 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
}

// Moves the descriptors of every SCM_RIGHTS message of `message` into `out`.
void collect_rights(msghdr& message, std::vector<qv_base::UniqueFd>& out) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
      continue;
    const std::size_t payload = header->cmsg_len - CMSG_LEN(0);
    const std::size_t count = payload / sizeof(int);
    for (std::size_t index = 0; index < count; ++index) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
      never_linger(fd);
      out.emplace_back(fd);
    }
  }
}

}  // namespace

std::expected<ReceivedWithRights, std::error_code> receive_with_rights(
    int socket_fd, std::span<char> buffer, std::size_t max_descriptors) {
  std::vector<char> control(CMSG_SPACE(max_descriptors * sizeof(int)));
  iovec data{.iov_base = buffer.data(), .iov_len = buffer.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = max_descriptors == 0 ? nullptr : control.data();
  message.msg_controllen = max_descriptors == 0 ? 0 : control.size();
  ssize_t received = -1;
  do {
    received = ::recvmsg(socket_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0)
    return std::unexpected(last_socket_error());

  ReceivedWithRights result{.byte_count = static_cast<std::size_t>(received), .descriptors = {}};
  collect_rights(message, result.descriptors);
  if ((message.msg_flags & MSG_CTRUNC) != 0) {
    // The descriptors that fit were installed in this process.
    close_without_waiting(result.descriptors);
    return std::unexpected(std::error_code(ENOBUFS, std::system_category()));
  }
  return result;
}

std::expected<std::size_t, std::error_code> send_with_rights(int socket_fd, std::string_view bytes,
                                                             std::span<const int> descriptors) {
  std::vector<char> control(descriptors.empty() ? 0 : CMSG_SPACE(descriptors.size_bytes()));
  iovec data{.iov_base = const_cast<char*>(bytes.data()), .iov_len = bytes.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (!descriptors.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(descriptors.size_bytes());
    std::memcpy(CMSG_DATA(header), descriptors.data(), descriptors.size_bytes());
  }
  ssize_t sent = -1;
  do {
    sent = ::sendmsg(socket_fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0)
    return std::unexpected(last_socket_error());
  return static_cast<std::size_t>(sent);
}

}  // namespace qv_platform
