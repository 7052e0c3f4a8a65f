/*
 * Turns interleaved deliveries of any supported sample type into clamped mono floats, collected in
 * a buffer shared with the recorder. The handler appends a whole delivery under the buffer's
 * mutex, and the reading methods take the same mutex, so a reader never sees half a delivery. A
 * raw handler stops appending at its limit, while a segment handler has no limit and relies on the
 * reader to empty the buffer.
 */
#include "qv_voice/recorder/input_conversion.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "recorder/clamp_unit.hpp"

namespace qv_voice::recorder {
namespace {

// Appends the mono value of each frame of `delivery` to `out` until `out`
// holds `limit` samples.
template <class Storage>
void append_mono_frames(std::span<const Storage> delivery, std::size_t channels,
                        std::uint64_t limit, std::vector<float>& out) {
  constexpr auto to_float = pcm_format_of<Storage>().to_float;
  for (std::size_t start = 0; start < delivery.size(); start += channels) {
    if (out.size() >= limit)
      return;
    // A delivery that ends inside a frame leaves a short last frame, averaged over the samples it
    // has: five samples on two channels give three values, the last from one sample.
    const std::span<const Storage> frame =
        delivery.subspan(start, std::min(channels, delivery.size() - start));
    // Negative zero is the neutral start of a float sum: a frame of -0.0 samples stays -0.0, where
    // a start of +0.0 would lose the sign.
    float sum = -0.0f;
    for (const Storage sample : frame)
      sum += to_float(sample);
    out.push_back(clamp_unit(sum / static_cast<float>(frame.size())));
  }
}

}  // namespace

std::size_t CaptureBuffer::size() const {
  const std::lock_guard lock(mutex_);
  return samples_.size();
}

std::vector<float> CaptureBuffer::copy() const {
  const std::lock_guard lock(mutex_);
  return samples_;
}

std::vector<float> CaptureBuffer::take() {
  std::vector<float> taken;
  const std::lock_guard lock(mutex_);
  // The swap holds the lock only briefly whatever the size, and leaves the buffer empty so that
  // each sample is taken once.
  taken.swap(samples_);
  return taken;
}

InputDataHandler::InputDataHandler(std::shared_ptr<CaptureBuffer> buffer, std::uint16_t channels,
                                   std::optional<std::uint64_t> max_samples)
    : buffer_(std::move(buffer)),
      channels_(std::max<std::size_t>(channels, 1)),
      max_samples_(max_samples) {}

InputDataHandler InputDataHandler::raw(std::shared_ptr<CaptureBuffer> buffer,
                                       std::uint16_t channels, std::uint64_t max_samples) {
  return InputDataHandler(std::move(buffer), channels, max_samples);
}

InputDataHandler InputDataHandler::segment(std::shared_ptr<CaptureBuffer> buffer,
                                           std::uint16_t channels) {
  return InputDataHandler(std::move(buffer), channels, std::nullopt);
}

void InputDataHandler::operator()(const InputDelivery& delivery) const {
  const std::uint64_t limit = max_samples_.value_or(std::numeric_limits<std::uint64_t>::max());
  const std::lock_guard lock(buffer_->mutex_);
  std::visit(
      [&](auto samples) { append_mono_frames(samples, channels_, limit, buffer_->samples_); },
      delivery);
}

}  // namespace qv_voice::recorder
