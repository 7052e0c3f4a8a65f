#include "loggable_request.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "qv_logging/redacted_event.hpp"
#include "qv_ssz/debug.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

// How much of a byte string the redactor reads. The log shows only the first
// few bytes of a long one, so the rest needs no redaction; reading it all
// would let one peer's 16 MiB request hold the daemon's only thread for
// seconds. The window is wide enough for any secret that begins in the shown
// bytes to end inside it.
constexpr std::size_t kRedactedWindow = 64 * 1024;
static_assert(kRedactedWindow > qv_ssz::debug_bytes_shown_whole);

// Each byte string that shows read as text (invalid UTF-8 as U+FFFD, which
// the log shows anyway); one without a secret is shown as it is.
std::optional<std::string> redacted(std::string_view bytes) {
  const std::size_t window = std::min(bytes.size(), kRedactedWindow);
  auto head = qv_logging::redact_secrets(bytes.substr(0, window));
  if (!head)
    return std::nullopt;
  std::string whole = *std::move(head);
  whole.append(bytes.substr(window));
  return whole;
}

}  // namespace

std::string loggable_request(const types::Request& request) {
  // The request itself, not a copy: the debug form visits only what shows, so
  // a list of millions of items costs no more than its first few.
  return qv_ssz::debug_string(request, qv_ssz::DebugBytes::text, redacted);
}

}  // namespace qv_fs_snapshots_daemon::server
