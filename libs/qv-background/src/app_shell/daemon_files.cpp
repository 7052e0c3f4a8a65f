/*
 * Works out where the daemon's pid file and the instance lock live. A non-empty environment
 * variable decides each path. Otherwise the pid file takes the server's default and the lock goes
 * beside the pid file, so moving the pid file moves the lock too.
 */
#include "qv_background/app_shell/daemon_files.hpp"

#include <optional>
#include <string>

#include "qv_server/paths.hpp"

namespace qv_background {
namespace {

constexpr std::string_view kPidFileVariable = "QV_DAEMON_PID_FILE";
constexpr std::string_view kInstanceLockVariable = "QV_BACKGROUND_INSTANCE_LOCK";

std::optional<std::filesystem::path> non_empty_path(const EnvironmentLookup& environment,
                                                    std::string_view name) {
  auto value = environment(name);
  // A variable set to the empty string counts as unset, so it falls back to the default instead of
  // giving an empty path.
  if (!value || value->empty())
    return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

}  // namespace

std::filesystem::path tier1_daemon_pid_file_path() {
  return tier1_daemon_pid_file_path(process_environment());
}

std::filesystem::path tier1_daemon_pid_file_path(const EnvironmentLookup& environment) {
  if (auto given = non_empty_path(environment, kPidFileVariable))
    return *std::move(given);
  return qv_server::paths::default_pid_file_path();
}

// Swaps the last component: /run/a/x.pid with the name n gives /run/a/n. A bare x.pid has an empty
// parent and gives the relative path n.
std::filesystem::path beside_daemon_pid_file(const std::filesystem::path& pid_file,
                                             std::string_view name) {
  return pid_file.parent_path() / std::filesystem::path(std::string(name));
}

std::filesystem::path instance_lock_path(const EnvironmentLookup& environment) {
  if (auto given = non_empty_path(environment, kInstanceLockVariable))
    return *std::move(given);
  return beside_daemon_pid_file(tier1_daemon_pid_file_path(environment), kInstanceLockFileName);
}

}  // namespace qv_background
