#include "qv_logging/console.hpp"

#include "installation.hpp"
#include "qv_platform/standard_error.hpp"

namespace qv_logging {

Result<void> init(std::string_view component, qv_trace::Level level, RecordFormat format) {
  PipelineSettings settings =
      pipeline_settings(LoggingEnvironment::of_process(), component, level, format);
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
