/*
 * Starts a daemon process and hands back a waiter for its readiness, or nothing when readiness
 * cannot be signalled. Refusals come first, then a spawn route that lets a recorder do the
 * starting; only without a route is a command prepared and spawned here. The readiness channel
 * ties the two processes together: its token travels in the environment and its write end as an
 * inherited descriptor.
 */
#include "qv_server/client/production_spawner.hpp"

#include <cstdlib>

#include "log_target.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"
#include "qv_proc_contain/reap_on_drop.hpp"
#include "qv_server/current_build.hpp"
#include "qv_server/daemon_spawn_route.hpp"
#include "qv_server/spawn.hpp"
#include "qv_trace/trace.hpp"

namespace qv_server::client {
namespace {

using environment::EnvList;
using environment::EnvVar;
using spawn::EnvironmentBase;
using spawn::PreparedSpawn;

constexpr std::string_view kInProcessVariable = "QV_DAEMON_INPROC";
constexpr std::string_view kReadyTokenVariable = "QV_DAEMON_READY_TOKEN";

// Whatever valid UTF-8 value the variable has counts as a request, "0" included; a value that is
// not UTF-8 counts as unset.
bool in_process_daemon_requested() {
  const char* value = std::getenv(kInProcessVariable.data());
  return value != nullptr && qv_base::is_valid_utf8(value);
}

PreparedSpawn prepare(const EnsureDaemonOptions& options) {
  const auto lookup = current_build::CurrentBuild::lookup_for_daemon(options.pid_file);
  if (const auto* build = lookup.current()) {
    if (auto rewritten = build->daemon_spawn(options.spawn_args, options.env)) {
      QV_INFO(kLogTarget, "starting the daemon from the host's current build",
              {"requested", options.spawn_args.front()}, {"launcher", rewritten->args.front()});
      // The list is already the whole environment, so it is passed as exact; laid over the
      // inherited one, variables that daemon_spawn removed would come back.
      return {std::move(rewritten->args), std::move(rewritten->env), EnvironmentBase::Exact};
    }
  }
  return {options.spawn_args, options.env, EnvironmentBase::Inherited};
}

}  // namespace

SpawnResult ProductionSpawner::spawn(const EnsureDaemonOptions& options) {
  if (in_process_daemon_requested())
    return std::unexpected(
        qv_base::ErrorChain(std::string(kInProcessVariable) +
                            " is set but no in-process daemon entry was provided; use "
                            "ensure_daemon_running_for_tests in test code"));
  if (options.spawn_args.empty())
    return std::unexpected(
        qv_base::ErrorChain("ensure_daemon_running: spawn_args must not be empty"));
  // Asked before anything is prepared, because a routed daemon is started elsewhere and yields no
  // channel to wait on.
  if (const auto route = daemon_spawn_route::DaemonSpawnRoute::for_daemon(options.pid_file)) {
    if (auto requested = route->request_spawn(); !requested)
      return std::unexpected(std::move(requested).error());
    return std::nullopt;
  }

  PreparedSpawn prepared = prepare(options);
  auto channel = qv_ipc::readiness::ReadinessChannel::create();
  if (!channel)
    QV_WARN(kLogTarget, "could not create readiness channel; falling back to PID-file polling",
            {"err", qv_base::os_error_text(channel.error())});
  // Tokens already listed go first, so that the only one listed belongs to this channel.
  std::erase_if(prepared.environment,
                [](const EnvVar& var) { return var.name == kReadyTokenVariable; });
  std::vector<int> inherited;
  if (channel) {
    prepared.environment.push_back({std::string(kReadyTokenVariable), channel->token()});
    inherited.push_back(channel->write_fd());
  }

  auto child = spawn::spawn_detached_inner(prepared, inherited);
  if (!child)
    return std::unexpected(std::move(child).error());  // the channel closes both ends
  // Dropped at once: the daemon runs on, and is reaped whenever it ends.
  { const qv_proc_contain::reap_on_drop::ReapOnDrop reaped(*std::move(child)); }
  // An empty result is still a success: the child was started, but no readiness signal will come.
  if (!channel)
    return std::nullopt;
  return std::move(*channel).into_waiter();
}

}  // namespace qv_server::client
