#include "loggable_request.hpp"

#include "qv_logging/redacted_event.hpp"
#include "qv_ssz/byte_strings.hpp"
#include "qv_ssz/debug.hpp"

namespace qv_fs_snapshots_daemon::server {

std::string loggable_request(const types::Request& request) {
  types::Request shown = request;
  // Each byte string read as text (invalid UTF-8 as U+FFFD, which the log
  // shows anyway); one without a secret is kept as it is.
  qv_ssz::for_each_byte_string(shown, [](types::ByteString& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto redacted = qv_logging::redact_secrets(text))
      bytes.assign(redacted->begin(), redacted->end());
  });
  return qv_ssz::debug_string(shown, qv_ssz::DebugBytes::text);
}

}  // namespace qv_fs_snapshots_daemon::server
