#pragma once
// The fake daemon's loopback REST endpoint: an HTTP server on 127.0.0.1
// that answers each request target (path and query) from a script, for the
// tests of the status-bar feeds.
//
// The script, the "rest" knob of QV_FAKE_DAEMON_START, maps a request target
// to the answers of its first, second, ... request; the last answer repeats.
// A target without answers gets 404. An answer's keys, each optional:
//   "status"        the status code (default 200)
//   "content_type"  the Content-Type (default "application/json")
//   "body"          the body, sent with a Content-Length
//   "chunks"        the body as these chunks, sent with chunked coding
//                   (instead of "body")
// Each request appends one line to the file QV_FAKE_DAEMON_REST_JOURNAL
// names (when set): {"target": "/api/...", "accept": "text/event-stream"}.

#include <cstdint>
#include <expected>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_json/value.hpp"

namespace qv_server::fake_daemon {

// Starts serving `script` on 127.0.0.1 on a thread of its own, for the rest
// of the process; the port it listens on, or why it cannot.
[[nodiscard]] std::expected<std::uint16_t, qv_base::ErrorChain> start_rest_server(
    const qv_json::Value& script);

}  // namespace qv_server::fake_daemon
