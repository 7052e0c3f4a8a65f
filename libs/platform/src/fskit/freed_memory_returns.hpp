#pragma once
// Gives what the server freed back to the system on a thread of its own.
// A pass walks every heap of the process, each locked while it is walked,
// and after a big listing went it takes a while: on the thread that let the
// listing go it held up that thread's next reader, and whoever shared a
// heap with it, for as long. Asks that come while a pass waits to start are
// served by that one pass: six big listings let go at once cost one or two
// passes, not six.

#include <atomic>

#include "off_loop_lane.hpp"
#include "qv_platform/freed_memory.hpp"

namespace qv_platform::fskit {

class FreedMemoryReturns {
 public:
  FreedMemoryReturns() = default;
  FreedMemoryReturns(const FreedMemoryReturns&) = delete;
  FreedMemoryReturns& operator=(const FreedMemoryReturns&) = delete;

  // Gives what was freed back soon, without waiting for it.
  void ask() {
    if (waiting_.exchange(true))
      return;
    lane_.post([this] {
      waiting_ = false;
      give_freed_memory_back();
    });
  }

 private:
  std::atomic<bool> waiting_ = false;
  OffLoopLane lane_;  // last: it ends, running what was posted, first
};

}  // namespace qv_platform::fskit
