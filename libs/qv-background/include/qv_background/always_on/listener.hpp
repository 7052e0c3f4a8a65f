#pragma once
// Always-on listening: a worker cuts the microphone into speech segments and
// hands each one with sound to the command-line tool together with the
// leader phrase; the tool creates a task only when the speech carries it.
// Also where the user's always-on choice is saved.

#include <expected>
#include <string>

#include "config_core/paths.hpp"
#include "qv_background/audio/audio_entry.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_voice/vad/records.hpp"

namespace qv_background::always_on {

// The detector settings of every segment: 80 ms of speech at least, no
// rolls, closed by `silence_timeout_ms` of silence or `max_capture_seconds`
// of speech (each at least 1 ms), threshold 0.01.
[[nodiscard]] qv_voice::vad::VadConfig segment_vad_config(const audio::VoiceDesktopConfig& config);

// Longest wait after a failed recording before the next attempt.
inline constexpr std::chrono::seconds kRetryBackoff{2};
// Longest single sleep of that wait, so a stop is seen quickly.
inline constexpr std::chrono::milliseconds kBackoffStep{25};

// What the listener works with.
struct ListenerJob {
  audio::VoiceDesktopConfig config = {};
  audio::AudioEntryEvents events;
  audio::CaptureControl control = {};  // only its stop is used
  std::shared_ptr<audio::DesktopAudioCapture> capture = nullptr;
  std::shared_ptr<const audio::AudioCommandRunner> runner = nullptr;
  qv_base::Clock* clock = &qv_base::system_clock();
};

// The listener body: segment after segment until the control's stop.
void run_always_on_listener(const ListenerJob& job);

// Starts run_always_on_listener with a fresh control on the thread
// "qv-background-always-on-audio"; a thread that cannot start ends the
// process.
[[nodiscard]] audio::ActiveCapture spawn_always_on_listener_with_capture(
    const audio::VoiceDesktopConfig& config, audio::AudioEntryEvents events,
    std::shared_ptr<audio::DesktopAudioCapture> capture,
    std::shared_ptr<const audio::AudioCommandRunner> runner, qv_base::Clock& clock);

// Saves `enabled` as background.always-on-voice in the user configuration
// file, unless a pin of a lower scope refuses the write (the pinned-write
// error for the operation "save"). Load and write failures pass through.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> save_choice(bool enabled);
// The same with the configuration files at `paths` instead of the
// discovered ones.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> save_choice_in(
    bool enabled, const config_core::paths::Paths& paths);

}  // namespace qv_background::always_on
