#include "installation.hpp"

#include "qv_logging/log_filter.hpp"

namespace qv_logging {

PipelineSettings pipeline_settings(const LoggingEnvironment& environment,
                                   std::string_view component, qv_trace::Level level,
                                   RecordFormat format) {
  // NO_COLOR is read for both formats; JSON ignores colour.
  const Colour colour = colour_for_no_color(environment.no_color);
  return {choose_filter(environment.filter, level, component), FormatOptions{format, colour}};
}

Result<void> install_for_process(std::unique_ptr<FormattingSubscriber> subscriber) {
  if (!qv_trace::set_global_default(*subscriber))
    return std::unexpected(Error::other(qv_trace::SetGlobalDefaultError::message()));
  // Installed for good: the facade may call it until the process ends.
  (void)subscriber.release();
  return {};
}

}  // namespace qv_logging
