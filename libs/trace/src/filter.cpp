/*
 * Parses a comma-separated directive list and decides which events it admits. Parsing stops at the
 * first bad directive and returns its text with a reason; otherwise the directives are kept in
 * written order. Each query then picks the longest directive target that covers the event's target
 * and compares levels against that one directive alone.
 */
#include "qv_trace/filter.hpp"

#include "qv_base/text.hpp"

namespace qv_trace {
namespace {

constexpr std::string_view kForbiddenTargetCharacters = " \t\r\n=[]{}\"',";

// A level or "off"; the outer optional is empty when the text names neither.
std::optional<std::optional<Level>> parse_level_or_off(std::string_view text) {
  if (qv_base::to_ascii_lower(text) == "off")
    return std::optional<Level>();
  if (const std::optional<Level> level = parse_level(text))
    return level;
  return std::nullopt;
}

bool is_valid_target(std::string_view target) {
  return !target.empty() && target.find_first_of(kForbiddenTargetCharacters) == target.npos;
}

// Whether `directive_target` names `target` or a module path above it.
bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty())
    return true;
  if (!target.starts_with(directive_target))
    return false;
  // The match must end at a module boundary: qv_core covers qv_core::autostart but not
  // qv_core_extra.
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::string FilterParseError::to_string() const {
  return "invalid filter directive \"" + directive + "\": " + reason;
}

std::expected<Filter, FilterParseError> Filter::parse(std::string_view directives) {
  std::vector<Directive> parsed;
  while (true) {
    const std::size_t comma = directives.find(',');
    // With no comma left, npos makes this the whole remainder. Empty pieces are skipped, so
    // ",,info," parses like "info".
    const std::string_view text = directives.substr(0, comma);
    if (!text.empty()) {
      const std::size_t equals = text.find('=');
      const std::string_view target = text.substr(0, equals);
      if (equals == text.npos) {
        // Levels are tried before targets, so a bare "info" or "off" becomes the default for every
        // target, stored under an empty one.
        if (const auto level = parse_level_or_off(text)) {
          parsed.push_back({"", *level});
        } else if (is_valid_target(text)) {
          parsed.push_back({std::string(text), Level::trace});
        } else {
          return std::unexpected(FilterParseError{std::string(text), "not a level or target"});
        }
      } else {
        const std::string_view level_text = text.substr(equals + 1);
        const auto level = parse_level_or_off(level_text);
        if (!is_valid_target(target))
          return std::unexpected(FilterParseError{std::string(text), "invalid target"});
        if (!level) {
          return std::unexpected(FilterParseError{
              std::string(text), "unknown level \"" + std::string(level_text) + "\""});
        }
        parsed.push_back({std::string(target), *level});
      }
    }
    if (comma == directives.npos)
      break;
    directives.remove_prefix(comma + 1);
  }
  return Filter(std::move(parsed));
}

const Filter::Directive* Filter::deciding_directive(std::string_view target) const {
  const Directive* deciding = nullptr;
  for (const Directive& directive : directives_) {
    // Two covering targets of equal length are the same text, so >= lets a later directive replace
    // an earlier one for that target.
    if (covers(directive.target, target) &&
        (deciding == nullptr || directive.target.size() >= deciding->target.size())) {
      deciding = &directive;
    }
  }
  return deciding;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* deciding = deciding_directive(target);
  // Levels rise from error to trace, so a cap of info admits warn and refuses debug. An empty
  // level means off.
  return deciding != nullptr && deciding->level.has_value() && level <= *deciding->level;
}

}  // namespace qv_trace
