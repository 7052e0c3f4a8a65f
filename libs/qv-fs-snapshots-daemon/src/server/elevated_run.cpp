#include "qv_fs_snapshots_daemon/server/elevated_run.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "child_start.hpp"
#include "exec_bounds.hpp"
#include "launch_request_values.hpp"
#include "log_targets.hpp"
#include "operations/blocking_task.hpp"
#include "plain_child_wait.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_fs_snapshots_daemon/server/canonical_command.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_launch.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_stdio.hpp"
#include "qv_fs_snapshots_daemon/session_relay.hpp"
#include "qv_platform/child_launch.hpp"
#include "qv_platform/exec_limits.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_platform/pre_exec_calls.hpp"
#include "qv_platform/thread_priority.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace child_launch = qv_platform::child_launch;
namespace pre_exec = qv_platform::pre_exec;
using types::ByteString;
using types::Response;

constexpr std::string_view kDenied = "run_elevated_denied";

constexpr StdioFailureWords kElevatedStdioWords{
    .terminal_slave = "failed to duplicate PTY slave fd: ",
    .terminal_copy = "failed to duplicate PTY stdio fd: ",
    .passed_fds = "failed to duplicate stdio fds: ",
    .pipes = "failed to spawn elevated command: "};

using launch_values::groups_for;
using launch_values::text_of;
using launch_values::utf8_text;

// The identity a child takes on between fork and exec; each part is set only
// when present. Groups come first: once the uid is dropped they could no
// longer be changed.
struct IdentitySwitch {
  std::optional<std::vector<gid_t>> groups;
  std::optional<gid_t> gid;
  std::optional<uid_t> uid;
};

class IdentitySwitchHook final : public child_launch::PreExecHook {
 public:
  explicit IdentitySwitchHook(IdentitySwitch identity) : identity_(std::move(identity)) {}

  bool run(child_launch::ChildFailure& failure) const noexcept override {
    int error = 0;
    if (identity_.groups)
      error = pre_exec::set_groups(*identity_.groups);
    if (error == 0 && identity_.gid)
      error = pre_exec::set_gid(*identity_.gid);
    if (error == 0 && identity_.uid)
      error = pre_exec::set_uid(*identity_.uid);
    failure.os_error = error;
    return error == 0;
  }

 private:
  IdentitySwitch identity_;
};

// The switch for `request` run by `daemon`, or nothing when the ids already
// match. Groups are set only by a root daemon: nobody else may.
std::optional<IdentitySwitch> identity_switch(const types::RunElevatedRequest& request,
                                              const PeerCredentials& daemon) {
  const bool gid_differs = request.run_as_gid != daemon.effective_gid;
  const bool uid_differs = request.run_as_uid != daemon.effective_uid;
  if (!gid_differs && !uid_differs)
    return std::nullopt;
  IdentitySwitch identity;
  if (daemon.effective_uid == 0)
    identity.groups = groups_for(request.run_as_uid, request.run_as_gid);
  if (gid_differs)
    identity.gid = request.run_as_gid;
  if (uid_differs)
    identity.uid = request.run_as_uid;
  return identity;
}

// The child's environment: the request's pairs in order, a later pair
// replacing the value of an earlier one with the same name. Names are
// looked up by hash, so a peer's many entries cost in proportion to their
// number, not its square.
std::vector<std::string> environment_of(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::unordered_map<std::string_view, std::size_t> slot_of_name;
  slot_of_name.reserve(pairs.size());
  std::vector<const std::pair<std::string, std::string>*> merged;
  merged.reserve(pairs.size());
  for (const auto& pair : pairs) {
    const auto [slot, made] = slot_of_name.try_emplace(pair.first, merged.size());
    if (made)
      merged.push_back(&pair);
    else
      merged[slot->second] = &pair;
  }
  std::vector<std::string> environment;
  environment.reserve(merged.size());
  for (const auto* pair : merged)
    environment.push_back(pair->first + "=" + pair->second);
  return environment;
}

// The words the child starts with, as the request's bytes become them.
struct ChildWords {
  std::vector<std::string> argv;  // argv[0] already the one the request asked for
  std::vector<std::string> environment;
};

