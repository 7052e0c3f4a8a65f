/*
 * Opens an agent pane through a backend, either in a new window or beside the pane this process
 * runs in. create_task_layout picks the route from the split mode, and both routes deliver the
 * same window and pane pair. place_task_layout wraps it with the fallback, which relies on the
 * split route checking its surroundings before it starts anything. No state is kept between calls.
 */
#include "qv_tui_multiplexer/task_layout.hpp"

#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace qv_tui_multiplexer {
namespace {

using qv_mux_core::CommandOptions;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;

constexpr std::string_view kTarget = "qv_tui_multiplexer";
constexpr std::uint8_t kSplitPercent = 50;

// An empty list is no environment at all, so backends that hand the
// environment over through a wrapper do not build one for nothing.
std::optional<std::span<const EnvVar>> pane_environment(const TaskLayoutSpec& spec) {
  if (!spec.environment || spec.environment->empty())
    return std::nullopt;
  return spec.environment;
}

}  // namespace

SplitDirection split_direction_of(SplitMode split) noexcept {
  switch (split) {
    case SplitMode::Horizontal:
      return SplitDirection::Horizontal;
    case SplitMode::Vertical:
      return SplitDirection::Vertical;
    // None arrives here when the session launcher splits off later panes of a task that asked for
    // no split.
    case SplitMode::None:
    case SplitMode::Auto:
      break;
  }
  return SplitDirection::Auto;
}

std::string AwMuxError::to_string() const {
  // A null mux_error() means the payload holds the string, so the std::get below cannot throw.
  if (const auto* error = mux_error())
    return "multiplexer error: " + error->to_string();
  return "layout error: " + std::get<std::string>(payload_);
}

AwMuxResult<TaskLayout> AwMultiplexer::create_task_layout(const TaskLayoutSpec& spec) const {
  TaskLayout layout =
      QV_TRY(spec.split == SplitMode::None ? open_in_new_window(spec) : split_current_pane(spec));
  // The pane exists and runs its command; a tool that cannot bring it to the
  // front leaves the launch no worse.
  if (spec.focus)
    (void)backend_->focus_pane(layout.agent_pane);
  return layout;
}

AwMuxResult<TaskLayout> AwMultiplexer::place_task_layout(const TaskLayoutSpec& spec) const {
  auto layout = create_task_layout(spec);
  // A failed new window is returned as it is, since the fallback would only repeat the same
  // request.
  if (layout || spec.split == SplitMode::None)
    return layout;
  QV_WARN(kTarget, "Split layout failed; falling back to a new window",
          {"task_id", std::string(spec.task_id)}, {"error", layout.error().to_string()});
  // The copy is shallow and still borrows the caller's texts. It goes through create_task_layout
  // again so that the focus request is honoured for the new window too.
  TaskLayoutSpec in_new_window = spec;
  in_new_window.split = SplitMode::None;
  return create_task_layout(in_new_window);
}

AwMuxResult<TaskLayout> AwMultiplexer::open_in_new_window(const TaskLayoutSpec& spec) const {
  const std::string window_name = "qv-task-" + std::string(spec.task_id);
  const WindowOptions options{
      .title = window_name,
      .cwd = spec.working_directory,
      .profile = std::nullopt,
      .init_command = spec.agent_command,
      .focus = spec.focus,
      .env = pane_environment(spec),
  };
  WindowId window = QV_TRY(backend_->open_window(options));

  // Backends that cannot list panes (or list none) run the command in the
  // window itself, so the window is what later steps address.
  auto panes = backend_->list_panes(window);
  // Only NotAvailable counts as being unable to list panes; other errors end the call, with the
  // window already open.
  if (!panes && panes.error().kind() != MuxError::Kind::NotAvailable)
    return std::unexpected(AwMuxError(std::move(panes.error())));
  // Copies the window's identifier when there is no pane to take, which has to happen before the
  // next line moves it away.
  PaneId agent_pane = panes && !panes->empty() ? panes->front() : window;
  return TaskLayout{.window = std::move(window), .agent_pane = std::move(agent_pane)};
}

AwMuxResult<TaskLayout> AwMultiplexer::split_current_pane(const TaskLayoutSpec& spec) const {
  // A failing query passes on as a Multiplexer error, while a query that finds no pane becomes a
  // Layout error; place_task_layout falls back on both.
  std::optional<PaneId> current_pane = QV_TRY(backend_->current_pane());
  if (!current_pane)
    return std::unexpected(
        AwMuxError::layout("Not running in a multiplexer pane, cannot create split view"));

  // Asked before the split, so a missing window is noticed while no agent runs yet. After the
  // split, the fallback would start the agent a second time.
  std::optional<WindowId> current_window = QV_TRY(backend_->current_window());
  if (!current_window)
    return std::unexpected(
        AwMuxError::layout("Not running in a multiplexer window, cannot create split view"));

  const CommandOptions options{.cwd = spec.working_directory, .env = pane_environment(spec)};
  // No window is passed, as the current pane alone says what to split; the window found above is
  // only reported back.
  PaneId pane =
      QV_TRY(backend_->split_pane(std::nullopt, *current_pane, split_direction_of(spec.split),
                                  kSplitPercent, options, spec.agent_command));
  return TaskLayout{.window = std::move(*current_window), .agent_pane = std::move(pane)};
}

}  // namespace qv_tui_multiplexer
