#pragma once
// The closed vocabularies the system exchanges about tasks. The JSON
// spellings below are the only text forms read and written (case-sensitive).

#include <cstdint>
#include <span>
#include <string_view>

#include "qv_json/fwd.hpp"
#include "qv_json/value.hpp"

namespace qv_domain_types::task {

// "draft" "queued" "provisioning" "running" "pausing" "paused" "resuming"
// "stopping" "stopped" "completed" "failed" "cancelled" "merged"
enum class TaskState : std::uint8_t {
  Draft,
  Queued,
  Provisioning,
  Running,
  Pausing,
  Paused,
  Resuming,
  Stopping,
  Stopped,
  Completed,
  Failed,
  Cancelled,
  Merged,
};

// "error" "warn" "info" "debug" "trace"
enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };

// The state of a tool call: "started" "completed" "failed"
enum class ToolStatus : std::uint8_t { Started, Completed, Failed };

// How a task launch is laid out across multiplexer panes: "none"
// "horizontal" "vertical" "auto".
enum class SplitMode : std::uint8_t { None, Horizontal, Vertical, Auto };

// The terminal multiplexers, emulators and editors that can host agent panes.
enum class MultiplexerType : std::uint8_t {
  Tmux,
  ITerm2,
  Kitty,
  WezTerm,
  Zellij,
  Screen,
  Tilix,
  WindowsTerminal,
  Ghostty,
  Vim,
  Neovim,
  Emacs,
  Qv,
};

// JSON spellings in ordinal order.
[[nodiscard]] std::span<const std::string_view> task_state_names();
[[nodiscard]] std::span<const std::string_view> log_level_names();
[[nodiscard]] std::span<const std::string_view> tool_status_names();
[[nodiscard]] std::span<const std::string_view> split_mode_names();

[[nodiscard]] std::string_view to_json_name(TaskState state);
[[nodiscard]] std::string_view to_json_name(LogLevel level);
[[nodiscard]] std::string_view to_json_name(ToolStatus status);
[[nodiscard]] std::string_view to_json_name(SplitMode mode);

// Debug forms: the variant names ("Horizontal", "ITerm2", ...).
[[nodiscard]] std::string_view debug_name(SplitMode mode);
[[nodiscard]] std::string_view debug_name(MultiplexerType type);

// Readers of an enumeration without data (see qv_json::read_unit_variant):
// the spelling as a string, or an object whose one key is the spelling with
// null (inside session events also {}) as its value.
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, TaskState&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, LogLevel&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, ToolStatus&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, SplitMode&);

// JSON Schema of SplitMode: a oneOf of the four spellings with their meanings.
[[nodiscard]] qv_json::Value split_mode_schema();

}  // namespace qv_domain_types::task
