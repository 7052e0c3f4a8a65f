/*
 * Remembers file attributes per thread for the length of one request, so later lookups in that
 * request can reuse them. Both methods read the current request's serial, treat 0 as no request in
 * progress, and work on the calling thread's entry under the lock.
 */
#include "quorvelfs_core/overlay/request_status_memo.hpp"

#include "qv_platform/request_scope.hpp"

namespace quorvelfs_core::overlay {

std::optional<Attributes> RequestStatusMemo::find(std::string_view key) const {
  const std::uint64_t serial = qv_platform::current_request_serial();
  if (serial == 0)
    return std::nullopt;
  const auto requests = requests_.lock();
  const auto request = requests->find(std::this_thread::get_id());
  // An entry left by the thread's earlier request carries another serial and counts as a miss;
  // remember() clears it.
  if (request == requests->end() || request->second.serial != serial)
    return std::nullopt;
  const auto status = request->second.statuses.find(key);
  if (status == request->second.statuses.end())
    return std::nullopt;
  return status->second;
}

void RequestStatusMemo::remember(std::string_view key, const Attributes& status) {
  const std::uint64_t serial = qv_platform::current_request_serial();
  if (serial == 0)
    return;
  auto requests = requests_.lock();
  Request& request = (*requests)[std::this_thread::get_id()];
  if (request.serial != serial) {
    // The thread's earlier request is over: what it read says nothing now.
    request.serial = serial;
    request.statuses.clear();
  }
  if (request.statuses.size() < kMostPerRequest)
    request.statuses.insert_or_assign(std::string(key), status);
}

}  // namespace quorvelfs_core::overlay
