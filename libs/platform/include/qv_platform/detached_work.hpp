#pragma once
// Work a process runs on threads nobody joins, counted, so that its end can
// tell whether any is still running. A job may wait on the kernel for as
// long as another process likes (a lock held in a tree being removed); the
// process then ends without running its exit handlers and static
// destructors, which such a job could still be using, and which a leak
// checker stopping every thread would wait on for ever.
//
//   qv_platform::run_detached([tree] { remove(tree); });
//   ...
//   if (qv_platform::detached_work_running() != 0)
//     qv_platform::end_process_now(status);   // after the logs were flushed

#include <cstddef>
#include <functional>

namespace qv_platform {

// Starts `job` on a thread of its own, detached. Throws std::system_error
// when no thread could be started; `job` then never runs.
void run_detached(std::function<void()> job);

// Jobs started by run_detached that have not ended.
[[nodiscard]] std::size_t detached_work_running() noexcept;

// Ends the process with `status` at once: standard streams flushed, no exit
// handler or static destructor run, no thread waited for.
[[noreturn]] void end_process_now(int status) noexcept;

}  // namespace qv_platform
