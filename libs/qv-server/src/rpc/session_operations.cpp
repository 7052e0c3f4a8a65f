// The session and workspace operations of RpcTaskManager: preparing and
// registering agent sessions, workspaces and their clean-up, and the blocking
// launch-command query.

#include <asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <utility>

#include "frame_writer.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/task_manager_records.hpp"
#include "qv_core/workspace_prep.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_ssz/bytes.hpp"
#include "qv_trace/trace.hpp"
#include "reply_rule.hpp"

namespace qv_server::rpc::client {
namespace {

using qv_core::workspace_prep::PrepareWorkspaceRequestPayload;
using task_manager::OperationResult;
using task_manager::Outcome;

// Runs `operation` on `executor` and blocks the calling thread until it
// finishes; other threads must run the executor's context meanwhile.
template <class T>
T block_on(const asio::any_io_executor& executor, asio::awaitable<T> operation) {
  // `result` and `operation` are captured by reference, so this frame must outlive the operation's
  // run; blocking in future.get() keeps it in place.
  std::promise<T> result;
  auto future = result.get_future();
  asio::co_spawn(
      executor, [&]() -> asio::awaitable<void> { result.set_value(co_await std::move(operation)); },
      [&](std::exception_ptr failure) {
        // An operation that throws never reaches set_value, so its exception is stored here and
        // rethrown by future.get(). After a success nothing is touched: the caller may have
        // returned already and `result` be gone.
        if (failure)
          result.set_exception(failure);
      });
  return future.get();
}

}  // namespace

// Sends the launch parameters as JSON and reads the {"Ok": value} or {"Err": text} envelope of the
// reply. Parameters that cannot be encoded fail before anything is sent; the id drawn for them
// then stays unused, and no slot is registered for it.
asio::awaitable<OperationResult<task_manager::PreparedSession>> RpcTaskManager::prepare_session(
    task_manager::TaskLaunchParams params) const {
  const auto request_id = draw_request_id();
  auto params_json = task_manager::to_json(params);
  if (!params_json)
    co_return std::unexpected(std::move(params_json).error().context("encode TaskLaunchParams"));
  ControlRequest request{ControlRequest::PrepareSession{
      {.request_id = request_id, .params_json = *std::move(params_json)}}};
  const auto exchange = co_await send_and_await(std::move(request));
  // An "Err" text from the daemon comes back unchanged; the decode message is used only when the
  // envelope itself cannot be read.
  co_return envelope_result<ControlResponse::PrepareSession>(
      exchange, task_manager::read_prepared_session_envelope,
      "RpcTaskManager: decode PreparedSession result");
}

// Unlike the envelope operations, this one gets a reply with a plain `error` field: empty means
// success, anything else is the failure.
asio::awaitable<Outcome> RpcTaskManager::register_external_session(
    std::string session_id, std::uint32_t reserved, std::string multiplexer, std::string window_id,
    std::string pane_id, task_manager::AgentChoice agent) const {
  const auto request_id = draw_request_id();
  // The agent choice travels as JSON inside the request, while the other fields are sent as they
  // are. An encoding failure returns before anything is sent.
  auto agent_json = qv_domain_types::agent::write_agent_choice(agent);
  if (!agent_json)
    co_return std::unexpected(
        qv_base::as_error_chain(std::move(agent_json).error()).context("encode AgentChoice"));
  ControlRequest request{ControlRequest::RegisterExternalSession{{
      .request_id = request_id,
      .session_id = std::move(session_id),
      .reserved = reserved,
      .multiplexer = std::move(multiplexer),
      .window_id = std::move(window_id),
      .pane_id = std::move(pane_id),
      .agent_json = *std::move(agent_json),
  }}};
  const auto exchange = co_await send_and_await(std::move(request));
  // `reply` points into `exchange`, so `exchange` has to stay alive until the error text has been
  // copied out.
  const auto reply = apply_reply_rule<ControlResponse::RegisterExternalSession>(exchange);
  if (!reply)
    co_return std::unexpected(reply.error());
  // The daemon's text becomes the whole error, without the "RpcTaskManager:" prefix the reply rule
  // gives its own failures.
  if (!(*reply)->error.empty())
    co_return std::unexpected(
        qv_base::ErrorChain(qv_base::utf8_lossy(qv_ssz::as_text((*reply)->error))));
  co_return Outcome{};
}

asio::awaitable<Outcome> RpcTaskManager::cleanup_arena_workspace(
    std::string arena_workspace_id) const {
  const auto request_id = draw_request_id();
  ControlRequest request{ControlRequest::CleanupArenaWorkspace{
      {.request_id = request_id, .workspace_id = std::move(arena_workspace_id)}}};
  const auto exchange = co_await send_and_await(std::move(request));
  // Three sources of failure share this Outcome: the exchange or reply was not the expected one,
  // the daemon answered {"Err": text}, or the envelope could not be read.
  co_return envelope_result<ControlResponse::CleanupArenaWorkspace>(
      exchange, task_manager::read_unit_envelope,
      "RpcTaskManager: decode cleanup_arena_workspace result");
}

// Packs its arguments into one JSON payload, so the request itself holds just an id and that text.
// An absent `fs_snapshots` or `task_id` stays an empty optional in the payload.
asio::awaitable<OperationResult<task_manager::PreparedWorkspace>> RpcTaskManager::prepare_workspace(
    std::filesystem::path repo_path, task_manager::StartingPoint starting_point,
    task_manager::WorkingCopyMode working_copy_mode, std::optional<std::string> fs_snapshots,
    std::optional<std::string> task_id) const {
  // Encoded before the request id is drawn: a refused path uses up no id.
  // (A named payload: g++ 12 mishandles braced temporaries in coroutines.)
  const PrepareWorkspaceRequestPayload payload{
      .repo_path = std::move(repo_path),
      .starting_point = std::move(starting_point),
      .working_copy_mode = working_copy_mode,
      .fs_snapshots = std::move(fs_snapshots),
      .task_id = std::move(task_id),
  };
  auto payload_json = qv_core::workspace_prep::to_json(payload);
  if (!payload_json)
    co_return std::unexpected(
        std::move(payload_json).error().context("encode PrepareWorkspaceRequestPayload"));
  // The id needs no local of its own: send_and_await reads it back from the request to register
  // the reply slot.
  ControlRequest request{ControlRequest::PrepareWorkspace{
      {.request_id = draw_request_id(), .payload_json = *std::move(payload_json)}}};
  const auto exchange = co_await send_and_await(std::move(request));
  co_return envelope_result<ControlResponse::PrepareWorkspace>(
      exchange, qv_core::workspace_prep::read_prepared_workspace_envelope,
      "RpcTaskManager: decode PreparedWorkspace result");
}

asio::awaitable<Outcome> RpcTaskManager::cleanup_workspace(std::string text,
                                                           std::filesystem::path path) const {
  const auto request_id = draw_request_id();
  ControlRequest request{ControlRequest::CleanupWorkspace{{
      .request_id = request_id,
      .text = std::move(text),
      .path = qv_base::utf8_lossy(path.native()),
  }}};
  const auto exchange = co_await send_and_await(std::move(request));
  co_return envelope_result<ControlResponse::CleanupWorkspace>(
      exchange, task_manager::read_unit_envelope, "RpcTaskManager: decode CleanupWorkspace result");
}

// Blocks its thread for the whole round trip, so it must not run on the only thread that serves
// the writer's executor: the reply would never be read. Failures are not returned: each is logged
// as a warning and gives an empty list, which a caller cannot tell from a daemon that offered no
// commands.
std::vector<task_manager::TaskLaunchCommand> RpcTaskManager::launch_commands(
    const task_manager::TaskLaunchParams& params) const {
  auto params_json = task_manager::to_json(params);
  if (!params_json) {
    QV_WARN(kTraceTarget, "RpcTaskManager: encode TaskLaunchParams for launch_commands",
            {"err", params_json.error().with_causes()});
    return {};
  }
  ControlRequest request{ControlRequest::LaunchCommands{
      {.request_id = draw_request_id(), .params_json = *std::move(params_json)}}};
  const auto exchange = block_on(writer_->executor(), send_and_await(std::move(request)));
  if (!exchange) {
    QV_WARN(kTraceTarget, "RpcTaskManager: launch_commands transport error",
            {"err", exchange.error().with_causes()});
    return {};
  }
  // Checked apart from other unexpected replies, so that the warning shows the daemon's kind and
  // message rather than a debug form.
  if (const auto* error = std::get_if<ControlResponse::Error>(&exchange->value)) {
    QV_WARN(kTraceTarget, "RpcTaskManager: launch_commands server error",
            {"kind", error->value.kind},
            {"message", qv_base::utf8_lossy(qv_ssz::as_text(error->value.message))});
    return {};
  }
  const auto* reply = std::get_if<ControlResponse::LaunchCommands>(&exchange->value);
  if (reply == nullptr) {
    QV_WARN(kTraceTarget, "RpcTaskManager: unexpected reply to launch_commands",
            {"other", qv_core::control_plane_wire::debug_string(*exchange)});
    return {};
  }
  // This reply carries `commands_json`, not a `result_json`, so envelope_result does not fit it.
  auto commands = task_manager::read_launch_commands(qv_ssz::as_text(reply->value.commands_json));
  if (!commands) {
    QV_WARN(kTraceTarget, "RpcTaskManager: decode launch commands response failed",
            {"err", commands.error().to_string()});
    return {};
  }
  return *std::move(commands);
}

}  // namespace qv_server::rpc::client
