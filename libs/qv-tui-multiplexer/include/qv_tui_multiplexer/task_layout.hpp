#pragma once
// The first pane of a task: a new window, or a split of the pane this
// process runs in, on any backend.
//
//   const AwMultiplexer layout(*backend);
//   const TaskLayout placed = QV_TRY(layout.place_task_layout({
//       .task_id = "7", .agent_command = "exec claude", .split = SplitMode::Vertical}));
//   ... placed.window, placed.agent_pane ...
//
// A requested split that fails (outside any multiplexer pane, say) is retried
// once as a new window, with a warning.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qv_domain_types/task.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_tui_multiplexer {

using qv_domain_types::task::SplitMode;

// What the agent pane needs; a borrowed view whose texts, path and list must
// outlive the call.
struct TaskLayoutSpec {
  // Environment of the agent's command, in order; absent or empty: none.
  std::optional<std::span<const qv_mux_core::EnvVar>> environment = std::nullopt;
  std::string_view task_id;
  // Working directory of the agent pane; null: the backend's choice.
  const std::filesystem::path* working_directory = nullptr;
  // The shell command the agent pane runs.
  std::optional<std::string_view> agent_command = std::nullopt;
  // Whether the agent pane comes to the front.
  bool focus = false;
  // None: a new window; Horizontal, Vertical, Auto: a split of the current
  // pane that way.
  SplitMode split = SplitMode::None;
};

// The backend's split for a requested one; None and Auto both leave the
// direction to the backend.
[[nodiscard]] qv_mux_core::SplitDirection split_direction_of(SplitMode split) noexcept;

struct TaskLayout {
  qv_mux_core::WindowId window;
  qv_mux_core::PaneId agent_pane;

  friend bool operator==(const TaskLayout&, const TaskLayout&) = default;
};

// The error of the layout operations.
class AwMuxError {
 public:
  enum class Kind : std::uint8_t { Multiplexer, Layout };

  // Implicit, so that a backend's failure passes through QV_TRY.
  AwMuxError(qv_mux_core::MuxError error) : payload_(std::move(error)) {}  // NOLINT
  [[nodiscard]] static AwMuxError layout(std::string message) {
    return AwMuxError(std::move(message));
  }

  [[nodiscard]] Kind kind() const noexcept {
    return std::holds_alternative<qv_mux_core::MuxError>(payload_) ? Kind::Multiplexer
                                                                   : Kind::Layout;
  }
  // The backend's error, for Multiplexer.
  [[nodiscard]] const qv_mux_core::MuxError* mux_error() const noexcept {
    return std::get_if<qv_mux_core::MuxError>(&payload_);
  }
  // "multiplexer error: {}" with the backend's error, or "layout error: {}".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const AwMuxError&, const AwMuxError&) = default;

 private:
  explicit AwMuxError(std::variant<qv_mux_core::MuxError, std::string> payload)
      : payload_(std::move(payload)) {}

  std::variant<qv_mux_core::MuxError, std::string> payload_;
};

template <typename T>
using AwMuxResult = std::expected<T, AwMuxError>;

// A view over one backend, which must outlive it.
class AwMultiplexer {
 public:
  explicit AwMultiplexer(const qv_mux_core::Multiplexer& backend) noexcept : backend_(&backend) {}

  // Opens the agent pane as `spec` asks, stopping at the first failing step;
  // nothing already opened is closed again. A new window is named
  // "qv-task-<task id>"; its agent pane is the first pane the backend lists,
  // or the window itself when the backend lists none or cannot list panes.
  // Focusing the agent pane is best effort.
  [[nodiscard]] AwMuxResult<TaskLayout> create_task_layout(const TaskLayoutSpec& spec) const;

  // create_task_layout, and when a requested split fails, once more as a new
  // window; the first error then shows only in the warning.
  [[nodiscard]] AwMuxResult<TaskLayout> place_task_layout(const TaskLayoutSpec& spec) const;

 private:
  [[nodiscard]] AwMuxResult<TaskLayout> open_in_new_window(const TaskLayoutSpec& spec) const;
  [[nodiscard]] AwMuxResult<TaskLayout> split_current_pane(const TaskLayoutSpec& spec) const;

  const qv_mux_core::Multiplexer* backend_;
};

}  // namespace qv_tui_multiplexer
