#include "take_what_is_left.hpp"

#include <array>

#include "qv_platform/close_without_waiting.hpp"
#include "qv_platform/socket_rights.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using asio::local::stream_protocol;

// The most descriptors one message can carry (the kernel's SCM_MAX_FD).
constexpr std::size_t kDescriptorsInAMessage = 253;

// What was queued before the shutdown is bounded by the sender's buffer; a
// socket that could not be shut is left after as much again.
constexpr std::size_t kMostBytesTaken = std::size_t{4} << 20;

// A connection's leftovers, taken one receive at a time.
class Leftovers {
 public:
  explicit Leftovers(stream_protocol::socket& stream) : stream_(stream) {
    std::error_code ignored;
    stream_.shutdown(stream_protocol::socket::shutdown_receive, ignored);
  }

  // Receives and drops one message: false once nothing is left to take.
  bool take_one(const ClosingShare& share) noexcept {
    if (!stream_.is_open() || taken_ >= kMostBytesTaken)
      return false;
    auto received =
        qv_platform::receive_with_rights(stream_.native_handle(), scrap_, kDescriptorsInAMessage);
    if (received)
      qv_platform::close_without_waiting(received->descriptors, share.tally);
    if (!received || received->byte_count == 0)
      return false;
    taken_ += received->byte_count;
    return true;
  }

 private:
  stream_protocol::socket& stream_;
  std::array<char, 16 * 1024> scrap_{};
  std::size_t taken_ = 0;
};

}  // namespace

void take_what_is_left(stream_protocol::socket& stream, const ClosingShare& share) noexcept {
  if (!stream.is_open())
    return;
  Leftovers leftovers(stream);
  while (!share.full() && leftovers.take_one(share)) {
  }
}

asio::awaitable<void> take_what_is_left_in_turn(stream_protocol::socket& stream,
                                                const ClosingShare& share,
                                                const ShutdownToken& token,
                                                std::string_view session_id) {
  if (!stream.is_open())
    co_return;
  Leftovers leftovers(stream);
  do {
    if (!co_await wait_for_room(share, token, session_id))
      co_return;
  } while (leftovers.take_one(share));
}

}  // namespace qv_fs_snapshots_daemon::server
