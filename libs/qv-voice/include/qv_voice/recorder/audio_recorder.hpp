#pragma once
// The audio recorder: opens one input device in its own default format and
// turns what it delivers into mono float samples at the device's rate, either
// until the caller says stop or as the first speech segment a voice-activity
// detector closes. Recordings leave the capture side as WAV files held in
// memory and are decoded again to be examined.
//
//   AudioRecorder recorder(16000);
//   auto audio = recorder.record_raw_from_device_until_stopped(
//       *device, RecordingDuration::of_seconds(120), [&] { return released; });
//
// Each recording builds its own stream and buffer and releases them before it
// returns; once it has returned, the device's data handler is not called again.
// Its events go to the trace target "qv_voice::recorder": "Using input device",
// "Recording complete" and "VAD-bounded recording complete" at debug level,
// and "Audio stream error: <text>" at error level for a failure the stream
// reports while it runs, which does not end the recording.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_platform/audio/audio_host.hpp"
#include "qv_voice/recorder/recording_duration.hpp"
#include "qv_voice/vad/backend.hpp"
#include "qv_voice/voice_error.hpp"

namespace qv_voice::recorder {

// The samples of a decoded file, all channels interleaved as stored, and the
// rate its header names.
struct DecodedWav {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;

  friend bool operator==(const DecodedWav&, const DecodedWav&) = default;
};

// Mono samples in [-1, 1] and the rate they were captured at.
struct RecordedAudio {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;

  friend bool operator==(const RecordedAudio&, const RecordedAudio&) = default;
};

// Asked on the recording thread at each poll; true ends the recording. It
// must be cheap and must not block.
using StopPredicate = std::function<bool()>;

class AudioRecorder {
 public:
  // How often a recording looks at the stop request, the clock and the buffer.
  static constexpr std::chrono::milliseconds kPollInterval{20};

  // `target_sample_rate` is only reported (the caller resamples); `clock`
  // times and paces the polls; `vad` cuts segments (the threshold detector
  // when null).
  explicit AudioRecorder(std::uint32_t target_sample_rate,
                         qv_base::Clock& clock = qv_base::system_clock(),
                         std::shared_ptr<const vad::VadBackend> vad = nullptr);

  // Records until `max_duration` has passed, `should_stop` answers true, or
  // ceil(max_duration x device rate) samples (saturating) have arrived, which
  // the buffer never exceeds. The first poll comes at once; a zero duration
  // still builds and plays the stream. Fails with Recording "Failed to read
  // default input config: ...", "Unsupported DSD input sample format: dsdu16",
  // "Unsupported input sample format: ...", "Failed to build input stream:
  // ..." or "Failed to start stream: ...".
  [[nodiscard]] VoiceResult<RecordedAudio> record_raw_from_device_until_stopped(
      qv_platform::audio::AudioDevice& device, RecordingDuration max_duration,
      const StopPredicate& should_stop) const;

  // Hands what arrived at each poll, as one chunk numbered 0, 1, 2, ..., to a
  // detection stream started with `vad_config`, and returns the first segment
  // it closes (dropping any others of that chunk); nothing when `should_stop`
  // answers true first, in which case speech still open is dropped too. Fails
  // as above, or with the detector's refusal of the configuration or a chunk.
  [[nodiscard]] VoiceResult<std::optional<RecordedAudio>>
  record_vad_segment_from_device_until_stopped(qv_platform::audio::AudioDevice& device,
                                               const vad::VadConfig& vad_config,
                                               const StopPredicate& should_stop) const;

  // A mono 16-bit PCM WAV file: the 44-byte header (RIFF size 36 + 2N, data
  // size 2N, little-endian) and then each sample x as the 16-bit integer
  // x * 32767 (float product) truncated toward zero, NaN giving 0, clamped
  // to [-32768, 32767]. Nothing follows the samples.
  // Fails with Recording "WAV finalize error: ..." when `sample_rate` is 0 or
  // its byte rate does not fit the header, or the samples do not fit the
  // 32-bit size fields.
  [[nodiscard]] static VoiceResult<std::vector<std::uint8_t>> encode_wav(
      std::span<const float> samples, std::uint32_t sample_rate);

  // Reads a RIFF/WAVE file: integer PCM, IEEE float or extensible format
  // chunks (the extensible one by its sub-format); chunks other than "fmt "
  // and "data" are skipped with their pad byte. Integer samples are read as
  // 16-bit values divided by 32767 (8-bit ones as the stored byte minus 128,
  // so within about +-0.0039); float samples are used unchanged.
  // Fails with Recording
  //  - "WAV decode error: ..." when the header cannot be read: tags, format
  //    chunk, truncated header, a data length that is not whole frames;
  //  - "WAV sample read error: ..." when the samples cannot be read: integers
  //    wider than 16 bits, floats other than 32-bit, a data chunk that claims
  //    more bytes than the file holds.
  [[nodiscard]] static VoiceResult<DecodedWav> decode_wav(std::span<const std::uint8_t> bytes);

 private:
  std::uint32_t target_sample_rate_;
  qv_base::Clock* clock_;
  std::shared_ptr<const vad::VadBackend> vad_;
};

}  // namespace qv_voice::recorder
