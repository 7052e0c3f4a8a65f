// Display texts of the launcher's enumerations, one table per enumeration in
// declaration order.

#include <array>
#include <cstddef>

#include "qv_background/view_model/records.hpp"
#include "qv_background/view_model/voice_state.hpp"

namespace qv_background::view_model {
namespace {

template <class Enum, std::size_t N>
std::string_view from_table(const std::array<std::string_view, N>& table, Enum value) {
  return table.at(static_cast<std::size_t>(value));
}

constexpr std::array<std::string_view, 3> kAvailabilityLabels = {"Ready", "Sign in needed",
                                                                 "Not available"};
constexpr std::array<std::string_view, 3> kResultsModeLabels = {"Open tabs", "Side-by-side",
                                                                "Summarize"};
constexpr std::array<std::string_view, 5> kVoiceModeLabels = {
    "Audio off", "Push-to-talk", "Hold-to-talk", "Call active", "Always-on leader"};
constexpr std::array<std::string_view, 7> kAudioStatusLabels = {
    "Idle", "Listening", "Transcribing", "Sending", "Sent", "Cancelled", "Failed"};
constexpr std::array<std::string_view, 7> kAudioStatusTones = {
    "neutral", "warning", "warning", "warning", "success", "neutral", "error"};
constexpr std::array<std::string_view, 4> kScreenContextLabels = {
    "Screen off", "Metadata only", "Screenshot/OCR", "Vision summary"};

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

}  // namespace qv_background::view_model
