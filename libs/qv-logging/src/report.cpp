#include "qv_logging/report.hpp"

#include <string>

#include "qv_platform/standard_error.hpp"

namespace qv_logging {

void report_stderr(std::string_view message) {
  std::string line(message);
  line += '\n';
  // Nobody is left to tell when standard error itself fails.
  (void)qv_platform::write_standard_error(line);
}

}  // namespace qv_logging
