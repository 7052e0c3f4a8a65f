#pragma once
// A thread doing bulk work on another's behalf gives way to the threads that
// answer everyone else: on a busy machine a server's event loop otherwise
// queues for a processor behind its own workers, as long as a scheduler
// slice for each of them.
//
//   std::thread([request] {
//     qv_platform::give_way_to_other_threads();
//     convert(request);   // seconds of work a peer asked for
//   }).detach();

namespace qv_platform {

// Lowers the calling thread's scheduling priority, and only that thread's,
// for the rest of its life: raising it back would need a privilege the
// process may lack. Threads and children it creates later inherit the lower
// priority, so a thread about to start another process's program calls it
// only afterwards. A priority that cannot be changed changes nothing but
// scheduling, so failures are ignored.
void give_way_to_other_threads() noexcept;

}  // namespace qv_platform
