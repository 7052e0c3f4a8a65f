#pragma once
// The options of qv-background as data: each spelling, the forms its value
// may take, what it does, and the texts of its missing or malformed value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_background/tier1_config.hpp"

namespace qv_background::command_line {

// How an option takes its value.
enum class ValueForm : std::uint8_t {
  None,          // "--opt" alone
  NoneOrEquals,  // "--opt", or "--opt=<BOOL>"
  EqualsOnly,    // "--opt=<VALUE>"; the bare option is unsupported
  NextOrEquals,  // "--opt <VALUE>" (whatever the next argument is) or "--opt=<VALUE>"
  NextOnly,      // "--opt <VALUE>"
};

// Which bytes a value taken from the next argument may hold.
enum class ValueBytes : std::uint8_t { Utf8, Any };

// Applies the option (named `option`) with its value, absent for a bare
// option of form None or NoneOrEquals.
using ApplyOption = SettingResult<void> (*)(Tier1Config& config, std::string_view option,
                                            const std::optional<std::string>& value);

struct OptionRule {
  std::string_view name;
  ValueForm form;
  ApplyOption apply;
  // The text when the next argument is missing, if not "<name> requires a value".
  std::string_view missing_value = {};
  ValueBytes bytes = ValueBytes::Utf8;

  [[nodiscard]] std::string missing_value_text() const {
    return missing_value.empty() ? std::string(name) + " requires a value"
                                 : std::string(missing_value);
  }
  [[nodiscard]] std::string invalid_utf8_text() const {
    return std::string(name) + " value must be valid UTF-8";
  }
};

[[nodiscard]] std::span<const OptionRule> option_table();

}  // namespace qv_background::command_line
