#pragma once
// What voice input tells the launcher: its state changes, errors, saved
// recordings and dictated text, one event at a time over a channel
// (audio_entry.hpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace qv_background::audio {

enum class AudioEntryState : std::uint8_t {
  Idle,
  Listening,
  Capturing,
  Processing,
  Transmitting,
  Sent,
  Cancelled,
  Failed,
};

// "idle", "listening enabled", "capturing audio", "processing audio",
// "transmitting audio", "audio sent", "audio cancelled", "audio failed".
[[nodiscard]] std::string_view state_text(AudioEntryState state) noexcept;

// What voice input tells the launcher, in this order of variants.
namespace audio_entry_event {
struct State {
  AudioEntryState state;
  friend bool operator==(const State&, const State&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
// An always-on recording the tool accepted.
struct SavedWav {
  std::filesystem::path path;
  friend bool operator==(const SavedWav&, const SavedWav&) = default;
};
struct DictationStarted {
  friend bool operator==(const DictationStarted&, const DictationStarted&) = default;
};
// Dictated text for the prompt.
struct Transcript {
  std::string text;
  friend bool operator==(const Transcript&, const Transcript&) = default;
};
}  // namespace audio_entry_event

using AudioEntryEvent =
    std::variant<audio_entry_event::State, audio_entry_event::Error, audio_entry_event::SavedWav,
                 audio_entry_event::DictationStarted, audio_entry_event::Transcript>;

// "State(Listening)", "Error(\"...\")", ... for logs and test output.
[[nodiscard]] std::string debug_string(const AudioEntryEvent& event);

}  // namespace qv_background::audio
