#pragma once
// The filter every pipeline starts from: the directive list in the filter
// variable when it is valid UTF-8 and parses, else the default directive. A
// rejected value is dropped silently; it is never an error.

#include <optional>
#include <string>
#include <string_view>

#include "qv_trace/filter.hpp"
#include "qv_trace/level.hpp"

namespace qv_logging {

// "{level},{component}={level}" with every "-" of the component turned into
// "_" (so a program's name becomes the target prefix of its own events),
// then "{library}=info" for each outside library that logs through the
// facade: those never log below info.
//   default_env_filter_directive(Level::info, "qv-fs-snapshots-daemon")
//     == "info,qv_fs_snapshots_daemon=info"
[[nodiscard]] std::string default_env_filter_directive(qv_trace::Level level,
                                                       std::string_view component);

// The filter for `component` at `level`, given the filter variable's value.
[[nodiscard]] qv_trace::Filter choose_filter(const std::optional<std::string>& variable,
                                             qv_trace::Level level, std::string_view component);

}  // namespace qv_logging
