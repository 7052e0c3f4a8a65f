/*
 * Accepts an event about a child process and does nothing.
 */
#include "events.hpp"

namespace qv_proc_contain {

void child_event(EventLevel, std::string_view, pid_t, std::error_code) {}

}  // namespace qv_proc_contain
