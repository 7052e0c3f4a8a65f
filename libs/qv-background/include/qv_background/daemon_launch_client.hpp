#pragma once
// The launch client of the resident launcher: it makes sure the unified
// daemon runs, connects a task manager to its control socket and lets the
// session launcher of the user's terminal open one pane per agent.
//
//   const SharedLaunchClient client = std::make_shared<DaemonRpcLaunchClient>();
//   const SubmissionResult result = block_on_launch(client, std::move(params));
//
// Each submission reads the environment again:
//   QV_DAEMON_PID_FILE         the daemon's pid file (empty: the default)
//   QV_DAEMON_CONTROL_SOCK     its control socket (empty: the default)
//   QV_BACKGROUND_QV_BIN       the command-line tool that runs the daemon,
//                              taken exactly as set ("qv" when unset)
//   QV_DAEMON_CLIENT_NO_AUTOSPAWN  any value: never start a daemon, only
//                              wait for one, and take no client lock
// A daemon it has to start runs as
//   <tool> --log-file <pid file with extension "log"> daemon serve --daemon-child
// with this process's environment plus QV_DAEMON_PID_FILE and
// QV_DAEMON_CONTROL_SOCK naming the two paths. Starting is serialised with
// every other client by the daemon client lock beside the pid file.
//
// Failures, by the outer message the launcher shows:
//   "ensuring unified daemon is running: <the daemon client's message>",
//   with the daemon client's causes beneath it; where the tool could not be
//   started, the first cause names it and where the name came from
//   ("starting the qv tool \"/opt/qv\" that QV_BACKGROUND_QV_BIN names")
//   the session-launcher builder's own text (after the daemon is connected)
//   "Tier-2 session launch failed: <why>"
//   "Tier-2 session launcher succeeded without reporting a session id"
// A daemon started by a submission keeps running whatever happens next.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "qv_background/launch_client.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_launcher_api/tier1_session_launcher.hpp"
#include "qv_server/client/options.hpp"

namespace qv_background {

using SessionLauncherBuilder =
    std::function<std::expected<std::unique_ptr<Tier1SessionLauncher>, qv_base::ErrorChain>()>;

// What a submission may be given besides the environment; tests shorten the
// wait and script the launcher.
struct DaemonLaunchSettings {
  // Bounds the wait for the client lock and the whole daemon start.
  std::chrono::nanoseconds daemon_timeout = std::chrono::seconds(10);
  // Called once the daemon is connected; the terminal's session launcher
  // when empty.
  SessionLauncherBuilder build_launcher = {};
};

class DaemonRpcLaunchClient final : public Tier1LaunchClient {
 public:
  DaemonRpcLaunchClient() = default;
  explicit DaemonRpcLaunchClient(DaemonLaunchSettings settings) : settings_(std::move(settings)) {}

  [[nodiscard]] asio::awaitable<SubmissionResult> launch_task(
      TaskLaunchParams params) const override;

 private:
  DaemonLaunchSettings settings_;
};

// The daemon start a submission asks for, read from the environment now
// (see above), bounded by `timeout`.
[[nodiscard]] qv_server::client::EnsureDaemonOptions submission_daemon_options(
    std::chrono::nanoseconds timeout);

}  // namespace qv_background
