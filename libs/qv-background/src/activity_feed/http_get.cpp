/*
 * Makes one HTTP GET request over a TCP connection and returns a reader placed at the start of the
 * response body. Lookup, connection, request and response head follow in turn, and the first step
 * that fails ends the call. Failed stands for transport trouble or a malformed head, Unavailable
 * for a readable answer with the wrong status or content type; the feeds report only the latter,
 * so a new check must pick its kind with care. Head and body go through the same buffered reader,
 * which may take in body bytes together with the head.
 */
#include "qv_background/activity_feed/http_get.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "qv_background/activity_feed/chunked_reader.hpp"
#include "qv_base/decimal.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/tcp_client.hpp"
#include "view_model/char_walk.hpp"

namespace qv_background::activity_feed {
namespace {

// The connection itself, as the buffered reader's source.
class SocketSource final : public ByteSource {
 public:
  // Takes over the descriptor, so the connection stays open as long as the reader that holds this
  // source.
  explicit SocketSource(qv_base::UniqueFd socket) : socket_(std::move(socket)) {}
  std::expected<std::size_t, qv_base::IoError> read(std::span<char> buffer) override {
    return qv_platform::tcp::receive(socket_.get(), buffer);
  }

 private:
  qv_base::UniqueFd socket_;
};

std::unexpected<FeedOpenError> failed(qv_base::ErrorChain error) {
  return std::unexpected(FeedOpenError(Failed{std::move(error)}));
}

std::unexpected<FeedOpenError> failed_read(std::string_view what, const qv_base::IoError& error) {
  return failed(qv_base::ErrorChain::caused_by(std::string(what), error.to_string()));
}

// The second word of the line as a number: "HTTP/1.1 200 OK" gives 200. Nothing when there is no
// second word or it does not parse as a 16-bit number.
std::optional<std::uint16_t> status_code(std::string_view line) {
  const auto pieces = view_model::detail::words(line);
  if (pieces.size() < 2)
    return std::nullopt;
  return qv_base::parse_unsigned_decimal<std::uint16_t>(pieces[1].text);
}

const std::string kReadingHead =
    "reading the HTTP response head (at most " + std::to_string(kMaxHeadBytes) + " bytes)";

struct Head {
  std::uint16_t status = 0;
  bool acceptable_type = false;
  bool chunked = false;
};

// Reads up to and including the blank line, which leaves the connection at the first byte of the
// body.
std::expected<Head, FeedOpenError> read_head(BufferedReader& connection, std::string_view accept) {
  Head head;
  std::size_t head_bytes = 0;
  const auto read_head_line = [&](std::string& line) -> std::expected<std::size_t, FeedOpenError> {
    // All lines share one budget: after a status line of 17 bytes the next may have kMaxHeadBytes
    // - 17. As read_line returns no more than its limit, the subtraction cannot wrap.
    const auto count = connection.read_line(line, kMaxHeadBytes - head_bytes);
    if (!count)
      return failed_read(kReadingHead, count.error());
    head_bytes += *count;
    return *count;
  };

  std::string status_line;
  if (auto count = read_head_line(status_line); !count)
    return std::unexpected(count.error());
  const auto status = status_code(status_line);
  // A connection closed before it sent a byte ends up here too, with an empty status line.
  if (!status)
    return failed(
        qv_base::ErrorChain("malformed HTTP status line " + qv_base::quoted(status_line)));
  head.status = *status;

  std::optional<std::string> content_type;
  std::optional<std::string> transfer_encoding;
  while (true) {
    std::string line;
    const auto count = read_head_line(line);
    if (!count)
      return std::unexpected(count.error());
    // The line still has its line end, so a bare CRLF is empty once trimmed. The end of the
    // connection also ends the head.
    if (*count == 0 || qv_base::trim_unicode_end(line).empty())
      break;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    // Header names are matched without regard to case. Of a repeated header the last value counts.
    const std::string name =
        qv_base::to_ascii_lower(qv_base::trim_unicode(std::string_view(line).substr(0, colon)));
    std::string value =
        qv_base::to_ascii_lower(qv_base::trim_unicode(std::string_view(line).substr(colon + 1)));
    if (name == "content-type")
      content_type = std::move(value);
    else if (name == "transfer-encoding")
      transfer_encoding = std::move(value);
  }
  // A prefix match, so "text/event-stream; charset=utf-8" satisfies "text/event-stream". The value
  // was lower-cased above, so `accept` has to be lower case.
  head.acceptable_type = content_type && content_type->starts_with(accept);
  head.chunked = transfer_encoding && transfer_encoding->find("chunked") != std::string::npos;
  return head;
}

std::string request_text(std::string_view host, std::uint16_t port, std::string_view path,
                         std::string_view accept) {
  std::string request;
  request.append("GET ").append(path).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host).append(":").append(std::to_string(port)).append("\r\n");
  request.append("Accept: ").append(accept).append("\r\n");
  request.append("Cache-Control: no-cache\r\n");
  // Asks the server to close after the response. Content-Length is not looked at, so a body that
  // is not chunked is read until the connection ends.
  request.append("Connection: close\r\n");
  request.append("\r\n");
  return request;
}

}  // namespace

std::expected<BodyReader, FeedOpenError> open_get(std::string_view host, std::uint16_t port,
                                                  std::string_view path, std::string_view accept,
                                                  const HttpTimings& timings) {
  auto address = qv_platform::tcp::resolve_first(host, port);
  if (!address)
    return failed(std::move(address).error());
  // Lookup has two ways to come back without an address: an error, handled above, or success with
  // an empty result.
  if (!*address)
    return failed(
        qv_base::ErrorChain("no address for " + std::string(host) + ":" + std::to_string(port)));
  auto socket = qv_platform::tcp::connect_within(**address, timings.connect);
  if (!socket)
    return failed(std::move(socket).error());
  // Set on the socket itself, so it governs the reads of the body as well as those of the head.
  if (auto timeout = qv_platform::tcp::set_receive_timeout(socket->get(), timings.receive);
      !timeout)
    return failed(std::move(timeout).error());
  if (auto sent = qv_platform::tcp::send_all(socket->get(), request_text(host, port, path, accept));
      !sent)
    return failed(std::move(sent).error());

  // From here the reader owns the connection: every return below closes it
  // unless the reader is handed out.
  BufferedReader connection(std::make_unique<SocketSource>(*std::move(socket)));
  const auto head = read_head(connection, accept);
  if (!head)
    return std::unexpected(head.error());
  if (head->status != 200)
    return std::unexpected(FeedOpenError(Unavailable{"HTTP " + std::to_string(head->status)}));
  if (!head->acceptable_type)
    return std::unexpected(FeedOpenError(Unavailable{"response is not " + std::string(accept)}));
  // The reader itself becomes the body, together with any body bytes it has already buffered.
  if (!head->chunked)
    return connection;
  // The chunk decoder takes over the connection's reader, and a second buffer on top lets a line
  // run across chunk borders.
  return BodyReader(std::make_unique<ChunkedReader>(std::move(connection)));
}

std::string describe(const FeedOpenError& error) {
  if (const auto* unavailable = std::get_if<Unavailable>(&error))
    return unavailable->text;
  return std::get<Failed>(error).error.with_causes();
}

}  // namespace qv_background::activity_feed
