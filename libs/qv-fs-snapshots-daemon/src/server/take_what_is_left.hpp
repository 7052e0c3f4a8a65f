#pragma once
// What a client left unread on its connection, taken before the connection
// closes. Closing it with data queued would drop the descriptors sent along
// with that data, on the closing thread, as their last close; a socket its
// sender set to linger makes such a close wait for as long as the sender
// chose. Taken through the one door for received descriptors, they close at
// once (qv_platform::receive_with_rights).
//
// What is taken counts on its sender's ClosingShare, and nothing is taken
// while that share is full: the async form waits for room (the connection,
// and its user's slot, are held meanwhile), the other leaves the rest to be
// dropped with the connection.
//
//   co_await take_what_is_left_in_turn(stream, share, token, session_id);
//   const WhatIsLeftTaken on_close(stream, share);   // however a scope ends

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <string_view>

#include "qv_fs_snapshots_daemon/server/closing_share.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"

namespace qv_fs_snapshots_daemon::server {

// Shuts the receiving side, so that nothing more can be queued, then
// receives whatever is queued and drops it, while `share` has room. Never
// waits, never fails.
void take_what_is_left(asio::local::stream_protocol::socket& stream,
                       const ClosingShare& share) noexcept;

// The same, waiting for room in `share` whenever it is full; it stops
// waiting, and leaves the rest, when shutdown comes.
[[nodiscard]] asio::awaitable<void> take_what_is_left_in_turn(
    asio::local::stream_protocol::socket& stream, const ClosingShare& share,
    const ShutdownToken& token, std::string_view session_id);

// Takes what is left on `stream` when it goes, whichever way the scope that
// serves the connection ends; `stream` and `share` must outlive it.
class WhatIsLeftTaken {
 public:
  WhatIsLeftTaken(asio::local::stream_protocol::socket& stream, const ClosingShare& share)
      : stream_(stream), share_(share) {}
  WhatIsLeftTaken(const WhatIsLeftTaken&) = delete;
  WhatIsLeftTaken& operator=(const WhatIsLeftTaken&) = delete;
  ~WhatIsLeftTaken() { take_what_is_left(stream_, share_); }

 private:
  asio::local::stream_protocol::socket& stream_;
  const ClosingShare& share_;
};

}  // namespace qv_fs_snapshots_daemon::server
