#pragma once
// The one place that reads TOML: toml++ stays out of every other file.

#include <expected>
#include <string_view>

#include "config_core/layer_fault.hpp"
#include "qv_json/value.hpp"

namespace config_core::loader {

// The TOML document `text` as JSON (see loader.hpp for the mapping), or its
// syntax error.
[[nodiscard]] std::expected<qv_json::Value, TomlSyntaxError> toml_to_json(std::string_view text);

}  // namespace config_core::loader
