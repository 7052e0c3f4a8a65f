/*
 * Maps the logging options' enumerations to and from their names, and turns the parsed options
 * into a running pipeline. init_with_default_level settles the level and format, asks
 * choose_log_target for the destination, then installs either the standard-error pipeline, which
 * yields no guard, or the file pipeline, whose guard goes to the caller. The choice of target
 * touches no log file, so each combination of options can be judged from the returned value alone.
 */
#include "qv_logging/cli_args.hpp"

#include "qv_base/try.hpp"
#include "qv_logging/console.hpp"
#include "qv_logging/file_pipeline.hpp"
#include "qv_logging/log_paths.hpp"
#include "qv_logging/log_target.hpp"

namespace qv_logging {
namespace {

// Searches the table from the front; a value without an entry gives an empty view rather than an
// error.
template <class Value, std::size_t N>
std::string_view name_in(const std::array<CliValue<Value>, N>& table, Value value) noexcept {
  for (const CliValue<Value>& entry : table) {
    if (entry.value == value)
      return entry.name;
  }
  return {};
}

// The comparison is exact, with no folding of case or trimming of spaces; an unknown name gives
// nothing.
template <class Value, std::size_t N>
std::optional<Value> value_in(const std::array<CliValue<Value>, N>& table,
                              std::string_view name) noexcept {
  for (const CliValue<Value>& entry : table) {
    if (entry.name == name)
      return entry.value;
  }
  return std::nullopt;
}

// A path that names no file: empty, a root, or ending in "..".
bool has_no_file_name(const std::filesystem::path& path) {
  // filename() is also empty for a path with a trailing slash: "logs/" counts as naming no file,
  // while "logs/a" yields "a".
  const std::filesystem::path name = path.filename();
  return name.empty() || name == "..";
}

}  // namespace

std::string_view to_string(CliLogLevel level) noexcept {
  return name_in(kCliLogLevels, level);
}

std::string_view to_string(CliLogFormat format) noexcept {
  return name_in(kCliLogFormats, format);
}

std::optional<CliLogLevel> parse_cli_log_level(std::string_view name) noexcept {
  return value_in(kCliLogLevels, name);
}

std::optional<CliLogFormat> parse_cli_log_format(std::string_view name) noexcept {
  return value_in(kCliLogFormats, name);
}

qv_trace::Level facade_level(CliLogLevel level) noexcept {
  // Both enumerations list the same names, most severe first.
  switch (level) {
    case CliLogLevel::error:
      return qv_trace::Level::error;
    case CliLogLevel::warn:
      return qv_trace::Level::warn;
    case CliLogLevel::info:
      return qv_trace::Level::info;
    case CliLogLevel::debug:
      return qv_trace::Level::debug;
    case CliLogLevel::trace:
      return qv_trace::Level::trace;
  }
  // Reached only by a value outside the enumerators, which a cast could produce; the function
  // still has to return a level.
  return qv_trace::Level::info;
}

LogTarget choose_log_target(const CliLoggingArgs& args, std::string_view component,
                            ForceFile force_file, const LoggingEnvironment& environment) {
  const auto standard_path = [&] {
    return standard_log_path_for_component(component, environment);
  };
  // An option given with an empty value still counts as given, since only its presence is tested
  // here.
  if (force_file == ForceFile::no && !args.log_file && !args.log_dir) {
    if (!environment.log_file)
      return StandardError{};
    return standard_path();
  }
  if (!args.log_file) {
    // The suffix is appended as text, so a dot inside the component survives: "/l" and "qv-x" give
    // "/l/qv-x.log".
    if (args.log_dir)
      return std::filesystem::path(*args.log_dir) / (std::string(component) + ".log");
    return standard_path();
  }
  const std::filesystem::path file(*args.log_file);
  // The join follows the rules of operator/: "/l" with "" gives "/l/", but "/l" with "/" gives
  // "/", because an absolute right side replaces the left.
  if (has_no_file_name(file))
    return args.log_dir ? std::filesystem::path(*args.log_dir) / file : standard_path();
  if (file.is_absolute() || !args.log_dir)
    return file;
  return std::filesystem::path(*args.log_dir) / file;
}

Result<std::optional<LoggingGuard>> CliLoggingArgs::init_with_default_level(
    std::string_view component, ForceFile force_file, CliLogLevel default_level) && {
  // An explicit --log-level wins; the program's own default fills in only when the option was left
  // out.
  const qv_trace::Level level = facade_level(log_level.value_or(default_level));
  // An absent format compares unequal to json, so leaving the option out selects plaintext.
  const RecordFormat format =
      log_format == CliLogFormat::json ? RecordFormat::json : RecordFormat::plaintext;
  const LogTarget target =
      choose_log_target(*this, component, force_file, LoggingEnvironment::of_process());
  if (std::holds_alternative<StandardError>(target)) {
    QV_TRY(init(component, level, format));
    return std::nullopt;
  }
  // The caller must keep the returned guard for as long as it logs: destroying it closes the
  // queue, and later records are dropped.
  LoggingGuard guard = QV_TRY(init_to_file_with_config(
      component, level, format, std::get<std::filesystem::path>(target), kStandardLogBounds));
  return std::optional<LoggingGuard>(std::move(guard));
}

}  // namespace qv_logging
