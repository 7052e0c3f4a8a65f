#pragma once
// The reply slots of the requests that wait for the daemon's answer, by
// request id. An operation registers its slot before its request is written,
// so a reply that arrives at once finds it; the connection's reader takes the
// slot out when the reply with that id comes and delivers the reply into it.
//
// When the reader ends, it closes the table: every waiting slot is closed,
// and so is every slot registered later, so no request waits for a reply
// that can no longer come.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "qv_core/control_plane_wire.hpp"
#include "qv_core/task_channels.hpp"

namespace qv_server::rpc::client {

using qv_core::control_plane_wire::ControlResponse;

// The sending end of a one-reply channel; dropping it unsent tells the
// waiter that the connection closed.
using ReplySlot = qv_core::task_manager::OneShotSender<ControlResponse>;
// The end the waiting operation holds.
using ReplyWait = qv_core::task_manager::OneShotReceiver<ControlResponse>;

class Pending {
 public:
  // Stores the slot under the id; a slot already stored there is dropped. On
  // a closed table the slot is dropped at once.
  void insert(std::uint64_t request_id, ReplySlot slot);
  // Removes and returns the slot stored under the id, if any.
  [[nodiscard]] std::optional<ReplySlot> take(std::uint64_t request_id);
  // Drops every slot, now and from now on.
  void close();

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, ReplySlot> slots_;
  bool closed_ = false;
};

}  // namespace qv_server::rpc::client
