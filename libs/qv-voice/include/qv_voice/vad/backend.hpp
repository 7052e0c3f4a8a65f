#pragma once
// The seam between the recorder and a voice-activity detector: a backend
// starts streams, a stream cuts one run of mono samples into segments.

#include <cstdint>
#include <memory>
#include <string_view>

#include "qv_voice/vad/records.hpp"
#include "qv_voice/voice_error.hpp"

namespace qv_voice::vad {

// One detection run, used by one thread at a time.
class VadStream {
 public:
  virtual ~VadStream() = default;

  // Processes the chunk's samples in order. A refused chunk (after the end,
  // at another rate, out of sequence) leaves the stream exactly as it was,
  // so the caller may retry with a correct one.
  [[nodiscard]] virtual VoiceResult<VadChunkOutput> push_chunk(AudioChunk chunk) = 0;
  // Ends the input, closing any open segment; once ended, an empty output.
  [[nodiscard]] virtual VoiceResult<VadChunkOutput> finish() = 0;
};

class VadBackend {
 public:
  virtual ~VadBackend() = default;

  // The name carried by every output of its streams.
  [[nodiscard]] virtual std::string_view name() const = 0;
  // A new stream at `sample_rate` Hz, or the reason the settings are refused.
  [[nodiscard]] virtual VoiceResult<std::unique_ptr<VadStream>> start_stream(
      std::uint32_t sample_rate, const VadConfig& config) const = 0;
};

}  // namespace qv_voice::vad
