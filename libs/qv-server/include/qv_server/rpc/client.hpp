#pragma once
// `RpcTaskManager`, the task manager that forwards every operation to the
// unified daemon over one connection to its control socket.
//
//   auto stream = co_await qv_ipc::connect_trusted(socket_path);
//   auto manager = RpcTaskManager::connect(std::move(*stream));
//   auto session = co_await manager->prepare_session(params);
//
// Each operation draws the next request id (1 for the first request of a
// connection), sends one request and waits, without a time limit, for the
// reply carrying that id; replies may come in any order. A reader started by
// `connect` reads every frame the daemon sends, hands replies to their
// waiting operations and fans pushed task events out to per-task channels.
// When the connection ends, or a frame cannot be read, the reader ends and
// every waiting operation, and every later one, fails with the closed-channel
// text. Nothing reconnects. Dropping a waiting operation abandons it: the
// daemon may still carry it out, and its reply is discarded.
//
// Failures are ErrorChains; their texts (with_causes) follow one rule, with
// exceptions named at the operations:
//   the exchange failed    "RpcTaskManager: transport error: <why>"
//   an Error reply         "RpcTaskManager: server error (kind=<n>): <message>"
//   another reply variant  "RpcTaskManager: unexpected reply: <its debug form>"
// Message bytes that are not UTF-8 show as U+FFFD. A refusal text the daemon
// sends inside its result reaches the caller unchanged. Warnings and debug
// events go to qv_trace under the target "qv_server::rpc::client".
//
// The manager, its reader and the tasks it starts run on the stream's
// executor; the manager must not outlive that executor's context.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_core/control_plane_wire.hpp"
#include "qv_core/task_manager.hpp"
#include "qv_ipc/ipc_stream.hpp"
#include "qv_server/rpc/pending.hpp"
#include "qv_server/rpc/subscriptions.hpp"

namespace qv_server::rpc::client {

using qv_core::control_plane_wire::ControlRequest;
namespace task_manager = qv_core::task_manager;

inline constexpr std::string_view kTraceTarget = "qv_server::rpc::client";

// The longest reply body read. A longer frame ends the reader, before anything
// is allocated for it, as an undecodable one does.
inline constexpr std::size_t kMaxReplyBodyBytes = 16 * 1024 * 1024;

// What waiting operations fail with once the reader has ended.
inline constexpr std::string_view kResponseChannelClosed =
    "RpcTaskManager: response channel closed (daemon disconnected?)";

// The reply that carried a request's id, or why the exchange failed: the
// system's text of the failed write, or kResponseChannelClosed.
using Exchange = std::expected<ControlResponse, qv_base::ErrorChain>;

// The write half of the connection, one whole frame at a time.
class FrameWriter;

class RpcTaskManager final : public task_manager::TaskManager {
 public:
  // Takes over a connected, trusted control-socket stream and starts the
  // reader on the stream's executor. Never fails.
  [[nodiscard]] static std::shared_ptr<RpcTaskManager> connect(qv_ipc::IpcStream stream);

  RpcTaskManager(const RpcTaskManager&) = delete;
  RpcTaskManager& operator=(const RpcTaskManager&) = delete;
  ~RpcTaskManager() override;

  // Registers a reply slot under the request's id, writes the request's frame
  // whole and waits for the reply with that id. Frames of concurrent
  // operations never interleave.
  [[nodiscard]] asio::awaitable<Exchange> send_and_await(ControlRequest request) const;

  // Writes in a task of its own and waits for nothing; a failed write is only
  // a warning. The reply is discarded.
  void set_mcp_config_path(std::optional<std::filesystem::path> path) const override;

  // A daemon Error of kind 1 still gives the server-error text; another
  // variant gives "RpcTaskManager: unexpected response variant for
  // launch_task: <debug form>"; a result that does not read gives
  // "RpcTaskManager: malformed TaskLaunchResult JSON"; parameters that cannot
  // be written "RpcTaskManager: encode TaskLaunchParams: <why>" (nothing is
  // sent, the request id is used up).
  asio::awaitable<task_manager::OperationResult<task_manager::LaunchedSessions>> launch_task(
      task_manager::TaskLaunchParams params) const override;

  // Never fails: any failure leaves "default" alone and a debug event
  // "RpcTaskManager: no fleet targets; offering the workstation only" whose
  // `error` is "transport error: <why>", "unexpected reply to GetFleetTargets:
  // <debug form>" or the result's own error (see fleet_choices.hpp).
  asio::awaitable<std::vector<std::string>> fleet_target_choices() const override;

