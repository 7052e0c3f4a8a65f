#pragma once
// A launch's argv and environment freed on a thread of their own, whichever
// way the handler holding them ends: a peer's request may carry hundreds of
// thousands of entries, each a block of its own, and freeing them takes
// milliseconds the event loop owes every other connection. A handler that
// refuses such a request early would otherwise free them on the loop.
//
//   asio::awaitable<Response> handle(types::RunElevatedRequest request) {
//     const EntriesFreedOffLoop freed(request);
//     if (refused) co_return error;   // argv and env go on a thread here
//     ...
//   }

#include <cstddef>
#include <system_error>
#include <utility>

#include "qv_platform/detached_work.hpp"
#include "qv_platform/thread_priority.hpp"

namespace qv_fs_snapshots_daemon::server {

template <class Request>
class EntriesFreedOffLoop {
 public:
  explicit EntriesFreedOffLoop(Request& request) : request_(request) {}
  EntriesFreedOffLoop(const EntriesFreedOffLoop&) = delete;
  EntriesFreedOffLoop& operator=(const EntriesFreedOffLoop&) = delete;

  ~EntriesFreedOffLoop() {
    // Below this a thread costs more than the frees it would take over.
    constexpr std::size_t kFreedOnTheLoop = 1024;
    if (request_.argv.size() + request_.env.size() <= kFreedOnTheLoop)
      return;
    try {
      qv_platform::run_detached(
          [argv = std::exchange(request_.argv, {}), env = std::exchange(request_.env, {})] {
            qv_platform::give_way_to_other_threads();
          });
    } catch (const std::system_error&) {
      // No thread to be had: the entries went with the job, freed here.
    }
  }

 private:
  Request& request_;
};

}  // namespace qv_fs_snapshots_daemon::server
