#pragma once
// Structured events about child processes that nobody waits for.

#include <sys/types.h>

#include <string_view>
#include <system_error>

namespace qv_proc_contain {

enum class EventLevel { Debug, Warn };

// Emits `message` with the child's pid and the error as fields.
void child_event(EventLevel level, std::string_view message, pid_t pid, std::error_code error);

}  // namespace qv_proc_contain
