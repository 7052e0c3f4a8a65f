#include "qv_background/app_shell/exit_report.hpp"

#include "qv_base/error_report.hpp"
#include "qv_platform/standard_error.hpp"

namespace qv_background {

int report_exit_status(const std::expected<void, qv_base::ErrorChain>& outcome) {
  if (outcome)
    return 0;
  // Nowhere is left to say that the report itself could not be written.
  (void)qv_platform::write_standard_error(qv_base::error_report(outcome.error()));
  return 1;
}

int report_usage_error(const qv_base::ErrorChain& error) {
  (void)qv_platform::write_standard_error(qv_base::error_report(error) +
                                          "\nFor more information, try '--help'.\n");
  return 1;
}

}  // namespace qv_background
