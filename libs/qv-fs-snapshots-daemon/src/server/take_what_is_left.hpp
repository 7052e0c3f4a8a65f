#pragma once
// What a client left unread on its connection, taken before the connection
// closes. Closing it with data queued would drop the descriptors sent along
// with that data, on the closing thread, as their last close; a socket its
// sender set to linger makes such a close wait for as long as the sender
// chose. Taken through the one door for received descriptors, they close at
// once (qv_platform::receive_with_rights).
//
//   take_what_is_left(stream);   // then let it close
//   const WhatIsLeftTaken on_close(stream);   // the same, however a scope ends

#include <asio/local/stream_protocol.hpp>

namespace qv_fs_snapshots_daemon::server {

// Shuts the receiving side, so that nothing more can be queued, then
// receives whatever is queued and drops it. Never waits, never fails.
void take_what_is_left(asio::local::stream_protocol::socket& stream) noexcept;

// Takes what is left on `stream` when it goes, whichever way the scope that
// serves the connection ends; `stream` must outlive it.
class WhatIsLeftTaken {
 public:
  explicit WhatIsLeftTaken(asio::local::stream_protocol::socket& stream) : stream_(stream) {}
  WhatIsLeftTaken(const WhatIsLeftTaken&) = delete;
  WhatIsLeftTaken& operator=(const WhatIsLeftTaken&) = delete;
  ~WhatIsLeftTaken() { take_what_is_left(stream_); }

 private:
  asio::local::stream_protocol::socket& stream_;
};

}  // namespace qv_fs_snapshots_daemon::server
