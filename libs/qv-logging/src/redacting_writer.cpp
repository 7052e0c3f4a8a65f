#include "qv_logging/redacting_writer.hpp"

#include <qv_base/utf8.hpp>

#include <optional>
#include <string>

#include <qv_rest_api_contract/redaction.hpp>

namespace qv_logging::redacting_writer {

using qv_rest_api_contract::redaction::redact_secret_tokens;

std::expected<std::size_t, std::error_code> RedactingMakeWriter::write(
    std::string_view chunk) const {
  while (true) {
    // Valid UTF-8 is read in place; only a chunk with invalid sequences is
    // copied to be read.
    std::optional<std::string> lossy;
    if (!qv_base::is_valid_utf8(chunk)) {
      lossy = qv_base::utf8_lossy(chunk);
    }
    const std::optional<std::string> redacted = redact_secret_tokens(lossy ? *lossy : chunk);
    const auto written = sink_(redacted ? std::string_view(*redacted) : chunk);
    if (written) {
      return chunk.size();
    }
    if (written.error() != std::errc::interrupted) {
      return std::unexpected(written.error());
    }
  }
}

}  // namespace qv_logging::redacting_writer
