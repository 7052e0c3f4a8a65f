#pragma once
// Starting the unified daemon through the session recorder. A daemon that a
// process inside an agent session starts itself would belong to that session
// and end with it, so the session's recorder offers to start it instead. It
// announces the offer in the environment of the session's processes:
//   QV_DAEMON_SPAWN_PID_FILE   the pid file of the daemon it starts
//   QV_DAEMON_SPAWN_SOCKET     its socket that takes the request
//   QV_DAEMON_SPAWN_OWNER_PID  the process the offer is not for (its owner)

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <qv_base/error_chain.hpp>

namespace qv_server::daemon_spawn_route {

class DaemonSpawnRoute {
 public:
  // The route for the daemon whose pid file is `pid_file`, read from the
  // environment on every call. None unless QV_DAEMON_SPAWN_PID_FILE names
  // the same file, compared component by component without resolving links
  // or ".." (doubled and trailing separators and interior "." do not
  // matter; case does), and QV_DAEMON_SPAWN_SOCKET is set and not empty.
  // None as well when QV_DAEMON_SPAWN_OWNER_PID, trimmed of white space, is
  // a decimal u32 (an optional "+" allowed) equal to this process's id; a
  // value that is not such a number, or not UTF-8, does not stop the route.
  [[nodiscard]] static std::optional<DaemonSpawnRoute> for_daemon(
      const std::filesystem::path& pid_file);

  explicit DaemonSpawnRoute(std::string socket_path) : socket_path_(std::move(socket_path)) {}

  // Asks the recorder to start the daemon, blocking for at most 30 seconds
  // per send or receive. Success when it reports the daemon started; else
  // "cannot start the Quorvel daemon from inside an agent session: the
  // session's recorder at <socket> did not start it (<reason>). ..." with
  // the recorder's refusal (invalid UTF-8 shown as U+FFFD) or the failure of
  // the exchange as the reason. Nothing is retried.
  [[nodiscard]] std::expected<void, qv_base::ErrorChain> request_spawn() const;

  // The recorder's socket, exactly as the environment gave it.
  [[nodiscard]] const std::string& socket_path() const noexcept { return socket_path_; }

  friend bool operator==(const DaemonSpawnRoute&, const DaemonSpawnRoute&) = default;

 private:
  std::string socket_path_;
};

}  // namespace qv_server::daemon_spawn_route
