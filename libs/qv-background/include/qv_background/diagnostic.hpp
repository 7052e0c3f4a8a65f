#pragma once
// Diagnostic lines of the resident launcher: one line each on standard
// error, beginning with "qv-background". A line that cannot be written is
// dropped; nothing else depends on it.

#include <string_view>

namespace qv_background {

// Writes `line` and a line feed to standard error, ignoring write errors.
void write_diagnostic(std::string_view line);

}  // namespace qv_background
