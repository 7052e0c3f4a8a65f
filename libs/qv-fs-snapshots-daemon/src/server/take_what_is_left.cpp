#include "take_what_is_left.hpp"

#include <array>

#include "qv_platform/close_without_waiting.hpp"
#include "qv_platform/socket_rights.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

// The most descriptors one message can carry (the kernel's SCM_MAX_FD).
constexpr std::size_t kDescriptorsInAMessage = 253;

}  // namespace

void take_what_is_left(asio::local::stream_protocol::socket& stream) noexcept {
  if (!stream.is_open())
    return;
  std::error_code ignored;
  stream.shutdown(asio::local::stream_protocol::socket::shutdown_receive, ignored);
  // What was queued before the shutdown is bounded by the sender's buffer; a
  // socket that could not be shut is left after as much again.
  std::array<char, 16 * 1024> scrap{};
  for (std::size_t taken = 0; taken < (std::size_t{4} << 20);) {
    auto received =
        qv_platform::receive_with_rights(stream.native_handle(), scrap, kDescriptorsInAMessage);
    if (received)
      qv_platform::close_without_waiting(received->descriptors);
    if (!received || received->byte_count == 0)
      return;
    taken += received->byte_count;
  }
}

}  // namespace qv_fs_snapshots_daemon::server
