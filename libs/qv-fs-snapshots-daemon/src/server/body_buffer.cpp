/*
 * Fills a fixed anonymous mapping from the front, either by copying with append() or by writing
 * into unfilled() and then reporting the count to filled_by(). The filled count never passes the
 * mapping's size, which keeps the subtractions here from wrapping.
 */
#include "body_buffer.hpp"

#include <algorithm>

namespace qv_fs_snapshots_daemon::server {

qv_platform::HostResult<BodyBuffer> BodyBuffer::of_length(qv_platform::HostCalls& host,
                                                          std::size_t length) {
  // mmap refuses a length of zero, so the empty body gets an empty map instead of an error.
  if (length == 0)
    return BodyBuffer(qv_platform::MemoryMap());
  auto map = host.map_anonymous(length);
  if (!map)
    return std::unexpected(map.error());
  return BodyBuffer(*std::move(map));
}

std::uint8_t* BodyBuffer::data() const noexcept {
  return reinterpret_cast<std::uint8_t*>(map_.bytes().data());
}

std::size_t BodyBuffer::append(qv_ssz::ByteView bytes) {
  const std::size_t count = std::min(bytes.size(), map_.size() - filled_);
  std::copy_n(bytes.begin(), count, data() + filled_);
  filled_ += count;
  return count;
}

std::span<std::uint8_t> BodyBuffer::unfilled(std::size_t most) {
  return {data() + filled_, std::min(most, map_.size() - filled_)};
}

void BodyBuffer::filled_by(std::size_t count) {
  // Clamped, so a count above the room left cannot make bytes() reach past the mapping.
  filled_ = std::min(map_.size(), filled_ + count);
}

qv_ssz::ByteView BodyBuffer::bytes() const noexcept {
  return {data(), filled_};
}

}  // namespace qv_fs_snapshots_daemon::server
