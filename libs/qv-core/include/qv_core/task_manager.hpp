#pragma once
// The task manager: the one interface through which the program asks for task
// and session work (launching tasks, preparing agent sessions and workspaces,
// registering the panes that host sessions, following a task's events and
// state, reading and changing tasks) without knowing where that work happens.
//
// An implementation is shared by reference count (`SharedTaskManager`) and is
// safe to call from several coroutines and threads at once: every operation
// is const, so it keeps any mutable state behind its own locks.
//
// Operations come in three kinds:
//  - synchronous: return their result directly;
//  - asynchronous: return an asio awaitable that owns its arguments (taken by
//    value) and may outlive the call;
//  - receiver-returning: synchronous, returning a channel end that the
//    implementation keeps feeding.
// Failures are ErrorChains whose with_causes() is a single-line text the
// caller shows or logs unchanged; there is no error enumeration here. No operation fails by
// throwing or by a lost task.

#include <qv_core/task_channels.hpp>
#include <qv_core/task_launch_params.hpp>
#include <qv_core/task_manager_records.hpp>
#include <qv_core/workspace_prep.hpp>
#include <qv_domain_types/task_records.hpp>

#include <qv_base/error_chain.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_domain_types::session_event {
class SessionEvent;
}  // namespace qv_domain_types::session_event

namespace qv_core::task_manager {

using qv_domain_types::session_event::SessionEvent;
using qv_domain_types::task::TaskExecution;
using qv_domain_types::task::TaskInfo;
using qv_domain_types::task::TaskState;
using workspace_prep::PreparedWorkspace;

// Success without a value, or the failure.
using Outcome = std::expected<void, qv_base::ErrorChain>;
// A value, or the failure.
template <class T>
using OperationResult = std::expected<T, qv_base::ErrorChain>;

// The sessions a launch started and their working directories.
using LaunchedSessions = TaskLaunchResult::Success;

// Saved drafts and task executions, as the launcher first shows them.
struct InitialTasks {
  std::vector<TaskInfo> drafts;
  std::vector<TaskExecution> executions;
  bool operator==(const InitialTasks&) const = default;
};

class TaskManager {
 public:
  virtual ~TaskManager() = default;

  // Sends the path in the background; nothing is awaited or reported (a
  // failed send is only logged). Call from inside an asio runtime.
  virtual void set_mcp_config_path(std::optional<std::filesystem::path> path) const = 0;

  virtual asio::awaitable<OperationResult<LaunchedSessions>> launch_task(
      TaskLaunchParams params) const = 0;

  // Never fails: "default" (this workstation) first, then per fleet server
  // its name and one "<server>/<executor>" entry per executor. Failures
  // leave just "default".
  virtual asio::awaitable<std::vector<std::string>> fleet_target_choices() const = 0;

  // Everything needed to start one agent in a pane; `params` names that one
  // agent in `models`.
  virtual asio::awaitable<OperationResult<PreparedSession>> prepare_session(
      TaskLaunchParams params) const = 0;

  // Registers the pane that hosts a session. `reserved` is always 0 here.
  virtual asio::awaitable<Outcome> register_external_session(
      std::string session_id, std::uint32_t reserved, std::string multiplexer,
      std::string window_id, std::string pane_id, AgentChoice agent) const = 0;

  // The task's events in the order the daemon pushes them. Always returns a
  // receiver; one that can get no events simply receives none. Call from
  // inside an asio runtime.
  virtual BroadcastReceiver<SessionEvent> task_events_receiver(std::string task_id) const = 0;

  // The task's state, signalling when it changes.
  virtual WatchReceiver<TaskState> task_status_watcher(std::string task_id) const = 0;

  // Never fails: failures yield empty lists.
  virtual asio::awaitable<InitialTasks> get_initial_tasks() const = 0;

  // The four texts are the daemon's and travel unchanged, in this order.
  virtual asio::awaitable<Outcome> save_draft_task(std::string first, std::string second,
                                                   std::string third, std::string fourth,
                                                   std::vector<AgentChoice> models) const = 0;

  virtual asio::awaitable<Outcome> stop_task(std::string task_id) const = 0;
  virtual asio::awaitable<Outcome> send_prompt(std::string task_id, std::string prompt) const = 0;
  virtual asio::awaitable<Outcome> clear_task(std::string task_id) const = 0;
  virtual asio::awaitable<Outcome> cleanup_arena_workspace(
      std::string arena_workspace_id) const = 0;

  // The only operation with a default: completes at once with 0 and sends
  // nothing.
  virtual asio::awaitable<OperationResult<std::uint64_t>> reconcile_session_workspaces() const;

  virtual asio::awaitable<OperationResult<PreparedWorkspace>> prepare_workspace(
      std::filesystem::path repo_path, StartingPoint starting_point,
      WorkingCopyMode working_copy_mode, std::optional<std::string> fs_snapshots,
      std::optional<std::string> task_id) const = 0;

  // The text is the daemon's and travels unchanged before the path.
  virtual asio::awaitable<Outcome> cleanup_workspace(std::string text,
                                                     std::filesystem::path path) const = 0;

  // A fixed, non-empty text naming the implementation for diagnostics.
  virtual std::string_view description() const = 0;

  // Blocks the calling thread until the daemon answers: never call it from a
  // task of a single-threaded runtime. Never fails: failures yield an empty
  // list.
  virtual std::vector<TaskLaunchCommand> launch_commands(const TaskLaunchParams& params) const = 0;

 protected:
  TaskManager() = default;
  TaskManager(const TaskManager&) = default;
  TaskManager& operator=(const TaskManager&) = default;
};

using SharedTaskManager = std::shared_ptr<const TaskManager>;

}  // namespace qv_core::task_manager
