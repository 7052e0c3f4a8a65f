#pragma once
// The logging option group as a program's command line declares it:
// --log-level, --log-format, --log-dir and --log-file, appended in that
// order, and read back into CliLoggingArgs.
//
//   qv_base::cli::Command command = ...;
//   qv_logging::add_logging_options(command);
//   auto matches = qv_base::cli::parse(command, argv);
//   qv_logging::CliLoggingArgs logging = qv_logging::take_logging_args(*matches);

#include "qv_base/command_line.hpp"
#include "qv_logging/cli_args.hpp"

namespace qv_logging {

// Appends the four logging options to `command`.
void add_logging_options(qv_base::cli::Command& command);

// Removes the values of the four options from `matches` and fills the
// record; an option not given stays empty.
[[nodiscard]] CliLoggingArgs take_logging_args(qv_base::cli::Matches& matches);

}  // namespace qv_logging
