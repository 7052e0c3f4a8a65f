#include "qv_logging/console.hpp"

#include <unistd.h>

#include "installation.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/standard_error.hpp"

namespace qv_logging {

Result<void> init(std::string_view component, qv_trace::Level level, RecordFormat format) {
  PipelineSettings settings =
      pipeline_settings(LoggingEnvironment::of_process(), component, level, format);
  // Colour is for a person at a terminal: piped or redirected, the escape
  // sequences would only be noise in the file or the next program's input.
  if (!qv_platform::posix_host_calls()->isatty(STDERR_FILENO).value_or(false))
    settings.options.colour = Colour::off;
  redacting_writer::RedactingMakeWriter writer(
      [](std::string_view record) -> std::expected<void, std::error_code> {
        const auto written = qv_platform::write_standard_error(record);
        if (!written)
          return std::unexpected(std::error_code(written.error().code, std::generic_category()));
        return {};
      });
  return install_for_process(std::make_unique<FormattingSubscriber>(
      std::move(settings.filter), settings.options, std::move(writer)));
}

}  // namespace qv_logging
