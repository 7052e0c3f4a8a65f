#pragma once
// The environment variables the logging set-up reads, taken once, as raw
// bytes (a value need not be UTF-8), so that every rule built on them can be
// given a chosen environment.

#include <optional>
#include <string>

namespace qv_logging {

struct LoggingEnvironment {
  std::optional<std::string> filter{};         // qv_trace::kFilterVariable: a directive list
  std::optional<std::string> no_color{};       // NO_COLOR: non-empty turns colour off
  std::optional<std::string> log_file{};       // QV_LOG_FILE: the component log path
  std::optional<std::string> instance_name{};  // QV_INSTANCE_NAME: suffix of log file names
  std::optional<std::string> home{};           // HOME

  // The variables of this process.
  [[nodiscard]] static LoggingEnvironment of_process();
};

}  // namespace qv_logging
