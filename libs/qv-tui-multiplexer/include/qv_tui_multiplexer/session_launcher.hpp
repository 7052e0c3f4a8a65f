#pragma once
// Starts a task's agent sessions in panes of one terminal tool.
//
//   auto launcher = std::make_unique<SessionLauncher>(std::move(backend));
//   const TaskLaunchResult result =
//       co_await launcher->launch_via_task_manager(task_manager, std::move(params));
//
// Every agent instance the request asks for is prepared through the task
// manager, one after another; then each prepared session gets a pane: the
// first through the task layout (on tmux always a new window "qv-task-<id>"),
// every later one as an even split of the pane placed just before it. tmux
// windows and panes are named, coloured and tagged with "@qv_task_id" and
// "@qv_session_id", and each pane is registered with the task manager as its
// session's host.
//
// The launch fails only when nothing started ("All task launches failed:
// ...") or when an arena of two different agents started just one of them
// ("Arena launch incomplete: ..."); otherwise it succeeds with the sessions
// that started, in launch order, and logs the failures of the rest.

#include <memory>

#include "qv_launcher_api/tier1_session_launcher.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_tui_multiplexer::session_launcher {

class SessionLauncher final : public qv_background::Tier1SessionLauncher {
 public:
  // `backend` must not be null.
  explicit SessionLauncher(std::unique_ptr<const qv_mux_core::Multiplexer> backend) noexcept
      : backend_(std::move(backend)) {}

  // Keeps nothing from one launch to the next; the backend is only used from
  // inside the operation, which blocks its thread while the tool runs.
  [[nodiscard]] asio::awaitable<qv_core::task_manager::TaskLaunchResult> launch_via_task_manager(
      qv_core::task_manager::SharedTaskManager task_manager,
      qv_core::task_manager::TaskLaunchParams params) const override;

  [[nodiscard]] const qv_mux_core::Multiplexer& backend() const noexcept { return *backend_; }

 private:
  std::unique_ptr<const qv_mux_core::Multiplexer> backend_;
};

}  // namespace qv_tui_multiplexer::session_launcher
