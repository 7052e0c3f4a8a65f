#pragma once
// Where CliLoggingArgs::init_with_default_level sends the records:
//
//   nothing asks for a file, QV_LOG_FILE unset      standard error
//   nothing asks for a file, QV_LOG_FILE set        the standard component path
//   no --log-file                                   --log-dir/{component}.log, or the
//                                                   standard component path without --log-dir
//   --log-file without a file name ("", "/")        --log-dir joined with it, or the
//                                                   standard component path without --log-dir
//   --log-file absolute                             that path (--log-dir is ignored)
//   --log-file relative                             --log-dir joined with it, or the path itself
//
// "Asks for a file": --log-file, --log-dir or ForceFile::yes. QV_LOG_FILE
// counts by its presence, whatever its value; the standard component path
// uses its value only when it is valid UTF-8 (see log_paths.hpp).

#include <filesystem>
#include <string_view>
#include <variant>

#include "qv_logging/cli_args.hpp"
#include "qv_logging/environment.hpp"

namespace qv_logging {

struct StandardError {
  friend bool operator==(const StandardError&, const StandardError&) = default;
};

using LogTarget = std::variant<StandardError, std::filesystem::path>;

[[nodiscard]] LogTarget choose_log_target(const CliLoggingArgs& args, std::string_view component,
                                          ForceFile force_file,
                                          const LoggingEnvironment& environment);

}  // namespace qv_logging
