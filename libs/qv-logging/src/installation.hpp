#pragma once
// What both pipelines do alike: choose their filter and format options from
// the environment, and install their subscriber for good.

#include <memory>
#include <string_view>

#include "qv_logging/environment.hpp"
#include "qv_logging/error.hpp"
#include "qv_logging/formatting_subscriber.hpp"

namespace qv_logging {

struct PipelineSettings {
  qv_trace::Filter filter;
  FormatOptions options;
};

[[nodiscard]] PipelineSettings pipeline_settings(const LoggingEnvironment& environment,
                                                 std::string_view component, qv_trace::Level level,
                                                 RecordFormat format);

// Makes `subscriber` the process's subscriber for the rest of its life, or
// fails (and destroys it) when one is installed already.
[[nodiscard]] Result<void> install_for_process(std::unique_ptr<FormattingSubscriber> subscriber);

}  // namespace qv_logging
