#pragma once
// The writer every log output of the snapshots daemon is wrapped in: each
// formatted record goes through redact_secret_tokens before it reaches its
// destination (standard error, or the writer that feeds the rotating file).

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

namespace qv_logging::redacting_writer {

class RedactingMakeWriter {
 public:
  // Writes all of the given bytes to the destination or fails; a sink for
  // standard error holds its lock for the whole call.
  using Sink = std::function<std::expected<void, std::error_code>(std::string_view bytes)>;

  explicit RedactingMakeWriter(Sink sink) : sink_(std::move(sink)) {}

  // Writes one record (one call per formatted record): its own bytes when
  // nothing needs replacing, else the redacted text, with invalid UTF-8 shown
  // as U+FFFD. Reports the whole chunk as written. An interrupted write is
  // redone from the start; any other sink error is returned.
  std::expected<std::size_t, std::error_code> write(std::string_view chunk) const;

 private:
  Sink sink_;
};

}  // namespace qv_logging::redacting_writer
