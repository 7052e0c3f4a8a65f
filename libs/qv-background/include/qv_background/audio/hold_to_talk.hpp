#pragma once
// Hold-to-talk dictation: a worker records while the shortcut is held,
// checks the recording for sound, saves it, has the command-line tool
// transcribe it and sends the transcript to the launcher. Also where every
// voice recording is saved.

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "qv_background/audio/audio_entry.hpp"
#include "qv_base/clock.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background::audio {

// Fewer samples than this (50 ms at 16 kHz) is an empty recording.
inline constexpr std::size_t kMinimumCaptureSamples = 800;
// A loudest sample below this magnitude is a silent recording.
inline constexpr float kSilenceMagnitude = 0.003f;

// Whether WAV bytes hold sound worth handing on: they decode, hold at least
// kMinimumCaptureSamples samples, and one reaches kSilenceMagnitude.
[[nodiscard]] bool holds_sound(std::span<const std::uint8_t> wav);

// Saves a recording as <cache>/quorvel/voice-captures/<kind>-<pid>-<ms>.wav,
// <cache> being $HOME/Library/Caches, or the temporary directory without a
// usable home. New directories are 0700 and the file 0600, created afresh:
// a name already taken gets "-1", "-2", ... before ".wav". Under the shared
// temporary directory an existing capture directory must be a real
// directory of this user's. Fails with "creating audio capture directory
// {dir}" or "writing {kind} capture {path}", caused by the reason.
[[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> write_capture_file(
    std::string_view kind, std::span<const std::uint8_t> bytes,
    qv_base::Clock& clock = qv_base::system_clock());

// Where capture directories are made: the user's cache, or a directory
// other users share.
struct CaptureBase {
  std::filesystem::path path;
  bool shared = false;
};
// The cache under the home directory, else the shared temporary directory.
[[nodiscard]] CaptureBase capture_base();
// write_capture_file() under `base`.
[[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> write_capture_file_in(
    const CaptureBase& base, std::string_view kind, std::span<const std::uint8_t> bytes,
    qv_base::Clock& clock);

// What a hold-to-talk worker works with.
struct HoldToTalkJob {
  AudioEntryEvents events;
  qv_voice::capture::AudioDeviceSelection microphone = {};
  std::uint64_t max_capture_seconds = 0;
  bool save_audio = true;
  CaptureControl control = {};
  std::shared_ptr<DesktopAudioCapture> capture = nullptr;
  std::shared_ptr<const AudioCommandRunner> runner = nullptr;
  AfterSaveHook after_save_hook = {};
  qv_base::Clock* clock = &qv_base::system_clock();
};

// The worker body: records until the control's stop, then reports through
// the job's events as the dictation goes.
void run_hold_to_talk_capture(const HoldToTalkJob& job);

// Starts run_hold_to_talk_capture on the thread "qv-background-hold-to-talk";
// a thread that cannot start ends the process.
[[nodiscard]] qv_platform::WorkerThread spawn_hold_to_talk_capture_with_control(HoldToTalkJob job);

}  // namespace qv_background::audio
