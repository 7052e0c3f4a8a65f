#pragma once
// The threshold voice-activity detector. A sample whose magnitude reaches the
// threshold is speech, anything else (NaN included) silence. A segment opens
// at the first speech sample, taking the pre-roll ring of silence before it;
// it closes after `silence_timeout` samples of silence, when its speech span
// reaches `max_segment`, or at the end of the input. Spans shorter than
// `min_speech` are reported as discarded. Up to `post_roll` samples of the
// trailing silence stay with a closed segment, and the silence after it
// seeds the pre-roll of the next one.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_voice/vad/backend.hpp"

namespace qv_voice::vad {

inline constexpr std::string_view kThresholdVadName = "threshold-vad";

class ThresholdVadBackend final : public VadBackend {
 public:
  explicit ThresholdVadBackend(std::string name = std::string(kThresholdVadName))
      : name_(std::move(name)) {}

  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] VoiceResult<std::unique_ptr<VadStream>> start_stream(
      std::uint32_t sample_rate, const VadConfig& config) const override;

 private:
  std::string name_;
};

class ThresholdVadStream final : public VadStream {
 public:
  // Checks, in this order: a zero rate (Recording), then the threshold, the
  // silence timeout and the maximum segment (Config).
  [[nodiscard]] static VoiceResult<ThresholdVadStream> create(std::string backend,
                                                              std::uint32_t sample_rate,
                                                              const VadConfig& config);

  [[nodiscard]] VoiceResult<VadChunkOutput> push_chunk(AudioChunk chunk) override;
  [[nodiscard]] VoiceResult<VadChunkOutput> finish() override;

 private:
  // The durations of the configuration as sample counts at the stream's rate.
  struct SampleCounts {
    std::uint64_t min_speech = 0;
    std::uint64_t pre_roll = 0;
    std::uint64_t post_roll = 0;
    std::uint64_t silence_timeout = 1;  // at least 1
    std::uint64_t max_segment = 1;      // at least 1
  };
  struct IndexedSample {
    std::uint64_t index;
    float value;
  };
  struct OpenSegment {
    std::vector<float> samples = {};
    std::uint64_t first_sample = 0;  // absolute index of samples[0]
    std::uint64_t speech_start = 0;
    std::uint64_t speech_end = 0;  // one past the last speech sample
    std::uint64_t silence_run = 0;
    std::uint64_t pre_roll = 0;
    float peak = 0.0f;
  };

  ThresholdVadStream(std::string backend, std::uint32_t sample_rate, const VadConfig& config);
  // Through a 128-bit product, saturating at the top.
  [[nodiscard]] static SampleCounts counts_of(const VadConfig& config, std::uint32_t sample_rate);

  // The two states of the sample loop. Each consumes samples from the front
  // of `samples` up to the next change of state and returns how many it took.
  [[nodiscard]] std::size_t wait_for_speech(std::span<const float> samples);
  [[nodiscard]] std::size_t extend_segment(std::span<const float> samples, VadChunkOutput& output);
  void open_segment(std::uint64_t index, float sample);
  // Closes the open segment, if any, into `output` as closed or discarded.
  void close_active(VadCloseReason reason, VadChunkOutput& output);
  // The silence after a closed segment becomes the pre-roll of the next.
  void replace_pre_roll_with_tail(std::span<const float> tail, std::uint64_t first_index);
  // Appends to the ring, keeping only its newest `pre_roll` entries.
  void hold_pre_roll(std::span<const float> silence, std::uint64_t first_index);
  [[nodiscard]] VadSegmentMetrics metrics_of(const OpenSegment& segment,
                                             std::uint64_t post_roll) const;

  std::string backend_;
  std::deque<IndexedSample> pre_roll_;
  std::optional<OpenSegment> active_;
  VadConfig config_;
  SampleCounts counts_;
  std::string threshold_text_;
  std::uint64_t next_sequence_ = 0;
  std::uint64_t samples_seen_ = 0;
  std::uint32_t sample_rate_ = 0;
  bool ended_ = false;
};

}  // namespace qv_voice::vad
