#pragma once
// The decoder of a body sent with chunked transfer coding. Chunk extensions
// and the trailer are ignored; a connection that ends inside a chunk or
// before a size line simply ends the body.

#include <cstdint>
#include <expected>
#include <span>

#include "qv_background/activity_feed/buffered_reader.hpp"

namespace qv_background::activity_feed {

class ChunkedReader final : public ByteSource {
 public:
  // `inner` is positioned at the first chunk-size line.
  explicit ChunkedReader(BufferedReader inner) : inner_(std::move(inner)) {}

  // Bytes of the body, 0 at its end (and for ever after the chunk of size 0).
  // A size line that is not hexadecimal is an invalid-data error "bad chunk
  // size <quoted text>"; the two bytes closing a chunk's data are skipped
  // unseen, and their absence is the error of that read.
  [[nodiscard]] std::expected<std::size_t, qv_base::IoError> read(std::span<char> buffer) override;

 private:
  BufferedReader inner_;
  std::uint64_t remaining_ = 0;
  bool done_ = false;
};

}  // namespace qv_background::activity_feed
