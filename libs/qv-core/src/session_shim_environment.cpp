#include "qv_core/session_shim_environment.hpp"

#include <algorithm>
#include <array>

namespace qv_core::session_shim_environment {
namespace {

constexpr std::array<std::string_view, 16> kShimVariables = {
    "LD_PRELOAD",
    "DYLD_INSERT_LIBRARIES",
    "QV_SESSION_ID",
    "QV_RUNNER_AGENT_FILE",
    "QV_RECORDER_IPC_SOCKET",
    "QV_TASK_MANAGER_SOCKET",
    "QV_TASK_MANAGER_DIRECT_SOCKET",
    "QV_NOTIFICATION_SOCKET",
    "QV_NOTIFICATION_SINK_SOCKET",
    "QV_SAFETY_PROMPT_SOCKET",
    "QV_REMOTE_COMMAND_EXEC_SOCKET",
    "QV_DAEMON_SPAWN_SOCKET",
    "QV_DAEMON_SPAWN_PID_FILE",
    "QV_DAEMON_SPAWN_OWNER_PID",
    "STACKABLE_HOOKS_LOG",
    "STACKABLE_HOOKS_FORK_PROBE_DIR",
};

constexpr std::array<std::string_view, 2> kShimPrefixes = {"QV_CMDTRACE_", "QV_BRANCH_"};

}  // namespace

// Every name and prefix is ASCII, so comparing raw bytes gives the same answer
// as comparing the lossily decoded text: a non-UTF-8 byte can match nothing.
bool is_session_shim_variable(std::string_view name) {
  if (std::ranges::find(kShimVariables, name) != kShimVariables.end())
    return true;
  return std::ranges::any_of(kShimPrefixes,
                             [&](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace qv_core::session_shim_environment
