/*
 * Formats an error chain as a multi-line report, with the causes listed under the outermost
 * message.
 */
#include "qv_base/error_report.hpp"

#include <cstddef>

namespace qv_base {

std::string error_report(const ErrorChain& error) {
  const auto& chain = error.chain();
  std::string report = "Error: " + chain.front() + "\n";
  const std::size_t causes = chain.size() - 1;
  if (causes == 0)
    return report;
  report += "\nCaused by:\n";
  // Numbers start at 0 and appear only with two or more causes, so chain[1] becomes "0: ...".
  for (std::size_t index = 0; index < causes; ++index) {
    report += "    ";
    if (causes > 1)
      report += std::to_string(index) + ": ";
    report += chain[index + 1] + "\n";
  }
  return report;
}

}  // namespace qv_base
