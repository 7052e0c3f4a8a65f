#pragma once
// A stand-in for the unified daemon's control socket, for the tests of its
// clients: it reads control-plane requests, writes one line per request to a
// journal and answers each with its own reply variant and a well-formed
// default body, unless a script says otherwise. The program
// qv_fake_unified_daemon (main.cpp) serves it on a socket; a benchmark may
// serve a connection in process with serve_connection().
//
// The program's environment:
//   QV_DAEMON_CONTROL_SOCK  the socket to listen on (required)
//   QV_FAKE_DAEMON_SCRIPT   a JSON script file (optional: default replies)
//   QV_FAKE_DAEMON_JOURNAL  a file to append the journal lines to (optional)
//   QV_DAEMON_READY_TOKEN   an inherited descriptor that gets one byte once
//                           the socket listens (optional), as the real daemon
// It serves one connection after another until it is killed.
//
// The script:
//   {
//     "hold_replies": 2,
//     "rules": {
//       "StopTask": [
//         {"variant": "Error", "fields": {"kind": 7, "message": [98, 255]}},
//         {"fields": {"result_json": "{\"Failure\":{\"error\":\"busy\"}}"}}
//       ],
//       "SubscribeTaskEvents": [
//         {"fields": {"subscription_id": 9},
//          "after": [{"variant": "TaskEvent",
//                     "fields": {"subscription_id": 9, "event_json": "{...}"}}]}
//       ]
//     }
//   }
// "rules" holds, per request variant, what to do with its first, second, ...
// request; later requests of the variant get the default reply. A rule's
// keys, each optional:
//   "variant"   the reply's variant instead of the request's own
//   "fields"    the reply's fields by name, over the variant's default body;
//               "request_id" is the request's unless given here
//   "delay_ms"  milliseconds to wait before replying
//   "before"    frames written before the reply
//   "after"     frames written after the reply
//   "close"     true: close the connection instead of replying (after "before")
//   "raw_hex"   bytes written instead of the reply, in hexadecimal
//               ("00000000" is a frame announcing an empty body)
// A frame of "before" and "after" has "variant" and "fields" as a reply does
// (no request id is filled in), or "raw_hex".
// A field value is a string (its UTF-8 bytes), an array of byte values, an
// unsigned number or true/false, as the field's type takes it.
// "hold_replies": N holds the first N replies and sends them in reverse
// order once the N-th is ready, each followed by its "after" frames.
//
// A journal line, byte fields as strings when UTF-8, else as byte arrays:
//   {"variant":"StopTask","request_id":1,"fields":{"task_id":"t-1"}}
//
// To teach the fake something new, add a rule key (parse_rule in script.cpp,
// used in serve.cpp) or a default reply (kDefaultReplies in replies.cpp).

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_core/control_plane_wire.hpp"
#include "qv_json/value.hpp"

namespace qv_server::fake_daemon {

using qv_core::control_plane_wire::ControlRequest;
using qv_core::control_plane_wire::ControlResponse;
using qv_ssz::Bytes;

// A frame to write: a response of a variant with fields, or raw bytes.
struct FrameSpec {
  std::string variant;
  qv_json::Value fields = qv_json::Value::object();
  std::optional<Bytes> raw;
};

struct Rule {
  std::optional<std::string> variant;
  qv_json::Value fields = qv_json::Value::object();
  std::chrono::milliseconds delay{0};
  std::vector<FrameSpec> before;
  std::vector<FrameSpec> after;
  bool close = false;
  std::optional<Bytes> raw;
};

struct Script {
  std::size_t hold_replies = 0;
  // By request variant name, in the order the requests use them.
  std::map<std::string, std::deque<Rule>, std::less<>> rules;

  // The rule for the next request of `variant`, if one is left.
  [[nodiscard]] std::optional<Rule> next_rule(std::string_view variant);
};

// Whether a ControlRequest variant has this name.
[[nodiscard]] bool is_request_variant(std::string_view name);

// Errors name the key at fault.
[[nodiscard]] std::expected<Script, qv_base::ErrorChain> parse_script(std::string_view json);

// The reply `rule` asks for to `request` (the default reply without a rule).
[[nodiscard]] std::expected<ControlResponse, qv_base::ErrorChain> reply_to(
    const ControlRequest& request, const Rule& rule);
// The response a frame spec names, fields over the variant's default body.
[[nodiscard]] std::expected<ControlResponse, qv_base::ErrorChain> response_of(
    const FrameSpec& spec);

// One journal line (without its newline).
[[nodiscard]] std::string journal_line(const ControlRequest& request);

// Serves one connection on `fd` until the client closes it, a rule closes it
// or a frame cannot be read. Appends journal lines to `journal` when given.
// Errors in the script end the connection with a message on stderr.
void serve_connection(int fd, Script& script, const std::optional<std::filesystem::path>& journal);

}  // namespace qv_server::fake_daemon
