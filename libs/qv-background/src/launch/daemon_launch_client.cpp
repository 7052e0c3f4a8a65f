#include "qv_background/daemon_launch_client.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qv_background/tier1_session_launcher_builder.hpp"
#include "qv_base/quoted.hpp"
#include "qv_server/client/ensure_daemon.hpp"
#include "qv_server/environment.hpp"
#include "qv_server/paths.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_server/spawn.hpp"

namespace qv_background {
namespace {

namespace fs = std::filesystem;
namespace paths = qv_server::paths;

constexpr const char* kPidFileVariable = "QV_DAEMON_PID_FILE";
constexpr const char* kControlSocketVariable = "QV_DAEMON_CONTROL_SOCK";
constexpr const char* kToolVariable = "QV_BACKGROUND_QV_BIN";
constexpr std::string_view kDefaultTool = "qv";
constexpr std::string_view kEnsureFailurePrefix = "ensuring unified daemon is running: ";

// The variable's value when set and not empty.
std::optional<fs::path> path_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return fs::path(value);
}

// The tool a submission starts the daemon with, as a cause names it: the
// system's reason alone ("No such file or directory") does not say which
// program it could not run, nor where that name came from.
std::string tool_started(const std::string& tool) {
  if (std::getenv(kToolVariable) == nullptr)
    return "starting the qv tool " + qv_base::quoted(tool) + " found on PATH (" + kToolVariable +
           " is unset)";
  return "starting the qv tool " + qv_base::quoted(tool) + " that " + kToolVariable + " names";
}

// The daemon client's failure behind the launcher's own prefix. Only the
// outer message is prefixed, so the launcher's row reads as the daemon
// client's message did, and every cause stays beneath it for the log; a
// child that could not be started gets the tool named among the causes.
qv_base::ErrorChain ensure_failure(const qv_base::ErrorChain& failure, const std::string& tool) {
  std::vector<std::string> messages = failure.chain();
  if (messages.front() == qv_server::spawn::kSpawnChildFailure)
    messages.insert(messages.begin() + 1, tool_started(tool));
  messages.front().insert(0, kEnsureFailurePrefix);
  qv_base::ErrorChain chain(messages.back());
  for (std::size_t cause = messages.size() - 1; cause > 0; --cause)
    chain = chain.context(messages[cause - 1]);
  return chain;
}

}  // namespace

qv_server::client::EnsureDaemonOptions submission_daemon_options(std::chrono::nanoseconds timeout) {
  const fs::path pid_file =
      path_variable(kPidFileVariable).value_or(paths::default_pid_file_path());
  const fs::path control_sock =
      path_variable(kControlSocketVariable).value_or(paths::default_control_socket_path());
  const char* tool = std::getenv(kToolVariable);

  qv_server::client::EnsureDaemonOptions options;
  options.pid_file = pid_file;
  options.control_sock = control_sock;
  options.spawn_args = {tool == nullptr ? std::string(kDefaultTool) : std::string(tool),
                        "--log-file",
                        paths::with_extension(pid_file, "log").native(),
                        "daemon",
                        "serve",
                        "--daemon-child"};
  // Appended even when the process has them: the later pair is the one the
  // daemon receives, so it always publishes where this client looks.
  options.env = qv_server::environment::process_environment();
  options.env.push_back({kPidFileVariable, pid_file.native()});
  options.env.push_back({kControlSocketVariable, control_sock.native()});
  options.timeout = timeout;
  return options;
}

asio::awaitable<SubmissionResult> DaemonRpcLaunchClient::launch_task(
    TaskLaunchParams params) const {
  qv_server::client::EnsureDaemonOptions options =
      submission_daemon_options(settings_.daemon_timeout);
  const std::string tool = options.spawn_args.front();
  auto stream = co_await qv_server::client::ensure_daemon_running(std::move(options));
  if (!stream)
    co_return std::unexpected(ensure_failure(stream.error(), tool));
  const auto task_manager = qv_server::rpc::client::RpcTaskManager::connect(*std::move(stream));

  // Only now: the user's terminal is chosen for this very submission, and a
  // terminal that cannot host panes is reported as such rather than as a
  // daemon failure.
  auto launcher =
      settings_.build_launcher ? settings_.build_launcher() : build_tier1_session_launcher();
  if (!launcher)
    co_return std::unexpected(std::move(launcher).error());
  const auto result =
      co_await (*launcher)->launch_via_task_manager(task_manager, std::move(params));
  launcher->reset();
  co_return session_launch_result_to_submission_result(result);
}

}  // namespace qv_background
