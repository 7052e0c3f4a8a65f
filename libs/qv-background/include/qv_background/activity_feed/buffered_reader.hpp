#pragma once
// Reading a response stream: a source of bytes, and a buffered reader over
// one that hands out raw bytes, lines and the whole rest as text. Each line
// and the whole rest are capped, so a peer cannot make this process hold an
// unbounded amount of memory: going over a cap is an invalid-data error,
// handled like any malformed answer.

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qv_base/io_error.hpp"

namespace qv_background::activity_feed {

// The caps on what one peer answer may hold.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;  // a line, or one event
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `buffer.size()` bytes; 0 means the end.
  [[nodiscard]] virtual std::expected<std::size_t, qv_base::IoError> read(
      std::span<char> buffer) = 0;
};

class BufferedReader final : public ByteSource {
 public:
  static constexpr std::size_t kDefaultCapacity = 8192;

  explicit BufferedReader(std::unique_ptr<ByteSource> inner,
                          std::size_t capacity = kDefaultCapacity);

  // Bytes from the buffer; with the buffer empty and a request at least its
  // size, straight from the source.
  [[nodiscard]] std::expected<std::size_t, qv_base::IoError> read(std::span<char> buffer) override;

  // Appends one line, up to and including its line feed (the last line may
  // lack one), to `line`; returns how many bytes it appended, 0 at the end.
  // A line that is not UTF-8 or longer than `max_bytes` is an invalid-data
  // error.
  [[nodiscard]] std::expected<std::size_t, qv_base::IoError> read_line(
      std::string& line, std::size_t max_bytes = kMaxLineBytes);

  // Fills `buffer` whole; the end before it is full is an unexpected-end error.
  [[nodiscard]] std::expected<void, qv_base::IoError> read_exact(std::span<char> buffer);

  // Everything up to the end, as UTF-8 text of at most `max_bytes` bytes.
  [[nodiscard]] std::expected<std::string, qv_base::IoError> read_to_string(
      std::size_t max_bytes = kMaxBodyBytes);

 private:
  // Refills an exhausted buffer; false at the end of the source.
  [[nodiscard]] std::expected<bool, qv_base::IoError> fill();

  std::unique_ptr<ByteSource> inner_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace qv_background::activity_feed
