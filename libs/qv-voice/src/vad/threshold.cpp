/*
 * Splits a stream of sample chunks into speech segments by comparing magnitudes with a threshold.
 * Each chunk is checked and then consumed piece by piece, by the waiting state when no segment is
 * open and by the extending state when one is. Both advance one absolute sample counter, which
 * gives ring entries and segments their positions across chunk borders. Closing a segment reports
 * it and refills the pre-roll ring from its unused silence, so the stream falls back to waiting.
 * The end of input closes what is open and makes the stream refuse further chunks.
 */
#include "qv_voice/vad/threshold.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qv_base/try.hpp"

namespace qv_voice::vad {
namespace {

using Wide = unsigned __int128;

std::uint64_t saturate(Wide value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax ? kMax : static_cast<std::uint64_t>(value);
}

// floor(ms * rate / 1000); large settings saturate instead of wrapping to a
// small count.
std::uint64_t samples_in(std::uint64_t ms, std::uint32_t sample_rate) {
  // 30 ms at 16000 Hz is 480 samples; 1 ms at 22050 Hz is 22. The 128-bit product cannot overflow.
  return saturate(Wide{ms} * sample_rate / 1000);
}

std::uint64_t millis_at(std::uint64_t sample, std::uint32_t sample_rate) {
  // Needs a non-zero rate, which `create` ensures. Sample 24000 at 16000 Hz is at 1500 ms.
  return saturate(Wide{sample} * 1000 / sample_rate);
}

std::uint64_t span(std::uint64_t start, std::uint64_t end) {
  // An end at or before the start counts as empty instead of wrapping around.
  return end > start ? end - start : 0;
}

std::string six_decimals(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
  return text;
}

}  // namespace

ThresholdVadStream::SampleCounts ThresholdVadStream::counts_of(const VadConfig& config,
                                                               std::uint32_t sample_rate) {
  // The timeout and the maximum can round down to 0 at low rates, such as 1 ms at 800 Hz, and are
  // raised to 1. The other counts may be 0, which turns off the discarding or the roll they
  // control.
  return {
      .min_speech = samples_in(config.min_speech_ms, sample_rate),
      .pre_roll = samples_in(config.pre_roll_ms, sample_rate),
      .post_roll = samples_in(config.post_roll_ms, sample_rate),
      .silence_timeout =
          std::max<std::uint64_t>(samples_in(config.silence_timeout_ms, sample_rate), 1),
      .max_segment = std::max<std::uint64_t>(samples_in(config.max_segment_ms, sample_rate), 1),
  };
}

VoiceResult<std::unique_ptr<VadStream>> ThresholdVadBackend::start_stream(
    std::uint32_t sample_rate, const VadConfig& config) const {
  auto stream = QV_TRY(ThresholdVadStream::create(name_, sample_rate, config));
  // The constructor is private, so `make_unique` cannot call it; the stream made by `create` is
  // moved to the heap instead.
  return std::make_unique<ThresholdVadStream>(std::move(stream));
}

// `counts_` is initialised before `sample_rate_`, following the order of declaration, so it has to
// be computed from the parameter and not from the member.
ThresholdVadStream::ThresholdVadStream(std::string backend, std::uint32_t sample_rate,
                                       const VadConfig& config)
    : backend_(std::move(backend)),
      config_(config),
      counts_(counts_of(config, sample_rate)),
      threshold_text_(six_decimals(config.threshold)),
      sample_rate_(sample_rate) {}

VoiceResult<ThresholdVadStream> ThresholdVadStream::create(std::string backend,
                                                           std::uint32_t sample_rate,
                                                           const VadConfig& config) {
  if (sample_rate == 0)
    return std::unexpected(VoiceError::recording("VAD sample rate must be greater than zero"));
  // Written so that a NaN threshold fails too.
  if (!(config.threshold > 0.0f && config.threshold <= 1.0f)) {
    return std::unexpected(
        VoiceError::config("VAD threshold must be greater than 0.0 and less than or equal to 1.0"));
  }
  if (config.silence_timeout_ms == 0) {
    return std::unexpected(VoiceError::config("VAD silence_timeout_ms must be greater than zero"));
  }
  if (config.max_segment_ms == 0)
    return std::unexpected(VoiceError::config("VAD max_segment_ms must be greater than zero"));
  return ThresholdVadStream(std::move(backend), sample_rate, config);
}

VoiceResult<VadChunkOutput> ThresholdVadStream::push_chunk(AudioChunk chunk) {
  // Every check comes before the first change of state.
  if (ended_)
    return std::unexpected(VoiceError::recording("cannot push VAD chunks after end_of_input"));
  if (chunk.sample_rate != sample_rate_) {
    return std::unexpected(VoiceError::recording("VAD sample rate changed from " +
                                                 std::to_string(sample_rate_) + " to " +
                                                 std::to_string(chunk.sample_rate)));
  }
  // A refused chunk leaves `next_sequence_` as it was, so the same number is still expected
  // afterwards. An accepted chunk uses up its number even when it holds no samples.
  if (chunk.sequence != next_sequence_) {
    return std::unexpected(VoiceError::recording("expected VAD chunk sequence " +
                                                 std::to_string(next_sequence_) + ", got " +
                                                 std::to_string(chunk.sequence)));
  }
  next_sequence_ = chunk.sequence + 1;

  VadChunkOutput output{.backend = backend_};
  // Both states take at least one sample from a non-empty span, so the loop ends. One chunk can
  // close several segments and leave another one open.
  std::span<const float> rest(chunk.samples);
  while (!rest.empty())
    rest = rest.subspan(active_ ? extend_segment(rest, output) : wait_for_speech(rest));
  if (chunk.end_of_input) {
    // Runs after all samples of the chunk are consumed, so the final chunk's audio still belongs
    // to the segment closed here.
    close_active(VadCloseReason::EndOfInput, output);
    ended_ = true;
  }
  output.sequence = chunk.sequence;
  output.next_sequence = next_sequence_;
  output.segment_active = active_.has_value();
  return output;
}

VoiceResult<VadChunkOutput> ThresholdVadStream::finish() {
  if (!ended_) {
    // An empty final chunk takes the normal path, so an open segment is closed or discarded by the
    // same rules. Further calls find `ended_` set and return an empty output.
    return push_chunk(
        AudioChunk{.sequence = next_sequence_, .sample_rate = sample_rate_, .end_of_input = true});
  }
  return VadChunkOutput{.backend = backend_,
                        .sequence = next_sequence_,
                        .next_sequence = next_sequence_,
                        .segment_active = false};
}

std::size_t ThresholdVadStream::wait_for_speech(std::span<const float> samples) {
  const float threshold = config_.threshold;
  // `>=` is false for NaN: a NaN is silence.
  const auto first_speech =
      std::ranges::find_if(samples, [threshold](float x) { return std::fabs(x) >= threshold; });
  // The silence goes to the ring under the index of its first sample, so `samples_seen_` may
  // advance only after that call. Entries left from earlier chunks then join the new ones without
  // a gap.
  const auto silent = static_cast<std::size_t>(first_speech - samples.begin());
  hold_pre_roll(samples.first(silent), samples_seen_);
  samples_seen_ += silent;
  if (first_speech == samples.end())
    return silent;
  // The opening sample is counted here and passed on with its own index; `extend_segment` starts
  // at the sample after it.
  open_segment(samples_seen_++, *first_speech);
  return silent + 1;
}

void ThresholdVadStream::open_segment(std::uint64_t index, float sample) {
  // Ring entries are consecutive and end just before `index`, so samples[i] has the absolute index
  // first_sample + i. With indices 7, 8 and 9 held and speech at 10, the segment starts at 7 with
  // four samples.
  OpenSegment segment{
      .first_sample = pre_roll_.empty() ? index : pre_roll_.front().index,
      .speech_start = index,
      .speech_end = index + 1,
      .silence_run = 0,
      .pre_roll = pre_roll_.size(),
      .peak = std::fabs(sample),
  };
  segment.samples.reserve(pre_roll_.size() + 1);
  for (const IndexedSample& held : pre_roll_)
    segment.samples.push_back(held.value);
  segment.samples.push_back(sample);
  pre_roll_.clear();
  active_ = std::move(segment);
}

std::size_t ThresholdVadStream::extend_segment(std::span<const float> samples,
                                               VadChunkOutput& output) {
  OpenSegment& segment = *active_;
  const float threshold = config_.threshold;
  // The segment's counters live in locals for the loop and are stored back
  // before the samples are appended and the segment possibly closed.
  std::uint64_t speech_end = segment.speech_end;
  std::uint64_t silence_run = segment.silence_run;
  float peak = segment.peak;
  std::optional<VadCloseReason> close;
  std::size_t taken = 0;
  // The sample that triggers a close is consumed too and belongs to the segment. Samples after it
  // stay in the chunk for the next state.
  while (taken < samples.size() && !close) {
    const std::uint64_t index = samples_seen_ + taken;
    const float magnitude = std::fabs(samples[taken++]);
    if (magnitude >= threshold) {
      speech_end = index + 1;
      silence_run = 0;
      peak = std::max(peak, magnitude);
      // The span runs from the first to the latest speech sample and includes the silence between
      // them. With speech from 100 and a maximum of 50, speech at 149 closes the segment.
      if (speech_end - segment.speech_start >= counts_.max_segment)
        close = VadCloseReason::MaxSegment;
      continue;
    }
    ++silence_run;
    // `open_segment` does not test the maximum, so a span already filled by the opening sample is
    // noticed here. With larger maximums the branch above closes at the speech sample that fills
    // the span.
    const bool span_is_full = span(segment.speech_start, speech_end) >= counts_.max_segment;
    // With a timeout of 3 and the last speech at 149, the silent samples 150, 151 and 152 bring
    // the run to 3 and close the segment. Any speech in between restarts the count.
    if (silence_run >= counts_.silence_timeout)
      close = span_is_full ? VadCloseReason::MaxSegment : VadCloseReason::Silence;
    else if (span_is_full)
      close = VadCloseReason::MaxSegment;
  }
  segment.speech_end = speech_end;
  segment.silence_run = silence_run;
  segment.peak = peak;
  // Appended before the close, because `close_active` divides these samples into the kept part and
  // the tail.
  segment.samples.insert(segment.samples.end(), samples.begin(),
                         samples.begin() + static_cast<std::ptrdiff_t>(taken));
  samples_seen_ += taken;
  // `close_active` moves the segment out and resets `active_`, so the `segment` reference must not
  // be used after this call.
  if (close)
    close_active(*close, output);
  return taken;
}

VadSegmentMetrics ThresholdVadStream::metrics_of(const OpenSegment& segment,
                                                 std::uint64_t post_roll) const {
  // `trailing_silence_samples` is the whole run of silence since the last speech, while
  // `post_roll_samples` is only the part kept with the segment.
  return {
      .threshold_text = threshold_text_,
      .speech_samples = span(segment.speech_start, segment.speech_end),
      .pre_roll_samples = segment.pre_roll,
      .post_roll_samples = post_roll,
      .trailing_silence_samples = segment.silence_run,
      .min_speech_samples = counts_.min_speech,
      .silence_timeout_samples = counts_.silence_timeout,
      .max_segment_samples = counts_.max_segment,
  };
}

void ThresholdVadStream::close_active(VadCloseReason reason, VadChunkOutput& output) {
  if (!active_)
    return;
  OpenSegment segment = std::move(*active_);
  // A moved-from optional still holds a value, so without the reset the stream would go on
  // extending an emptied segment.
  active_.reset();

  const std::uint64_t held = segment.samples.size();
  // The silence run caps the post-roll, so `end` never passes the last held sample.
  const std::uint64_t post_roll = std::min(counts_.post_roll, segment.silence_run);
  const std::uint64_t end = segment.speech_end + std::min(held, post_roll);
  // Example: samples 7 to 24 are held, speech ended at 20 and the post-roll is 2. Then `end` is
  // 22, 15 samples are kept, and the tail is the three samples from index 22.
  const std::uint64_t kept = std::min(span(segment.first_sample, end), held);
  const std::span<const float> tail = std::span<const float>(segment.samples).subspan(kept);
  const std::uint64_t tail_first_index = segment.first_sample + kept;
  VadSegmentMetrics metrics = metrics_of(segment, post_roll);

  // `tail` points into `segment.samples`, so it has to be copied to the ring before the resize and
  // move below. The ring is refilled for discarded spans too, but only with the tail, not with the
  // short speech.
  replace_pre_roll_with_tail(tail, tail_first_index);

  // A minimum of 0 never discards, since the span of an opened segment holds at least its first
  // sample.
  if (metrics.speech_samples < counts_.min_speech) {
    output.discarded.push_back({
        .reason = std::string(kSpeechTooShort),
        .metrics = std::move(metrics),
        .speech_start_sample = segment.speech_start,
        .speech_end_sample = segment.speech_end,
        .speech_samples = span(segment.speech_start, segment.speech_end),
    });
    return;
  }
  segment.samples.resize(kept);
  // The millisecond times cover the speech span alone, while `start_sample` and `end_sample` also
  // take in the pre-roll and post-roll. The confidence is a constant, as a threshold gives no
  // graded score.
  output.closed.push_back({
      .samples = std::move(segment.samples),
      .metrics = std::move(metrics),
      .confidence = 1.0f,
      .start_ms = millis_at(segment.speech_start, sample_rate_),
      .end_ms = millis_at(segment.speech_end, sample_rate_),
      .start_sample = segment.first_sample,
      .end_sample = end,
      .speech_start_sample = segment.speech_start,
      .speech_end_sample = segment.speech_end,
      .sample_rate = sample_rate_,
      .peak = segment.peak,
      .reason = reason,
  });
}

void ThresholdVadStream::replace_pre_roll_with_tail(std::span<const float> tail,
                                                    std::uint64_t first_index) {
  // The tail is empty when a speech sample fills the maximum span, and the next segment then has
  // only newer silence for its pre-roll.
  pre_roll_.clear();
  hold_pre_roll(tail, first_index);
}

void ThresholdVadStream::hold_pre_roll(std::span<const float> silence, std::uint64_t first_index) {
  // The ring stays empty in this case, and `open_segment` starts the segment at the speech sample
  // itself.
  if (counts_.pre_roll == 0)
    return;
  // Only the newest `pre_roll` entries survive, so older ones are never added.
  const std::size_t skipped = silence.size() > counts_.pre_roll
                                  ? silence.size() - static_cast<std::size_t>(counts_.pre_roll)
                                  : 0;
  for (std::size_t position = skipped; position < silence.size(); ++position)
    pre_roll_.push_back({first_index + position, silence[position]});
  // Drops what earlier calls left over: with a limit of 3, three held entries and two new ones,
  // the two oldest go. When samples were skipped above, the new ones fill the ring alone, so its
  // indices stay consecutive.
  while (pre_roll_.size() > counts_.pre_roll)
    pre_roll_.pop_front();
}

}  // namespace qv_voice::vad
