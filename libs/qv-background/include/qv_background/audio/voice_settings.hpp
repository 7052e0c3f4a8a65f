#pragma once
// The voice-input settings of the launcher: defaults, the QV_BACKGROUND_*
// voice variables, and the value parsers the command line applies on top of
// them with the option's name in place of the variable's.
//
//   auto config = QV_TRY(VoiceDesktopConfig::from_env());
//   config.silence_timeout_ms = QV_TRY(parse_millis("--voice-silence-timeout-ms", text));
//
// Durations are unsigned counts: every value a user can type fits, which
// std::chrono's signed nanosecond ticks would not (they wrap above 2^63 ns).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv_background/environment.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_voice/capture/device_selection.hpp"

namespace qv_background::audio {

using qv_background::EnvironmentLookup;
using qv_background::SettingResult;

struct VoiceDesktopConfig {
  // Checked by the shortcut registration, not here.
  std::string hold_to_talk_hotkey = "Cmd+Alt+Space";
  bool always_on = false;
  // Whether `always_on` was given by the variable or the option, rather than
  // left at its default; start-up weighs it against the saved choice.
  bool always_on_explicit = false;
  std::string leader = "Belmor";            // non-empty, trimmed
  std::string leader_suffix = "please";     // non-empty, trimmed
  std::uint64_t silence_timeout_ms = 1500;  // closes an always-on speech segment
  std::uint64_t max_capture_seconds = 120;  // longest capture and longest segment
  qv_voice::capture::AudioDeviceSelection microphone;
  bool save_audio = true;  // keep the WAV files of successful hand-offs

  // The defaults with the voice variables applied in this order:
  // QV_BACKGROUND_HOLD_TO_TALK_HOTKEY (trimmed; blank keeps the default),
  // QV_BACKGROUND_ALWAYS_ON_AUDIO, QV_BACKGROUND_VOICE_LEADER,
  // QV_BACKGROUND_VOICE_LEADER_SUFFIX, QV_BACKGROUND_VOICE_SILENCE_TIMEOUT_MS,
  // QV_BACKGROUND_VOICE_MAX_CAPTURE_SECONDS,
  // QV_BACKGROUND_VOICE_MICROPHONE_DEVICE, QV_BACKGROUND_VOICE_SAVE_AUDIO. A
  // variable that is unset or not UTF-8 keeps the default; the first that
  // fails to parse is the error.
  [[nodiscard]] static SettingResult<VoiceDesktopConfig> from_env();
  [[nodiscard]] static SettingResult<VoiceDesktopConfig> from_lookup(
      const EnvironmentLookup& lookup);

  // Trims Unicode white space; fails with "voice leader must not be empty"
  // (respectively "voice leader suffix must not be empty"), leaving the field
  // as it was.
  SettingResult<void> set_leader(std::string_view value);
  SettingResult<void> set_leader_suffix(std::string_view value);

  // "<leader>, <leader_suffix>": what always-on speech must carry.
  [[nodiscard]] std::string leader_phrase() const { return leader + ", " + leader_suffix; }

  friend bool operator==(const VoiceDesktopConfig&, const VoiceDesktopConfig&) = default;
};

// After trimming Unicode white space and lowering ASCII letters: "1", "true",
// "yes", "on" or "0", "false", "no", "off"; anything else fails with
// "<name> must be true or false".
[[nodiscard]] SettingResult<bool> parse_bool(std::string_view name, std::string_view value);

// A trimmed unsigned decimal (one leading "+" allowed) above 0. Fails with
// "<name> must be an integer number of milliseconds" (or "... of seconds"),
// caused by "cannot parse integer from empty string", "invalid digit found
// in string" or "number too large to fit in target type"; and 0 with
// "<name> must be greater than zero".
[[nodiscard]] SettingResult<std::uint64_t> parse_millis(std::string_view name,
                                                        std::string_view value);
[[nodiscard]] SettingResult<std::uint64_t> parse_seconds(std::string_view name,
                                                         std::string_view value);

// A microphone selection in its text form; fails with "<name> must be
// default, id:<device-id>, or name:<device-name>", caused by the selection's
// own error.
[[nodiscard]] SettingResult<qv_voice::capture::AudioDeviceSelection> parse_audio_device_selection(
    std::string_view name, std::string_view value);

}  // namespace qv_background::audio
