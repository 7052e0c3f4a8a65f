#pragma once
// The data handlers of an input stream. The audio-input layer calls a handler
// on its audio thread once per delivery; the handler converts the delivery to
// floats (`kPcmFormats`), mixes each frame down to one channel and appends the
// result to the recording's capture buffer, all under the buffer's lock, so
// the recording thread sees the buffer grow by whole deliveries.
//
// A frame's mono value is the float sum of its converted samples, in frame
// order and starting from -0.0, divided by the frame's length (a short last
// frame, when the delivery is not a whole number of frames, is averaged over
// its own length), then clamped to [-1, 1]; a NaN passes through.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qv_voice/recorder/sample_format.hpp"

namespace qv_voice::recorder {

// The mono samples of one recording, shared by the recording thread and the
// stream's data handler. Starts empty.
class CaptureBuffer {
 public:
  [[nodiscard]] std::size_t size() const;
  // A copy of everything held (the end of a raw recording).
  [[nodiscard]] std::vector<float> copy() const;
  // Everything held, leaving the buffer empty (each poll of a segment recording).
  [[nodiscard]] std::vector<float> take();

 private:
  friend class InputDataHandler;

  mutable std::mutex mutex_;
  std::vector<float> samples_;
};

class InputDataHandler {
 public:
  // For raw recording: appends until the buffer holds `max_samples` samples
  // and drops the rest of the delivery that reaches it, and every later one.
  [[nodiscard]] static InputDataHandler raw(std::shared_ptr<CaptureBuffer> buffer,
                                            std::uint16_t channels, std::uint64_t max_samples);
  // For segment recording: appends every frame, without limit.
  [[nodiscard]] static InputDataHandler segment(std::shared_ptr<CaptureBuffer> buffer,
                                                std::uint16_t channels);

  // Converts and appends one delivery. A channel count of 0 counts as 1.
  void operator()(const InputDelivery& delivery) const;

 private:
  InputDataHandler(std::shared_ptr<CaptureBuffer> buffer, std::uint16_t channels,
                   std::optional<std::uint64_t> max_samples);

  std::shared_ptr<CaptureBuffer> buffer_;
  std::size_t channels_;
  std::optional<std::uint64_t> max_samples_;  // none: no limit
};

}  // namespace qv_voice::recorder
