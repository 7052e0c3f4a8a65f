/*
 * Sorts what the reader receives. route_response sends a reply to the slot waiting under its
 * request id, and a task event to the task's broadcast channel, which is found by subscription id.
 * events_of creates that channel per task, but events reach it only after acknowledge has tied a
 * subscription id to it. Each of the three maps has a mutex of its own, and no method here holds
 * two at once.
 */
#include "qv_server/rpc/subscriptions.hpp"

#include <utility>
#include <variant>

#include "qv_server/rpc/client.hpp"
#include "qv_ssz/bytes.hpp"
#include "qv_trace/trace.hpp"

namespace qv_server::rpc::client {
namespace {

void route_task_event(const qv_core::control_plane_wire::TaskEventPush& push,
                      const Subscriptions& subscriptions) {
  const auto route = subscriptions.route_of(push.subscription_id);
  if (!route)
    return;  // not (yet) acknowledged: nobody to tell
  auto event = qv_domain_types::session_event::read_session_event(qv_ssz::as_text(push.event_json));
  if (!event) {
    QV_WARN(kTraceTarget, "RpcTaskManager: failed to decode pushed SessionEvent",
            {"err", event.error().to_string()});
    return;
  }
  // Must come before the event is moved below, because `status` points into it.
  if (const auto* status = std::get_if<qv_domain_types::session_event::Status>(&event->data))
    subscriptions.publish_status(route->task_id, status->status);
  route->events->send(std::make_shared<const SessionEvent>(*std::move(event)));
}

}  // namespace

// The second member of the result is set only for the caller that creates the channel, which must
// then send the subscription; later callers get a null pointer and share the channel.
Subscriptions::TaskEvents Subscriptions::events_of(const std::string& task_id) {
  std::scoped_lock lock(by_task_mutex_);
  if (const auto channel = by_task_.find(task_id); channel != by_task_.end())
    return {channel->second->subscribe(), nullptr};
  auto created = std::make_shared<const BroadcastSender<SessionEvent>>(kTaskEventCapacity);
  auto receiver = created->subscribe();
  by_task_.emplace(task_id, created);
  return {std::move(receiver), std::move(created)};
}

void Subscriptions::acknowledge(std::uint64_t subscription_id, EventRoute route) {
  std::scoped_lock lock(by_subscription_mutex_);
  by_subscription_.insert_or_assign(subscription_id, std::move(route));
}

std::optional<Subscriptions::EventRoute> Subscriptions::route_of(
    std::uint64_t subscription_id) const {
  std::scoped_lock lock(by_subscription_mutex_);
  const auto route = by_subscription_.find(subscription_id);
  if (route == by_subscription_.end())
    return std::nullopt;
  return route->second;
}

WatchReceiver<TaskState> Subscriptions::watch_status(const std::string& task_id) {
  std::scoped_lock lock(status_watchers_mutex_);
  // The first watch of a task finds a null entry and fills it with a channel that starts at
  // Running.
  auto& sender = status_watchers_[task_id];
  if (!sender)
    sender = std::make_shared<const WatchSender<TaskState>>(TaskState::Running);
  return sender->subscribe();
}

void Subscriptions::publish_status(const std::string& task_id, TaskState state) const {
  // Copied under the lock and used after it, so the mutex is not held during send.
  std::shared_ptr<const WatchSender<TaskState>> sender;
  {
    std::scoped_lock lock(status_watchers_mutex_);
    if (const auto found = status_watchers_.find(task_id); found != status_watchers_.end())
      sender = found->second;
  }
  if (sender)
    sender->send(state);
}

void route_response(ControlResponse response, Pending& pending,
                    const Subscriptions& subscriptions) {
  if (const auto* push = std::get_if<ControlResponse::TaskEvent>(&response.value)) {
    route_task_event(push->value, subscriptions);
    return;
  }
  const auto request_id = response.request_id();
  if (!request_id)
    return;  // a session stream frame: not for this client
  // take removes the slot, so a second reply with the same id finds none and is dropped.
  if (auto slot = pending.take(*request_id))
    std::move(*slot).send(std::move(response));
}

}  // namespace qv_server::rpc::client
