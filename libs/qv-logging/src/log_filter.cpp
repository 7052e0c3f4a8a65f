#include "qv_logging/log_filter.hpp"

#include <algorithm>
#include <array>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_logging {
namespace {

// Targets of outside libraries that log through the facade, each capped at
// info whatever the requested level. None of the libraries the daemon links
// logs through it yet; one that does is added here by its target.
constexpr std::array<std::string_view, 0> kLibraryTargetsCappedAtInfo = {};

std::string lower_name(qv_trace::Level level) {
  return qv_base::to_ascii_lower(qv_trace::level_name(level));
}

}  // namespace

std::string default_env_filter_directive(qv_trace::Level level, std::string_view component) {
  std::string target(component);
  std::ranges::replace(target, '-', '_');
  const std::string name = lower_name(level);
  std::string directive = name + "," + target + "=" + name;
  for (const std::string_view library : kLibraryTargetsCappedAtInfo)
    directive += "," + std::string(library) + "=info";
  return directive;
}

qv_trace::Filter choose_filter(const std::optional<std::string>& variable, qv_trace::Level level,
                               std::string_view component) {
  if (variable && qv_base::is_valid_utf8(*variable)) {
    if (auto parsed = qv_trace::Filter::parse(*variable))
      return std::move(*parsed);
  }
  if (auto parsed = qv_trace::Filter::parse(default_env_filter_directive(level, component)))
    return std::move(*parsed);
  // Only a component name that is no valid target gets here.
  return qv_trace::Filter::parse(lower_name(level)).value();
}

}  // namespace qv_logging
