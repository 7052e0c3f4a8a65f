/*
 * Matches replies to waiting requests by id, under one mutex; once closed, it takes no more slots.
 */
#include "qv_server/rpc/pending.hpp"

#include <utility>

namespace qv_server::rpc::client {

void Pending::insert(std::uint64_t request_id, ReplySlot slot) {
  std::scoped_lock lock(mutex_);
  if (closed_)
    return;  // dropping `slot` closes it: its waiter fails at once
  slots_.insert_or_assign(request_id, std::move(slot));
}

std::optional<ReplySlot> Pending::take(std::uint64_t request_id) {
  std::scoped_lock lock(mutex_);
  auto node = slots_.extract(request_id);
  if (node.empty())
    return std::nullopt;
  return std::move(node.mapped());
}

void Pending::close() {
  // Declared before the lock, so destroyed after it: the slots are dropped with the mutex already
  // released.
  std::unordered_map<std::uint64_t, ReplySlot> dropped;
  std::scoped_lock lock(mutex_);
  closed_ = true;
  dropped.swap(slots_);
}

}  // namespace qv_server::rpc::client
