/*
 * Sends a line and its newline to standard error in one call, ignoring failure.
 */
#include "qv_background/diagnostic.hpp"

#include <string>

#include "qv_platform/standard_error.hpp"

namespace qv_background {

void write_diagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)qv_platform::write_standard_error(text);
}

}  // namespace qv_background
