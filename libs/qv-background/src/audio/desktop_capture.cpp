/*
 * Records from the selected input device and returns WAV bytes at one fixed rate, whatever rate
 * the device delivered. Both recording methods look the device up anew on each call, let the
 * recorder run until its own end or the stop predicate, and pass the samples through
 * wav_at_capture_rate. Voice errors from any step become error chains holding their display text.
 */
#include "qv_background/audio/desktop_capture.hpp"

#include "qv_base/try.hpp"
#include "qv_voice/recorder/resample.hpp"

namespace qv_background::audio {
namespace {

using qv_voice::VoiceError;
using qv_voice::recorder::AudioRecorder;
using qv_voice::recorder::RecordedAudio;

qv_base::ErrorChain chain_of(const VoiceError& error) {
  return qv_base::ErrorChain(error.display());
}

// Resampling comes before encoding, and the WAV is labelled with kCaptureSampleRate, so the
// samples and the stated rate agree.
std::expected<WavBytes, qv_base::ErrorChain> wav_at_capture_rate(const RecordedAudio& audio) {
  const std::vector<float> resampled = qv_voice::recorder::resample_linear_mono(
      audio.samples, audio.sample_rate, kCaptureSampleRate);
  auto wav = AudioRecorder::encode_wav(resampled, kCaptureSampleRate);
  if (!wav)
    return std::unexpected(chain_of(wav.error()));
  return std::move(*wav);
}

}  // namespace

std::expected<std::shared_ptr<qv_platform::audio::AudioDevice>, qv_base::ErrorChain>
RealDesktopAudioCapture::device_for(const qv_voice::capture::AudioDeviceSelection& selection) {
  auto device = qv_voice::capture::selected_input_device(selection, *host_);
  if (!device)
    return std::unexpected(chain_of(device.error()));
  return std::move(*device);
}

std::expected<WavBytes, qv_base::ErrorChain> RealDesktopAudioCapture::record_until_stopped(
    const qv_voice::capture::AudioDeviceSelection& selection,
    qv_voice::recorder::RecordingDuration max_duration,
    const qv_voice::recorder::StopPredicate& should_stop) {
  // No time to record means no device is looked up: the result is a WAV without samples, even on a
  // machine that has no microphone.
  if (max_duration.is_zero())
    return wav_at_capture_rate({{}, kCaptureSampleRate});
  const auto device = QV_TRY(device_for(selection));
  const auto recorded =
      recorder_.record_raw_from_device_until_stopped(*device, max_duration, should_stop);
  if (!recorded)
    return std::unexpected(chain_of(recorded.error()));
  return wav_at_capture_rate(*recorded);
}

std::expected<std::optional<WavBytes>, qv_base::ErrorChain>
RealDesktopAudioCapture::record_vad_segment_until_stopped(
    const qv_voice::capture::AudioDeviceSelection& selection,
    const qv_voice::vad::VadConfig& vad_config,
    const qv_voice::recorder::StopPredicate& should_stop) {
  const auto device = QV_TRY(device_for(selection));
  const auto segment =
      recorder_.record_vad_segment_from_device_until_stopped(*device, vad_config, should_stop);
  if (!segment)
    return std::unexpected(chain_of(segment.error()));
  // Ending without a speech segment is a normal outcome, told apart from a failure by an empty
  // optional inside a successful result.
  if (!*segment)
    return std::nullopt;
  return wav_at_capture_rate(**segment);
}

}  // namespace qv_background::audio
