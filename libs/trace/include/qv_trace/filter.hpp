#pragma once
// Which events and spans a subscriber records, read from a directive list:
//
//   info,qv_core=debug,qv_mux::tmux=off
//
// Directives are separated by commas (empty ones are skipped). Each is a
// level ("warn": the default for every target), a target ("qv_core": every
// level for it and its sub-modules) or target=level. "off" records nothing;
// level names are read in any letter case. A target directive covers its own
// target and every module path below it ("qv_core" covers
// "qv_core::autostart" but not "qv_core_extra"); the longest covering target
// decides, a later directive for the same target replaces an earlier one,
// and a target no directive covers is not recorded.
//
// Programs read the list from the environment variable kFilterVariable.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_trace/level.hpp"

namespace qv_trace {

// The environment variable holding a program's directive list.
inline constexpr std::string_view kFilterVariable = "QV_LOG";

struct FilterParseError {
  std::string directive;  // the directive that does not parse
  std::string reason;

  // "invalid filter directive \"x=loud\": unknown level \"loud\""
  [[nodiscard]] std::string to_string() const;
};

class Filter {
 public:
  [[nodiscard]] static std::expected<Filter, FilterParseError> parse(std::string_view directives);

  [[nodiscard]] bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;          // empty for the default
    std::optional<Level> level;  // nothing for off
  };

  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}
  [[nodiscard]] const Directive* deciding_directive(std::string_view target) const;

  std::vector<Directive> directives_;
};

}  // namespace qv_trace
