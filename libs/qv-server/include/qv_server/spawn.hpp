#pragma once
// Starting the unified daemon as a detached process of its own: a new
// session with no terminal, standard input and output on the null device,
// standard error appended to the daemon log, and none of an agent session's
// shim variables, so that the daemon outlives the process that started it
// and belongs to no session.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_proc_contain/child.hpp"
#include "qv_server/environment.hpp"

namespace qv_server::spawn {

// Where a start's environment starts from.
enum class EnvironmentBase : std::uint8_t {
  // This process's environment, with the start's pairs applied on top.
  Inherited,
  // Nothing: the start's pairs are the child's whole environment (a start
  // prepared from the host's current build).
  Exact,
};

// What one start runs.
struct PreparedSpawn {
  std::vector<std::string> command_line;  // the program first
  environment::EnvList environment;
  EnvironmentBase base = EnvironmentBase::Inherited;

  [[nodiscard]] bool from_current_build() const noexcept { return base == EnvironmentBase::Exact; }
  friend bool operator==(const PreparedSpawn&, const PreparedSpawn&) = default;
};

// `base`, then `given`, without every pair whose name is a session-shim
// variable (qv_core::session_shim_environment), compared by name alone.
[[nodiscard]] environment::EnvList sanitized_detached_daemon_env(const environment::EnvList& base,
                                                                 const environment::EnvList& given);

// The message of a child that could not be started, the program's name
// left to the caller, which knows where it came from.
inline constexpr std::string_view kSpawnChildFailure = "spawning detached daemon child";

// Starts `prepared` detached. Standard error goes to the path after the
// first "--log-file" that has one (its directory created, the file opened
// for appending), else to the null device. The child inherits its standard
// streams and `inherited_fds` (the readiness channel's write end), no other
// descriptor. Errors: "spawn_detached requires at least the program path as
// the first arg", "creating daemon log parent <dir>", "opening daemon stderr
// log <path>", "spawning detached daemon child", each with the OS error as
// cause. The caller owns the child: hand it to a ReapOnDrop.
[[nodiscard]] std::expected<qv_proc_contain::Child, qv_base::ErrorChain> spawn_detached_inner(
    const PreparedSpawn& prepared, std::span<const int> inherited_fds = {});

// The path after the first "--log-file" of `command_line` that has an
// element after it (element 0 included), if any.
[[nodiscard]] std::optional<std::string> log_file_argument(
    const std::vector<std::string>& command_line);

}  // namespace qv_server::spawn
