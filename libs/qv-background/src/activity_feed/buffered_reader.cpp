/*
 * Puts a buffer of fixed size in front of a byte source and serves reads by piece, by line, by
 * exact length or to the end. The unread bytes lie from start_ up to end_, and the source is asked
 * again only when that range is empty. What one call leaves over is therefore served first by the
 * next, and the kinds of read can be mixed.
 */
#include "qv_background/activity_feed/buffered_reader.hpp"

#include <algorithm>
#include <cstring>

#include "qv_base/utf8.hpp"

namespace qv_background::activity_feed {
namespace {

qv_base::IoError invalid_data(std::string message) {
  return {qv_base::IoErrorKind::InvalidData, std::move(message)};
}

qv_base::IoError not_utf8() {
  return invalid_data("stream did not contain valid UTF-8");
}

}  // namespace

// The capacity must be above zero: read_to_string sizes its pieces by it and would otherwise stop
// at once with an empty text.
BufferedReader::BufferedReader(std::unique_ptr<ByteSource> inner, std::size_t capacity)
    : inner_(std::move(inner)), buffer_(capacity) {}

// True when unread bytes are at hand, false at the end of the source. An error leaves the range
// empty, so a later call asks the source again.
std::expected<bool, qv_base::IoError> BufferedReader::fill() {
  if (start_ < end_)
    return true;
  const auto count = inner_->read(buffer_);
  if (!count)
    return std::unexpected(count.error());
  start_ = 0;
  end_ = *count;
  return *count > 0;
}

std::expected<std::size_t, qv_base::IoError> BufferedReader::read(std::span<char> buffer) {
  if (buffer.empty())
    return 0;
  // A large read skips the buffer and saves a copy, but only when nothing is buffered; otherwise
  // bytes would come out of order.
  if (start_ == end_ && buffer.size() >= buffer_.size())
    return inner_->read(buffer);
  const auto filled = fill();
  if (!filled)
    return std::unexpected(filled.error());
  const std::size_t count = std::min(buffer.size(), end_ - start_);
  std::memcpy(buffer.data(), buffer_.data() + start_, count);
  start_ += count;
  return count;
}

// Appends the line with its line feed to `line` and returns the bytes added, 0 at the end of the
// source. The last line may lack a line feed. On an error `line` is unchanged, though the bytes
// already taken are gone.
std::expected<std::size_t, qv_base::IoError> BufferedReader::read_line(std::string& line,
                                                                       std::size_t max_bytes) {
  std::string read;
  while (true) {
    const auto filled = fill();
    if (!filled)
      return std::unexpected(filled.error());
    if (!*filled)
      break;
    const char* begin = buffer_.data() + start_;
    const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    const std::size_t take =
        feed != nullptr ? static_cast<std::size_t>(feed - begin) + 1 : end_ - start_;
    // The limit includes the line feed: with max_bytes 10, nine bytes and the line feed pass.
    if (read.size() + take > max_bytes)
      return std::unexpected(
          invalid_data("line longer than " + std::to_string(max_bytes) + " bytes"));
    read.append(begin, take);
    start_ += take;
    if (feed != nullptr)
      break;
  }
  // Checked on the whole line, since a character can be split between two fills.
  if (!qv_base::is_valid_utf8(read))
    return std::unexpected(not_utf8());
  line += read;
  return read.size();
}

std::expected<void, qv_base::IoError> BufferedReader::read_exact(std::span<char> buffer) {
  while (!buffer.empty()) {
    const auto count = read(buffer);
    if (!count)
      return std::unexpected(count.error());
    if (*count == 0)
      return std::unexpected(
          qv_base::IoError(qv_base::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    buffer = buffer.subspan(*count);
  }
  return {};
}

std::expected<std::string, qv_base::IoError> BufferedReader::read_to_string(std::size_t max_bytes) {
  std::string text;
  std::vector<char> chunk(buffer_.size());
  while (true) {
    const auto count = read(chunk);
    if (!count)
      return std::unexpected(count.error());
    if (*count == 0)
      break;
    if (text.size() + *count > max_bytes)
      return std::unexpected(
          invalid_data("body longer than " + std::to_string(max_bytes) + " bytes"));
    text.append(chunk.data(), *count);
  }
  if (!qv_base::is_valid_utf8(text))
    return std::unexpected(not_utf8());
  return text;
}

}  // namespace qv_background::activity_feed
