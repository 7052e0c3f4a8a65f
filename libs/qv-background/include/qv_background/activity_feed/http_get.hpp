#pragma once
// One GET to the daemon's loopback REST endpoint: a minimal HTTP/1.1 client
// over a plain TCP connection, one connection per request, closed after it.
// The answer is usable only with status 200 and the one media type the
// caller asked for; the body reader then owns the connection.
//
//   auto body = open_get("127.0.0.1", 8080, "/api/v1/metrics/tokens", "text/event-stream");
//   std::string line;
//   while (body && body->read_line(line).value_or(0) > 0) { ... }

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "qv_background/activity_feed/buffered_reader.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background::activity_feed {

// The server answered, but not with a usable body: "HTTP 503", "response
// is not text/event-stream".
struct Unavailable {
  std::string text;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

// Every other failure: resolving, connecting, a time-out, input or output,
// a malformed status line or head.
struct Failed {
  qv_base::ErrorChain error;
  friend bool operator==(const Failed&, const Failed&) = default;
};

using FeedOpenError = std::variant<Unavailable, Failed>;

// The response body: a buffered reader over the connection, or over the
// chunked decoder of it. Dropping it closes the connection.
using BodyReader = BufferedReader;

// How long the client waits. Tests shorten them; nothing else changes them.
struct HttpTimings {
  std::chrono::milliseconds connect = std::chrono::seconds(3);
  // Bounds every read of the head and the body.
  std::chrono::milliseconds receive = std::chrono::seconds(45);
};

// The status line and headers together may hold at most this much.
inline constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;

// Sends "GET <path> HTTP/1.1" with Host "<host>:<port>", Accept `accept`,
// "Cache-Control: no-cache" and "Connection: close" to the first address
// `host` resolves to, and reads the head. A Content-Type is acceptable when
// its lower-cased value begins with `accept`; the last of repeated headers
// counts; a Transfer-Encoding holding "chunked" selects the chunked form.
[[nodiscard]] std::expected<BodyReader, FeedOpenError> open_get(std::string_view host,
                                                                std::uint16_t port,
                                                                std::string_view path,
                                                                std::string_view accept,
                                                                const HttpTimings& timings = {});

// The one-line form feeds show: the text of `Unavailable`, or the error
// with its causes.
[[nodiscard]] std::string describe(const FeedOpenError& error);

}  // namespace qv_background::activity_feed
