#pragma once
// The front door of the capture side of voice input: the voice workers ask
// it to record until they say stop, or to record one speech segment, and get
// back a whole WAV file in memory, always 16000 Hz mono 16-bit PCM, whatever
// the microphone delivers.
//
//   RealDesktopAudioCapture capture;
//   auto wav = capture.record_until_stopped(config.microphone,
//                                           RecordingDuration::of_seconds(120), stop_requested);
//
// Both operations block the calling thread for the whole recording and
// resolve the microphone afresh each time. Failures are the VoiceError's
// display text as a one-message chain; no partial file follows an error.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/audio/audio_host.hpp"
#include "qv_voice/capture/device_selection.hpp"
#include "qv_voice/recorder/audio_recorder.hpp"
#include "qv_voice/recorder/recording_duration.hpp"
#include "qv_voice/vad/records.hpp"

namespace qv_background::audio {

// The rate of every file the capture hands back.
inline constexpr std::uint32_t kCaptureSampleRate = 16000;

using WavBytes = std::vector<std::uint8_t>;

// Shared by the voice workers; usable from any thread.
class DesktopAudioCapture {
 public:
  virtual ~DesktopAudioCapture() = default;

  // Records until `max_duration` or `should_stop`; a zero duration gives the
  // 44-byte file of no samples without touching any device.
  [[nodiscard]] virtual std::expected<WavBytes, qv_base::ErrorChain> record_until_stopped(
      const qv_voice::capture::AudioDeviceSelection& selection,
      qv_voice::recorder::RecordingDuration max_duration,
      const qv_voice::recorder::StopPredicate& should_stop) = 0;

  // The first speech segment the detector closes, or nothing when
  // `should_stop` answers true first.
  [[nodiscard]] virtual std::expected<std::optional<WavBytes>, qv_base::ErrorChain>
  record_vad_segment_until_stopped(const qv_voice::capture::AudioDeviceSelection& selection,
                                   const qv_voice::vad::VadConfig& vad_config,
                                   const qv_voice::recorder::StopPredicate& should_stop) = 0;
};

// The capture over an audio host (this machine's by default), recording with
// an AudioRecorder and resampling linearly to 16000 Hz.
class RealDesktopAudioCapture final : public DesktopAudioCapture {
 public:
  explicit RealDesktopAudioCapture(std::shared_ptr<qv_platform::audio::AudioHost> host =
                                       qv_platform::audio::host_of_this_machine(),
                                   qv_base::Clock& clock = qv_base::system_clock())
      : host_(std::move(host)), recorder_(kCaptureSampleRate, clock) {}

  [[nodiscard]] std::expected<WavBytes, qv_base::ErrorChain> record_until_stopped(
      const qv_voice::capture::AudioDeviceSelection& selection,
      qv_voice::recorder::RecordingDuration max_duration,
      const qv_voice::recorder::StopPredicate& should_stop) override;

  [[nodiscard]] std::expected<std::optional<WavBytes>, qv_base::ErrorChain>
  record_vad_segment_until_stopped(const qv_voice::capture::AudioDeviceSelection& selection,
                                   const qv_voice::vad::VadConfig& vad_config,
                                   const qv_voice::recorder::StopPredicate& should_stop) override;

 private:
  [[nodiscard]] std::expected<std::shared_ptr<qv_platform::audio::AudioDevice>, qv_base::ErrorChain>
  device_for(const qv_voice::capture::AudioDeviceSelection& selection);

  std::shared_ptr<qv_platform::audio::AudioHost> host_;
  qv_voice::recorder::AudioRecorder recorder_;
};

}  // namespace qv_background::audio
