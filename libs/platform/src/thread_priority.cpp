#include "qv_platform/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace qv_platform {
namespace {

// A tenth of the weight of a thread at the default priority: the event
// loop is picked first whenever it has work, while the worker still gets a
// fair part of a processor nothing else wants.
constexpr int kGivingWayNice = 10;

}  // namespace

void give_way_to_other_threads() noexcept {
  // On Linux a thread id names that one thread to setpriority.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kGivingWayNice);
}

}  // namespace qv_platform
