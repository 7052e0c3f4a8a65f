/*
 * Decodes a body in HTTP chunked transfer encoding into the plain bytes it carries. While
 * remaining_ is above zero, reads hand out data of the current chunk; otherwise the next size line
 * is read first. A chunk of size zero or the end of the connection sets done_, after which reads
 * return 0.
 */
#include "qv_background/activity_feed/chunked_reader.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/hex.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"

namespace qv_background::activity_feed {
namespace {

// Hexadecimal digits in either case after an optional "+"; nothing on an
// empty text, any other character or overflow.
std::optional<std::uint64_t> parse_chunk_size(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = qv_base::hex_digit_value(c);
    // Shifting by four bits loses nothing only while the top four are clear: sixteen digits "f"
    // pass, a seventeenth is refused.
    if (digit < 0 || value > (std::numeric_limits<std::uint64_t>::max() >> 4))
      return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

// `buffer` must not be empty: inside a chunk, a read of no bytes would be taken for the end of the
// connection.
std::expected<std::size_t, qv_base::IoError> ChunkedReader::read(std::span<char> buffer) {
  while (true) {
    if (done_)
      return 0;
    if (remaining_ > 0) {
      // The minimum is taken in 64 bits, so the cast cannot cut off a large chunk size.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
      const auto count = inner_.read(buffer.first(want));
      if (!count)
        return std::unexpected(count.error());
      if (*count == 0) {
        done_ = true;
        return 0;
      }
      remaining_ -= *count;
      // The two bytes that close a chunk are consumed along with its last data, so that the next
      // line read is a size line.
      if (remaining_ == 0) {
        std::array<char, 2> chunk_end{};
        if (auto skipped = inner_.read_exact(chunk_end); !skipped)
          return std::unexpected(skipped.error());
      }
      return *count;
    }
    std::string line;
    const auto count = inner_.read_line(line);
    if (!count)
      return std::unexpected(count.error());
    if (*count == 0) {
      done_ = true;
      continue;
    }
    const std::string_view trimmed = qv_base::trim_unicode(line);
    // Drops chunk extensions: "1a;name=value" leaves "1a", a chunk of 26 bytes.
    const std::string_view size_text = trimmed.substr(0, trimmed.find(';'));
    const auto size = parse_chunk_size(size_text);
    if (!size)
      return std::unexpected(qv_base::IoError(qv_base::IoErrorKind::InvalidData,
                                              "bad chunk size " + qv_base::quoted(size_text)));
    if (*size == 0)
      done_ = true;
    else
      remaining_ = *size;
  }
}

}  // namespace qv_background::activity_feed