// The child's argv and environment, or the reply refusing them: each entry
// checked as UTF-8, the argv[0] variable taken out, loader variables
// dropped, later names replacing earlier ones. Called off the event loop: a
// peer's request may carry a hundred thousand entries or more.
std::expected<ChildWords, Response> child_words(const types::RunElevatedRequest& request) {
  auto argv = types::argv_to_strings(request.argv);
  if (!argv)
    return std::unexpected(types::error_reply(argv.error()));
  auto env = types::env_to_strings(request.env);
  if (!env)
    return std::unexpected(types::error_reply(env.error()));
  std::optional<std::string> argument_zero;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& [name, value] : *env) {
    if (name == kArgumentZeroVariable)
      argument_zero = std::move(value);
    else if (!is_loader_variable(name))
      pairs.emplace_back(std::move(name), std::move(value));
  }
  ChildWords words{.argv = *std::move(argv), .environment = environment_of(pairs)};
  if (argument_zero)
    words.argv.front() = *std::move(argument_zero);
  return words;
}

Response spawn_failure(std::string_view detail) {
  return types::error_reply("failed to spawn elevated command: " + std::string(detail));
}

// No session socket: the child's output is logged, and its end only takes
// it out of the registry.
asio::awaitable<void> wait_for_child(pid_t pid, session_relay::ChildIo io,
                                     ActiveSessionsHandle sessions) {
  co_await wait_for_plain_child(pid, std::move(io), std::move(sessions), PlainChildEnd{});
}

asio::awaitable<void> relay_child(session_relay::SessionRelayRequest request,
                                  ActiveSessionsHandle sessions) {
  const pid_t pid = request.pid;
  const std::string session_path = request.session_socket;
  const auto outcome = co_await session_relay::relay_session(std::move(request));
  sessions->unregister(static_cast<std::uint32_t>(pid));
  if (!outcome.connected) {
    QV_WARN(log_targets::kServer, "Failed to connect to session socket; killing elevated child",
            {"operation", "run_elevated_relay_connect_failed"}, {"pid", pid},
            {"session_path", session_path},
            {"error", qv_base::os_error_text(outcome.connect_error)});
    co_return;
  }
  if (outcome.wait_status) {
    QV_INFO(log_targets::kServer, "Elevated child process exited",
            {"operation", "run_elevated_exit"}, {"pid", pid},
            {"exit_code",
             static_cast<std::int32_t>(session_relay::exit_code_of(*outcome.wait_status))});
  }
}

}  // namespace

std::expected<void, qv_base::ErrorChain> authorize_elevated_identity(std::uint32_t uid,
                                                                     uid_t daemon_euid) {
  if (daemon_euid == 0 || daemon_euid == uid)
    return {};
  return std::unexpected(qv_base::ErrorChain("RunElevated refused: daemon (euid " +
                                             std::to_string(daemon_euid) + ") cannot run as uid " +
                                             std::to_string(uid)));
}

ElevatedArgvFindings find_in_elevated_argv(const types::RunElevatedRequest& request) {
  if (auto refusal =
          oversize_arguments("RunElevated", request.argv, request.env, qv_platform::exec_limits()))
    return {.oversize = std::move(refusal), .canonical = std::string()};
  const auto refusal = [](std::string_view event, std::string reason) {
    return std::unexpected(
        ElevatedRefusal{.event = event, .operation = kDenied, .reason = std::move(reason)});
  };
  auto canonical = canonical_command_from_argv_bytes(request.argv);
  if (!canonical)
    return {.oversize = std::nullopt,
            .canonical = refusal("Rejected RunElevated: argv canonicalization failed",
                                 canonical.error().with_causes())};
  if (*canonical != text_of(request.canonical_command))
    return {.oversize = std::nullopt,
            .canonical = refusal(
                "Rejected RunElevated: caller-supplied canonical command diverged from argv",
                "RunElevated refused: canonical_command does not match argv")};
  return {.oversize = std::nullopt, .canonical = *std::move(canonical)};
}

std::expected<void, ElevatedRefusal> check_elevated_run(const types::RunElevatedRequest& request,
                                                        const ElevatedArgvFindings& argv,
                                                        DecisionTokenTable& tokens,
                                                        uid_t daemon_euid) {
  const auto logged = [&](ElevatedRefusal refusal) {
    QV_WARN(log_targets::kServer, refusal.event, {"operation", refusal.operation},
            {"requested_uid", request.run_as_uid}, {"reason", refusal.reason});
    return std::unexpected(std::move(refusal));
  };
  const auto refuse = [&](std::string_view event, std::string reason,
                          std::string_view operation = kDenied) {
    return logged(
        ElevatedRefusal{.event = event, .operation = operation, .reason = std::move(reason)});
  };
  if (!argv.canonical)
    return logged(argv.canonical.error());
  const std::string& canonical = *argv.canonical;
  if (auto valid = tokens.validate_and_consume(text_of(request.decision_token), canonical,
                                               request.run_as_uid, request.run_as_gid);
      !valid) {
    return refuse("Rejected RunElevated: decision_token validation failed",
                  valid.error().with_causes());
  }
  if (auto allowed = authorize_elevated_identity(request.run_as_uid, daemon_euid); !allowed) {
    return refuse("Rejected RunElevated: daemon cannot assume requested identity",
                  allowed.error().with_causes(), "run_elevated_denied_identity");
  }
  return {};
}

