#pragma once
// The environment a running agent session injects into its processes
// (preloaded libraries, the session id, the sockets of the session's
// services, command traces). A daemon started from inside a session must not
// inherit it.

#include <string_view>

namespace qv_core::session_shim_environment {

// True for the sixteen shim variables (LD_PRELOAD, DYLD_INSERT_LIBRARIES,
// QV_SESSION_ID, ...) and for names starting with "QV_CMDTRACE_" or
// "QV_BRANCH_". Exact and case-sensitive; bytes that are not UTF-8 count as
// U+FFFD, so such a name never matches.
[[nodiscard]] bool is_session_shim_variable(std::string_view name);

}  // namespace qv_core::session_shim_environment
