#pragma once
// The one door through which configuration text reaches toml++: the layer
// parser, file discovery and the key writer all read TOML here.

#include <toml++/toml.h>

#include <expected>
#include <string_view>

#include "config_core/layer_fault.hpp"
#include "qv_json/value.hpp"

namespace config_core::loader {

// The TOML document `text`, or its syntax error. A text that nests deeper
// than kMaxNesting is refused before toml++ reads it (see toml_nesting.hpp).
[[nodiscard]] std::expected<toml::table, TomlSyntaxError> read_toml(std::string_view text);

// The TOML document `text` as JSON (see loader.hpp for the mapping), or its
// syntax error.
[[nodiscard]] std::expected<qv_json::Value, TomlSyntaxError> toml_to_json(std::string_view text);

}  // namespace config_core::loader
