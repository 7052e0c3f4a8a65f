/*
 * Registers the logging options on a command and, once the command line is parsed, moves their
 * values into CliLoggingArgs. The two halves meet only through the option ids, so an id changed in
 * add_logging_options must change in take_logging_args too. The accepted names come from the same
 * tables that the parse functions in cli_args.cpp search, which keeps the parser and the
 * conversion in step.
 */
#include "qv_logging/cli_options.hpp"

namespace qv_logging {
namespace {

// Copies each entry's name and help text into strings the command owns, keeping the order of the
// table.
template <class Value, std::size_t N>
std::vector<qv_base::cli::PossibleValue> possible_values(
    const std::array<CliValue<Value>, N>& table) {
  std::vector<qv_base::cli::PossibleValue> values;
  for (const CliValue<Value>& entry : table)
    values.push_back({.name = std::string(entry.name), .help = std::string(entry.help)});
  return values;
}

}  // namespace

// Appends to the options the command already has. No default value is registered, so an option
// left out stays empty and init_with_default_level can apply the program's default.
void add_logging_options(qv_base::cli::Command& command) {
  command.options.push_back({.id = "log_level",
                             .long_name = "log-level",
                             .value_name = "LOG_LEVEL",
                             .help = "Log verbosity level",
                             .long_help = "Log verbosity level (default: info)",
                             .possible_values = possible_values(kCliLogLevels)});
  command.options.push_back({.id = "log_format",
                             .long_name = "log-format",
                             .value_name = "LOG_FORMAT",
                             .help = "Log output format",
                             .long_help = "Log output format (default: plaintext)",
                             .possible_values = possible_values(kCliLogFormats)});
  command.options.push_back({.id = "log_dir",
                             .long_name = "log-dir",
                             .value_name = "LOG_DIR",
                             .help = "Directory for log files",
                             .long_help = "Directory for log files (default: platform specific)"});
  command.options.push_back({.id = "log_file",
                             .long_name = "log-file",
                             .value_name = "LOG_FILE",
                             .help = "Log filename"});
}

// Takes the values out of `matches`, so call it once, after parsing.
CliLoggingArgs take_logging_args(qv_base::cli::Matches& matches) {
  CliLoggingArgs args;
  // The parser accepts only the names of the tables, so a given value
  // always converts.
  if (const auto level = matches.take_value("log_level"))
    args.log_level = parse_cli_log_level(*level);
  if (const auto format = matches.take_value("log_format"))
    args.log_format = parse_cli_log_format(*format);
  // Directory and file are passed on without any check; choose_log_target decides how the two
  // combine.
  args.log_dir = matches.take_value("log_dir");
  args.log_file = matches.take_value("log_file");
  return args;
}

}  // namespace qv_logging
