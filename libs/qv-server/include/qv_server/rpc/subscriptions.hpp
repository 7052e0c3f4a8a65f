#pragma once
// Where the daemon's pushed task events go. Each task id has one event
// channel, created by the first `task_events_receiver` call for it, and at
// most one status channel, created by the first `task_status_watcher` call.
// Once the daemon acknowledges a task's subscription, its subscription id
// routes pushes to that task's event channel. Entries stay while the manager
// lives; the three maps have a lock each, never two held at once, and no lock
// is held while a value is sent.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qv_core/task_channels.hpp"
#include "qv_domain_types/session_event.hpp"
#include "qv_server/rpc/pending.hpp"

namespace qv_server::rpc::client {

using qv_core::task_manager::BroadcastReceiver;
using qv_core::task_manager::BroadcastSender;
using qv_core::task_manager::WatchReceiver;
using qv_core::task_manager::WatchSender;
using qv_domain_types::session_event::SessionEvent;
using qv_domain_types::task::TaskState;

// Room of a task's event channel: a receiver further behind loses the oldest.
inline constexpr std::size_t kTaskEventCapacity = 256;

class Subscriptions {
 public:
  // A sending end of one task's event channel; the channel closes when the
  // last one goes.
  using EventSender = std::shared_ptr<const BroadcastSender<SessionEvent>>;

  struct EventRoute {
    std::string task_id;
    EventSender events;
  };

  struct TaskEvents {
    // Sees every event sent on the channel from now on.
    BroadcastReceiver<SessionEvent> receiver;
    // The channel, when this call created it: the caller subscribes with the
    // daemon for it. Empty when the channel existed.
    EventSender created;
  };

  // A receiver of the task's event channel, creating the channel if needed.
  [[nodiscard]] TaskEvents events_of(const std::string& task_id);
  // The daemon acknowledged a subscription: route its pushes to the task.
  void acknowledge(std::uint64_t subscription_id, EventRoute route);
  [[nodiscard]] std::optional<EventRoute> route_of(std::uint64_t subscription_id) const;

  // A receiver of the task's status channel (created at `running`), which
  // counts the current value as seen.
  [[nodiscard]] WatchReceiver<TaskState> watch_status(const std::string& task_id);
  // Sends the state on the task's status channel, when it has one.
  void publish_status(const std::string& task_id, TaskState state) const;

 private:
  mutable std::mutex by_subscription_mutex_;
  std::unordered_map<std::uint64_t, EventRoute> by_subscription_;
  mutable std::mutex by_task_mutex_;
  std::unordered_map<std::string, EventSender> by_task_;
  mutable std::mutex status_watchers_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const WatchSender<TaskState>>> status_watchers_;
};

// Hands one received frame to whoever waits for it: a reply to the slot
// registered under its request id (dropped silently when there is none), a
// task event to its task's channels (dropped when its subscription is
// unknown, with a warning when its JSON is not an event); a session stream
// frame is dropped.
void route_response(ControlResponse response, Pending& pending, const Subscriptions& subscriptions);

}  // namespace qv_server::rpc::client
