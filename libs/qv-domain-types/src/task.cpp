/*
 * Converts the task enums to and from their JSON spellings, and two of the multiplexer-related
 * enums to debug text. Position is the only link between a name and its enumerator: the tables
 * hold no enum values, so a name's index has to equal the value it stands for. The to_json_name
 * overloads and the qv_json_read overloads share one table per enum, so an edit to a table changes
 * writing and reading together.
 */
#include "qv_domain_types/task.hpp"

#include <array>

#include "enum_json.hpp"
#include "qv_json_schema/fragments.hpp"

namespace qv_domain_types::task {
namespace {

// The explicit size rejects a surplus name at compile time but not a missing one: with 12 names
// the 13th element would be an empty view. A name inserted in the middle shifts the spelling of
// the states after it unless TaskState changes the same way.
constexpr std::array<std::string_view, 13> kTaskStates = {
    "draft",    "queued",  "provisioning", "running", "pausing",   "paused", "resuming",
    "stopping", "stopped", "completed",    "failed",  "cancelled", "merged"};
constexpr std::array<std::string_view, 5> kLogLevels = {"error", "warn", "info", "debug", "trace"};
constexpr std::array<std::string_view, 3> kToolStatuses = {"started", "completed", "failed"};
constexpr std::array<std::string_view, 4> kSplitModes = {"none", "horizontal", "vertical", "auto"};
// Runs parallel to kSplitModes: index 1 is "horizontal" in JSON and "Horizontal" in debug text, so
// the two tables must keep one order.
constexpr std::array<std::string_view, 4> kSplitModeDebugNames = {"None", "Horizontal", "Vertical",
                                                                  "Auto"};
constexpr std::array<std::string_view, 13> kMultiplexerDebugNames = {
    "Tmux",    "ITerm2", "Kitty",  "WezTerm", "Zellij", "Screen", "Tilix", "WindowsTerminal",
    "Ghostty", "Vim",    "Neovim", "Emacs",   "Qv"};

}  // namespace

// The span views a table with static storage duration, so callers may keep it for the life of the
// program.
std::span<const std::string_view> task_state_names() {
  return kTaskStates;
}
std::span<const std::string_view> log_level_names() {
  return kLogLevels;
}
std::span<const std::string_view> tool_status_names() {
  return kToolStatuses;
}
std::span<const std::string_view> split_mode_names() {
  return kSplitModes;
}

std::string_view to_json_name(TaskState state) {
  return detail::name_of(kTaskStates, state);
}
std::string_view to_json_name(LogLevel level) {
  return detail::name_of(kLogLevels, level);
}
std::string_view to_json_name(ToolStatus status) {
  return detail::name_of(kToolStatuses, status);
}
std::string_view to_json_name(SplitMode mode) {
  return detail::name_of(kSplitModes, mode);
}
std::string_view debug_name(SplitMode mode) {
  return detail::name_of(kSplitModeDebugNames, mode);
}
std::string_view debug_name(MultiplexerType type) {
  return detail::name_of(kMultiplexerDebugNames, type);
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   TaskState& out) {
  return detail::read_enum(r, v, kTaskStates, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   LogLevel& out) {
  return detail::read_enum(r, v, kLogLevels, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   ToolStatus& out) {
  return detail::read_enum(r, v, kToolStatuses, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   SplitMode& out) {
  return detail::read_enum(r, v, kSplitModes, out);
}

// The mode names are spelled out again here instead of being taken from kSplitModes, so a mode
// added or renamed there needs the same edit in this list, or the schema and the reader would
// disagree.
qv_json::Value split_mode_schema() {
  return qv_json_schema::one_of_strings(
      "How a task launch should be laid out across multiplexer panes.\n\nThis is the "
      "system-level option exposed in the `TaskLaunchParams` builder; it does not depend on any "
      "concrete multiplexer backend.",
      {{"none", "No splitting - create new window"},
       {"horizontal", "Split horizontally (side by side)"},
       {"vertical", "Split vertically (top/bottom)"},
       {"auto", "Auto - let the multiplexer decide the best split direction"}});
}

}  // namespace qv_domain_types::task
