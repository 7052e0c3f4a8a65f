/*
 * Keeps event sinks by id, a later add under the same id replacing the earlier sink, and calls
 * them under the mutex that also guards adding and removing.
 */
#include "quorvelfs_core/vfs/events.hpp"

namespace quorvelfs_core::vfs {

void EventSinks::add(std::uint64_t id, std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_[id] = std::move(sink);
}

void EventSinks::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

void EventSinks::deliver(const EventKind& event) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, sink] : sinks_)
    sink->on_event(event);
}

bool EventSinks::listening() const {
  std::lock_guard lock(mutex_);
  return !sinks_.empty();
}

}  // namespace quorvelfs_core::vfs
