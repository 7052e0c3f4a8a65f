#pragma once
// A request body as its bytes arrive: sized once from its length word, in
// memory of its own whose pages are taken only as bytes are written to
// them, so that what it costs follows what the peer sent, with no copy as
// it grows; and given straight back to the system when it goes, not kept
// by the allocator for later.
//
//   auto body = BodyBuffer::of_length(host, length);
//   if (!body) return body.error();           // mmap: Cannot allocate memory
//   body->append(first_bytes);
//   while (!body->full()) body->filled_by(recv_into(body->unfilled(step)));
//   judge(body->bytes());

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "qv_platform/host_calls.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_fs_snapshots_daemon::server {

class BodyBuffer {
 public:
  // A buffer for `length` bytes, of which none are filled yet; the empty
  // one maps nothing.
  [[nodiscard]] static qv_platform::HostResult<BodyBuffer> of_length(qv_platform::HostCalls& host,
                                                                     std::size_t length);

  BodyBuffer(BodyBuffer&& other) noexcept
      : map_(std::move(other.map_)), filled_(std::exchange(other.filled_, 0)) {}
  BodyBuffer& operator=(BodyBuffer&& other) noexcept {
    map_ = std::move(other.map_);
    filled_ = std::exchange(other.filled_, 0);
    return *this;
  }
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer() = default;

  // Copies `bytes` after those filled, as far as they fit; how many did.
  std::size_t append(qv_ssz::ByteView bytes);
  // At most `most` of the bytes not yet filled, the first of them.
  [[nodiscard]] std::span<std::uint8_t> unfilled(std::size_t most);
  // Counts `count` more bytes, written into unfilled(), as filled.
  void filled_by(std::size_t count);

  [[nodiscard]] bool full() const noexcept { return filled_ == map_.size(); }
  [[nodiscard]] std::size_t length() const noexcept { return map_.size(); }
  // The bytes filled so far.
  [[nodiscard]] qv_ssz::ByteView bytes() const noexcept;

 private:
  explicit BodyBuffer(qv_platform::MemoryMap map) : map_(std::move(map)) {}
  [[nodiscard]] std::uint8_t* data() const noexcept;

  qv_platform::MemoryMap map_;
  std::size_t filled_ = 0;
};

}  // namespace qv_fs_snapshots_daemon::server