bool is_loader_variable(std::string_view name) {
  return name.starts_with("LD_") || name.starts_with("DYLD_");
}

asio::awaitable<Response> run_elevated(types::RunElevatedRequest request,
                                       const ReceivedFdGuard& received,
                                       ActiveSessionsHandle sessions, LaunchRequester requester,
                                       ElevatedRunContext context) {
  if (request.argv.empty())
    co_return types::error_reply("argv is empty");
  // The request's entries are freed there too, once the words and the
  // program's name are made of them: nothing later reads them.
  std::string program_name;
  auto worked_out = co_await operations::run_blocking_task<std::expected<ChildWords, Response>>(
      [&request, &program_name] {
        qv_platform::give_way_to_other_threads();
        auto words = child_words(request);
        program_name = text_of(request.argv.front());
        decltype(request.argv)().swap(request.argv);
        decltype(request.env)().swap(request.env);
        return words;
      });
  if (!worked_out)
    co_return spawn_failure(worked_out.error().with_causes());
  if (!*worked_out)
    co_return std::move(*worked_out).error();
  ChildWords words = **std::move(worked_out);

  child_launch::ChildPlan plan;
  plan.argv = std::move(words.argv);
  plan.environment = std::move(words.environment);
  // Entered after the identity switch: a directory the user could not
  // enter itself is not entered for it.
  if (!request.workdir.empty())
    plan.working_directory = utf8_text(request.workdir).value_or("/");
  // The child's PATH is the requester's; the program is found as the daemon
  // finds its own tools, so no directory another user can write to supplies
  // what runs as root.
  auto program = operations::resolve_program(program_name, context.daemon.effective_uid == 0,
                                             context.search_path, *context.host);
  if (!program)
    co_return spawn_failure(qv_base::os_error_text(program.error()));
  plan.program_candidates = child_launch::program_candidates(*program, context.search_path);

  const auto received_numbers = received.numbers();
  const bool has_session = !request.session_socket.empty();
  auto stdio = prepare_child_stdio({.stdio_mode = request.stdio_mode,
                                    .fd_count = request.fd_count,
                                    .received = received_numbers,
                                    .has_session = has_session},
                                   kElevatedStdioWords, nullptr);
  if (!stdio)
    co_return types::error_reply(stdio.error());
  stdio->closer = received.sender();
  plan.standard_streams = stdio->child_streams();

  const auto identity = identity_switch(request, context.daemon);
  std::shared_ptr<const child_launch::PreExecHook> hook;
  if (identity)
    hook = std::make_shared<const IdentitySwitchHook>(*identity);
  const auto pid = co_await start_child(std::move(plan), std::move(hook), context.start_timing,
                                        context.lanes, requester.identity.effective_uid);
  // The child has its copies; the daemon's must go, or a terminal or pipe
  // would never report the child's end.
  stdio->close_child_copies();
  if (!pid)
    co_return spawn_failure(pid.error().text());

  auto connect_as = session_socket_identity(requester, context.daemon.effective_uid);
  sessions->register_session(static_cast<std::uint32_t>(*pid), std::nullopt,
                             std::move(requester.slot));
  QV_INFO(log_targets::kServer, "Elevated child process spawned",
          {"operation", "run_elevated_spawn"}, {"pid", *pid}, {"command", program_name},
          {"uid", request.run_as_uid}, {"gid", request.run_as_gid},
          {"stdio_mode", request.stdio_mode});

  const auto executor = co_await asio::this_coro::executor;
  if (has_session) {
    // Named before the call: a braced temporary as a coroutine argument is
    // miscompiled by g++ 12.
    session_relay::SessionRelayRequest relay{
        .session_socket = utf8_text(request.session_socket).value_or(""),
        .pid = *pid,
        .io = std::move(stdio->relayed),
        .kind = session_relay::LaunchKind::elevated_run,
        .connect_as = std::move(connect_as),
        .on_activity = {}};
    asio::co_spawn(executor, relay_child(std::move(relay), std::move(sessions)), asio::detached);
  } else {
    asio::co_spawn(executor, wait_for_child(*pid, std::move(stdio->relayed), std::move(sessions)),
                   asio::detached);
  }
  co_return types::response::ElevatedLaunched{
      types::ElevatedLaunchedData{.code = 0, .stdio_mode = request.stdio_mode}};
}

}  // namespace qv_fs_snapshots_daemon::server
