#pragma once
// Where logs go when nothing names a file: the user's Library/Logs.
//
//   get_standard_log_path()                          HOME/Library/Logs/quorvel.log
//   get_standard_log_path_for_component("qv-x")      HOME/Library/Logs/qv-x.log
//     with QV_INSTANCE_NAME=b                        HOME/Library/Logs/qv-x-b.log
//     with QV_LOG_FILE=/l/x.log                      /l/x.log
//
// HOME comes from the environment when set and not empty, else from the user
// database; "/tmp" stands in when neither has one.

#include <filesystem>
#include <string_view>

#include "qv_logging/environment.hpp"

namespace qv_logging {

// From this process's environment.
[[nodiscard]] std::filesystem::path get_standard_log_path();
[[nodiscard]] std::filesystem::path get_standard_log_path_for_component(std::string_view component);

// From `environment`; the user database is asked only when it has no HOME.
[[nodiscard]] std::filesystem::path standard_log_path(const LoggingEnvironment& environment);
// QV_LOG_FILE unchanged (even empty) when it is valid UTF-8; else the
// directory of the standard path joined with "{component}-{instance}.log"
// when QV_INSTANCE_NAME is valid UTF-8 and not empty, or "{component}.log".
[[nodiscard]] std::filesystem::path standard_log_path_for_component(
    std::string_view component, const LoggingEnvironment& environment);

}  // namespace qv_logging
