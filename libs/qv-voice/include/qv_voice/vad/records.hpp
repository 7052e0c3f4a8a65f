#pragma once
// What goes into and comes out of a voice-activity detection stream.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_voice::vad {

// How a stream cuts segments. Durations are milliseconds; a stream turns each
// into a sample count at its rate, floor(ms * rate / 1000).
struct VadConfig {
  std::uint64_t min_speech_ms = 0;       // shorter speech spans are discarded
  std::uint64_t pre_roll_ms = 0;         // silence kept before speech starts
  std::uint64_t post_roll_ms = 0;        // most trailing silence kept after the speech
  std::uint64_t silence_timeout_ms = 0;  // run of silence that closes a segment; > 0
  std::uint64_t max_segment_ms = 0;      // speech span that closes a segment; > 0
  float threshold = 0.0f;                // magnitude that counts as speech; 0 < t <= 1

  friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

// One chunk of mono samples pushed to a stream.
struct AudioChunk {
  std::vector<float> samples = {};
  std::uint64_t sequence = 0;     // 0 for the first chunk, then 1, 2, ... without gaps
  std::uint32_t sample_rate = 0;  // must be the stream's rate
  bool end_of_input = false;      // no chunk follows; an open segment closes after this one
};

enum class VadCloseReason : std::uint8_t {
  Silence = 0,     // the silence timeout was reached
  MaxSegment = 1,  // the speech span reached the maximum
  EndOfInput = 2,
};

// How a segment was measured, in samples at the stream's rate.
struct VadSegmentMetrics {
  std::string threshold_text;                  // the threshold with six decimals, "0.010000"
  std::uint64_t speech_samples = 0;            // one past the last speech sample minus the first
  std::uint64_t pre_roll_samples = 0;          // silence the segment started with
  std::uint64_t post_roll_samples = 0;         // trailing silence kept
  std::uint64_t trailing_silence_samples = 0;  // the silence run when it closed
  std::uint64_t min_speech_samples = 0;
  std::uint64_t silence_timeout_samples = 0;  // at least 1
  std::uint64_t max_segment_samples = 0;      // at least 1

  friend bool operator==(const VadSegmentMetrics&, const VadSegmentMetrics&) = default;
};

// Sample indices count every sample the stream has received, from 0; end
// indices are exclusive.
struct VadClosedSegment {
  std::vector<float> samples = {};  // pre-roll, speech and kept post-roll
  VadSegmentMetrics metrics;
  std::optional<float> confidence;  // 1.0 from the threshold detector
  std::uint64_t start_ms = 0;       // the first speech sample's time
  std::uint64_t end_ms = 0;         // the time one past the last speech sample
  std::uint64_t start_sample = 0;   // the first kept sample
  std::uint64_t end_sample = 0;
  std::uint64_t speech_start_sample = 0;
  std::uint64_t speech_end_sample = 0;
  std::uint32_t sample_rate = 0;
  float peak = 0.0f;  // the largest speech magnitude
  VadCloseReason reason = VadCloseReason::Silence;

  friend bool operator==(const VadClosedSegment&, const VadClosedSegment&) = default;
};

inline constexpr std::string_view kSpeechTooShort = "speech shorter than min_speech_ms";

// A segment whose speech span was shorter than the minimum; its samples are dropped.
struct VadDiscardedSegment {
  std::string reason;  // kSpeechTooShort
  VadSegmentMetrics metrics;
  std::uint64_t speech_start_sample = 0;
  std::uint64_t speech_end_sample = 0;
  std::uint64_t speech_samples = 0;

  friend bool operator==(const VadDiscardedSegment&, const VadDiscardedSegment&) = default;
};

// What one push (or the finish) produced.
struct VadChunkOutput {
  std::string backend = {};                   // "threshold-vad"
  std::vector<VadClosedSegment> closed = {};  // in closing order
  std::vector<VadDiscardedSegment> discarded = {};
  std::uint64_t sequence = 0;       // the chunk's number
  std::uint64_t next_sequence = 0;  // the number the next chunk must carry
  bool segment_active = false;      // a segment is still open

  friend bool operator==(const VadChunkOutput&, const VadChunkOutput&) = default;
};

}  // namespace qv_voice::vad
