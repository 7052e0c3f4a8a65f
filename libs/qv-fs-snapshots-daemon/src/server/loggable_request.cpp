#include "loggable_request.hpp"

#include <algorithm>

#include "qv_logging/redacted_event.hpp"
#include "qv_ssz/byte_strings.hpp"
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

}  // namespace

std::string loggable_request(const types::Request& request) {
  types::Request shown = request;
  // Each byte string read as text (invalid UTF-8 as U+FFFD, which the log
  // shows anyway); one without a secret is kept as it is.
  qv_ssz::for_each_byte_string(shown, [](types::ByteString& bytes) {
    const std::size_t window = std::min(bytes.size(), kRedactedWindow);
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), window);
    if (auto redacted = qv_logging::redact_secrets(head)) {
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(window));
      bytes.insert(bytes.begin(), redacted->begin(), redacted->end());
    }
  });
  return qv_ssz::debug_string(shown, qv_ssz::DebugBytes::text);
}

}  // namespace qv_fs_snapshots_daemon::server
