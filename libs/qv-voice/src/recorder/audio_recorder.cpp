/*
 * Records from an input device by polling: the stream's handler fills a shared CaptureBuffer while
 * the calling thread sleeps, wakes and looks at it. Both recording methods prepare a stream, start
 * it and loop until their own end condition. The raw one returns everything captured up to a time,
 * sample or caller limit. The segment one drains the buffer into a voice-activity detector and
 * returns the first segment that closes. Samples come back at the rate of the device's default
 * configuration, and the target rate is only logged here.
 */
#include "qv_voice/recorder/audio_recorder.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"
#include "qv_voice/recorder/input_conversion.hpp"
#include "qv_voice/vad/threshold.hpp"

namespace qv_voice::recorder {
namespace {

namespace audio = qv_platform::audio;

constexpr std::string_view kTarget = "qv_voice::recorder";

std::string_view close_reason_name(vad::VadCloseReason reason) {
  switch (reason) {
    case vad::VadCloseReason::Silence:
      return "Silence";
    case vad::VadCloseReason::MaxSegment:
      return "MaxSegment";
    case vad::VadCloseReason::EndOfInput:
      return "EndOfInput";
  }
  return "Unknown";
}

// ceil(max_duration x rate) in double precision, at least 0, saturating at
// the top of the unsigned 64-bit range.
std::uint64_t max_samples_of(RecordingDuration max_duration, std::uint32_t sample_rate) {
  // For example, 1.5 s at 16000 Hz gives 24000, and 0.0001 s gives ceil(1.6) = 2, so a short
  // positive limit still admits a sample.
  const double seconds = static_cast<double>(max_duration.seconds) +
                         static_cast<double>(max_duration.nanoseconds) / 1e9;
  const double samples = std::ceil(seconds * static_cast<double>(sample_rate));
  if (!(samples > 0.0))
    return 0;
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so the range is tested
  // before the cast.
  if (samples >= 0x1p64)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(samples);
}

// A built, not yet started, stream with the buffer its handler fills.
struct PreparedStream {
  audio::StreamConfig config;
  // Shared with the handler, which appends to it while the recorder reads; the buffer's own mutex
  // keeps the two apart.
  std::shared_ptr<CaptureBuffer> buffer;
  std::unique_ptr<audio::InputStream> stream;
};

// `max_samples` bounds the buffer of a raw recording; a segment recording has none.
VoiceResult<PreparedStream> prepare_stream(audio::AudioDevice& device, std::string_view log_message,
                                           std::optional<RecordingDuration> raw_limit) {
  QV_DEBUG(kTarget, std::string(log_message), {"device", device.description()});
  auto config = device.default_input_config();
  if (!config) {
    return std::unexpected(
        VoiceError::recording("Failed to read default input config: " + config.error().message));
  }
  auto buffer = std::make_shared<CaptureBuffer>();
  // Zero channels are taken as mono, since the channel count is the step through each delivery.
  const std::uint16_t channels = config->channels == 0 ? 1 : config->channels;
  const InputDataHandler handler =
      raw_limit
          ? InputDataHandler::raw(buffer, channels, max_samples_of(*raw_limit, config->sample_rate))
          : InputDataHandler::segment(buffer, channels);

  const audio::SampleFormat format = config->sample_format;
  // Tested ahead of the callback lookup so that DSD gets a message of its own.
  if (is_dsd(format)) {
    return std::unexpected(VoiceError::recording("Unsupported DSD input sample format: " +
                                                 sample_format_name(format)));
  }
  auto data = audio::input_callback_for(format, handler);
  if (!data) {
    return std::unexpected(
        VoiceError::recording("Unsupported input sample format: " + sample_format_name(format)));
  }
  auto stream =
      device.build_input_stream(*config, std::move(*data), [](const audio::AudioError& error) {
        QV_ERROR(kTarget, "Audio stream error: " + error.message);
      });
  if (!stream) {
    return std::unexpected(
        VoiceError::recording("Failed to build input stream: " + stream.error().message));
  }
  return PreparedStream{*config, std::move(buffer), std::move(*stream)};
}

VoiceResult<void> start(audio::InputStream& stream) {
  if (auto played = stream.play(); !played)
    return std::unexpected(
        VoiceError::recording("Failed to start stream: " + played.error().message));
  return {};
}

}  // namespace

// A null `vad` selects the threshold detector under its default name. The clock is kept by
// pointer, so it must outlive the recorder.
AudioRecorder::AudioRecorder(std::uint32_t target_sample_rate, qv_base::Clock& clock,
                             std::shared_ptr<const vad::VadBackend> vad)
    : target_sample_rate_(target_sample_rate),
      clock_(&clock),
      vad_(vad ? std::move(vad) : std::make_shared<vad::ThresholdVadBackend>()) {}

VoiceResult<RecordedAudio> AudioRecorder::record_raw_from_device_until_stopped(
    audio::AudioDevice& device, RecordingDuration max_duration,
    const StopPredicate& should_stop) const {
  PreparedStream prepared = QV_TRY(prepare_stream(device, "Using input device", max_duration));
  // The same limit as the handler's, computed from the same rate. A late poll cannot overrun it,
  // because the handler stops appending there.
  const std::uint64_t max_samples = max_samples_of(max_duration, prepared.config.sample_rate);
  QV_TRY(start(*prepared.stream));

  // Taken after the stream has started, so the time spent on setup does not count against
  // `max_duration`.
  const auto started = clock_->now();
  for (;;) {
    // Elapsed time is tested first, so a zero duration ends the loop before `should_stop` is
    // called or any sleep happens.
    if (RecordingDuration::of(clock_->now() - started) >= max_duration)
      break;
    if (should_stop())
      break;
    if (prepared.buffer->size() >= max_samples)
      break;
    clock_->sleep_for(kPollInterval);
  }
  prepared.stream->close();

  RecordedAudio recorded{prepared.buffer->copy(), prepared.config.sample_rate};
  QV_DEBUG(kTarget, "Recording complete", {"samples", recorded.samples.size()},
           {"input_sample_rate", recorded.sample_rate},
           {"target_sample_rate", target_sample_rate_});
  return recorded;
}

VoiceResult<std::optional<RecordedAudio>>
AudioRecorder::record_vad_segment_from_device_until_stopped(
    audio::AudioDevice& device, const vad::VadConfig& vad_config,
    const StopPredicate& should_stop) const {
  PreparedStream prepared =
      QV_TRY(prepare_stream(device, "Using input device for VAD-bounded recording", std::nullopt));
  const std::uint32_t rate = prepared.config.sample_rate;
  // Created before the stream starts, so a refused VAD configuration fails without any audio being
  // captured.
  const std::unique_ptr<vad::VadStream> detector = QV_TRY(vad_->start_stream(rate, vad_config));
  QV_TRY(start(*prepared.stream));
  // A stop that is already requested returns here without waiting for a poll interval.
  if (should_stop())
    return std::nullopt;

  // The threshold detector insists on consecutive numbers starting at 0, so the sequence advances
  // only when a chunk is pushed. A poll that finds no samples uses up no number.
  for (std::uint64_t sequence = 0;;) {
    std::vector<float> samples = prepared.buffer->take();
    if (!samples.empty()) {
      vad::VadChunkOutput output =
          QV_TRY(detector->push_chunk({std::move(samples), sequence++, rate, false}));
      // Discarded spans do not end the recording. If one chunk closes several segments, only the
      // first is returned and the others go away with the output.
      if (!output.closed.empty()) {
        prepared.stream->close();
        vad::VadClosedSegment& segment = output.closed.front();
        QV_DEBUG(kTarget, "VAD-bounded recording complete", {"samples", segment.samples.size()},
                 {"input_sample_rate", rate}, {"reason", close_reason_name(segment.reason)});
        return RecordedAudio{std::move(segment.samples), rate};
      }
    }
    clock_->sleep_for(kPollInterval);
    // A stop gives no recording even while a segment is open, because the detector is never sent
    // the end of input.
    if (should_stop())
      return std::nullopt;
  }
}

}  // namespace qv_voice::recorder
