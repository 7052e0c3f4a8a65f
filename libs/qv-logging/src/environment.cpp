/*
 * Captures the environment variables that logging depends on as one set of values.
 */
#include "qv_logging/environment.hpp"

#include <cstdlib>

#include "qv_trace/filter.hpp"

namespace qv_logging {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // Unset stays distinct from empty, because choose_log_target counts QV_LOG_FILE by its presence
  // alone.
  if (value == nullptr)
    return std::nullopt;
  // Copied at once, since a later setenv may invalidate the pointer.
  return std::string(value);
}

}  // namespace

LoggingEnvironment LoggingEnvironment::of_process() {
  return {
      .filter = variable(std::string(qv_trace::kFilterVariable).c_str()),
      .no_color = variable("NO_COLOR"),
      .log_file = variable("QV_LOG_FILE"),
      .instance_name = variable("QV_INSTANCE_NAME"),
      .home = variable("HOME"),
  };
}

}  // namespace qv_logging