  // Failures beyond the rule: "encode TaskLaunchParams: <why>" (nothing is
  // sent) and "RpcTaskManager: decode PreparedSession result: <why>".
  asio::awaitable<task_manager::OperationResult<task_manager::PreparedSession>> prepare_session(
      task_manager::TaskLaunchParams params) const override;

  // A non-empty error text in the reply is the failure, unchanged. An agent
  // choice that cannot be written fails with "encode AgentChoice: <why>".
  asio::awaitable<task_manager::Outcome> register_external_session(
      std::string session_id, std::uint32_t reserved, std::string multiplexer,
      std::string window_id, std::string pane_id, task_manager::AgentChoice agent) const override;

  // The first call for a task id subscribes with the daemon in a task of its
  // own and returns a receiver of every event the task's channel carries;
  // later calls send nothing and see events from the call on. A failed
  // subscription is only a warning: the receiver gets no events.
  task_manager::BroadcastReceiver<SessionEvent> task_events_receiver(
      std::string task_id) const override;

  // Starts at `running` and follows the status events of the task's event
  // subscription; sends nothing.
  task_manager::WatchReceiver<TaskState> task_status_watcher(std::string task_id) const override;

  // Never fails: a failed exchange or an unexpected reply gives two empty
  // lists, and a list that does not read is empty on its own.
  asio::awaitable<task_manager::InitialTasks> get_initial_tasks() const override;

  // The models travel as one compact JSON array; a choice that cannot be
  // written fails with "RpcTaskManager: encode models: <why>" (nothing is
  // sent). A result that does not read: "RpcTaskManager: malformed
  // SaveDraftResult JSON".
  asio::awaitable<task_manager::Outcome> save_draft_task(
      std::string first, std::string second, std::string third, std::string fourth,
      std::vector<task_manager::AgentChoice> models) const override;

  // An Error of kind 1 gives "Unimplemented: <message>". A result that does
  // not read: "RpcTaskManager: malformed TaskStopResult JSON".
  asio::awaitable<task_manager::Outcome> stop_task(std::string task_id) const override;

  // An Error of kind 1 gives "Unimplemented: <message>". A result that does
  // not read: "RpcTaskManager: decode SendPrompt result: <why>".
  asio::awaitable<task_manager::Outcome> send_prompt(std::string task_id,
                                                     std::string prompt) const override;

  // A result that does not read: "RpcTaskManager: malformed TaskStopResult JSON".
  asio::awaitable<task_manager::Outcome> clear_task(std::string task_id) const override;

  // A result that does not read: "RpcTaskManager: decode
  // cleanup_arena_workspace result: <why>".
  asio::awaitable<task_manager::Outcome> cleanup_arena_workspace(
      std::string arena_workspace_id) const override;

  // A repository path that is not UTF-8 fails with "encode
  // PrepareWorkspaceRequestPayload: <why>" before an id is drawn or anything
  // is sent. A result that does not read: "RpcTaskManager: decode
  // PreparedWorkspace result: <why>".
  asio::awaitable<task_manager::OperationResult<task_manager::PreparedWorkspace>> prepare_workspace(
      std::filesystem::path repo_path, task_manager::StartingPoint starting_point,
      task_manager::WorkingCopyMode working_copy_mode, std::optional<std::string> fs_snapshots,
      std::optional<std::string> task_id) const override;

  // The path travels as text, bytes that are not UTF-8 as U+FFFD. A result
  // that does not read: "RpcTaskManager: decode CleanupWorkspace result: <why>".
  asio::awaitable<task_manager::Outcome> cleanup_workspace(
      std::string text, std::filesystem::path path) const override;

  // "rpc (over daemon control socket)".
  std::string_view description() const override;

  // Blocks the calling thread until the reply comes, while other threads run
  // the stream's executor: never call it where no other thread runs that
  // context (a single-threaded runtime deadlocks). Every failure is a warning
  // and an empty list.
  std::vector<task_manager::TaskLaunchCommand> launch_commands(
      const task_manager::TaskLaunchParams& params) const override;

 private:
  RpcTaskManager(std::shared_ptr<FrameWriter> writer, std::shared_ptr<Pending> pending,
                 std::shared_ptr<Subscriptions> subscriptions);

  // The next request id of this connection.
  [[nodiscard]] std::uint64_t draw_request_id() const;

  std::shared_ptr<FrameWriter> writer_;
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<Subscriptions> subscriptions_;
  mutable std::atomic<std::uint64_t> next_request_id_{1};
};

}  // namespace qv_server::rpc::client
