// Display texts of the launcher's enumerations, one table per enumeration in
// declaration order.

#include <array>
#include <cstddef>
#include <string>

#include "qv_background/view_model/launcher_panel.hpp"
#include "qv_background/view_model/panel_rows.hpp"
#include "qv_background/view_model/records.hpp"
#include "qv_background/view_model/voice_state.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/quoted.hpp"

namespace qv_background::view_model {
namespace {

// Indexes the table with the enumerator's numeric value, so a new, removed or moved enumerator
// needs the same change in its table. A value past the end makes at() throw std::out_of_range
// instead of reading beyond the array. A list shorter than the declared size still compiles and
// leaves empty strings at the end, so size and list have to change together.
template <class Enum, std::size_t N>
std::string_view from_table(const std::array<std::string_view, N>& table, Enum value) {
  return table.at(static_cast<std::size_t>(value));
}

// validate_web_chat_submit lowers these and puts them in its message, as in "... is not ready:
// sign in needed", so a label has to read well in the middle of a sentence too.
constexpr std::array<std::string_view, 3> kAvailabilityLabels = {"Ready", "Sign in needed",
                                                                 "Not available"};
constexpr std::array<std::string_view, 3> kResultsModeLabels = {"Open tabs", "Side-by-side",
                                                                "Summarize"};
constexpr std::array<std::string_view, 5> kVoiceModeLabels = {
    "Audio off", "Push-to-talk", "Hold-to-talk", "Call active", "Always-on leader"};
constexpr std::array<std::string_view, 7> kAudioStatusLabels = {
    "Idle", "Listening", "Transcribing", "Sending", "Sent", "Cancelled", "Failed"};
// Runs parallel to kAudioStatusLabels: index 4 is "Sent" there and "success" here. A status added
// to one table needs an entry at the same index in the other.
constexpr std::array<std::string_view, 7> kAudioStatusTones = {
    "neutral", "warning", "warning", "warning", "success", "neutral", "error"};
constexpr std::array<std::string_view, 4> kScreenContextLabels = {
    "Screen off", "Metadata only", "Screenshot/OCR", "Vision summary"};
constexpr std::array<std::string_view, 4> kSplitModeLabels = {"New window", "Horizontal split",
                                                              "Vertical split", "Auto split"};
constexpr std::array<std::string_view, 4> kWorkingCopyLabels = {"Isolated", "CoW overlay",
                                                                "Worktree", "In place"};
constexpr std::array<std::string_view, 8> kPanelRowKindNames = {
    "navigate", "check", "radio", "switch", "cycle", "stepper", "count", "divider"};
// Read in both directions, by panel_key and by launcher_panel_from_str, so the keys must stay
// distinct: the reverse search stops at the first hit.
constexpr std::array<std::string_view, 9> kPanelKeys = {"workspace", "manager",      "task-options",
                                                        "agents",    "repository",   "branch",
                                                        "services",  "chat-options", "profile"};

}  // namespace

std::string_view label(ChatServiceAvailability availability) {
  return from_table(kAvailabilityLabels, availability);
}
std::string_view label(ChatResultsMode mode) {
  return from_table(kResultsModeLabels, mode);
}
std::string_view label(VoiceMode mode) {
  return from_table(kVoiceModeLabels, mode);
}
std::string_view label(AudioStatus status) {
  return from_table(kAudioStatusLabels, status);
}
std::string_view tone(AudioStatus status) {
  return from_table(kAudioStatusTones, status);
}
std::string_view label(ScreenContextMode mode) {
  return from_table(kScreenContextLabels, mode);
}
std::string_view label(qv_core::task_manager::SplitMode mode) {
  return from_table(kSplitModeLabels, mode);
}
std::string_view label(qv_core::task_manager::WorkingCopyMode mode) {
  return from_table(kWorkingCopyLabels, mode);
}
// Words the same flag that build_task_launch_params turns into the "notify-only" or
// "metadata-commits" delivery method.
std::string_view delivery_label(bool notify_only) {
  return notify_only ? "Notify only" : "Metadata commits";
}
std::string_view kind_name(PanelRowKind kind) {
  return from_table(kPanelRowKindNames, kind);
}
std::string_view panel_key(LauncherPanel panel) {
  return from_table(kPanelKeys, panel);
}

// The inverse of panel_key. The comparison is exact, so "Branch" is an error while "branch" is
// found at index 5 and cast back to the enumerator with that value.
std::expected<LauncherPanel, qv_base::ErrorChain> launcher_panel_from_str(std::string_view key) {
  for (std::size_t index = 0; index < kPanelKeys.size(); ++index) {
    if (kPanelKeys[index] == key)
      return static_cast<LauncherPanel>(index);
  }
  return std::unexpected(qv_base::ErrorChain("unknown launcher panel " + qv_base::quoted(key)));
}

}  // namespace qv_background::view_model
