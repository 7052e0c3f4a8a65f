#pragma once
// The environment overlay: the configuration layer of scope Env, made of the
// process's QV_ variables.
//
// The overlay is flat: QV_SANDBOX_MODE=workspace gives the top-level key
// "sandbox-mode", never sandbox.mode. The prefix is matched in any case; the
// rest of the name becomes a kebab-case key (words split at "_", "-", " " and
// between a letter and a digit, empty words dropped: QV_LLM_PROXY_V2 gives
// "llm-proxy-v-2", QV__A gives "a"); the value stays the variable's text as
// a string. A variable whose name or value is not UTF-8 is skipped.
//
// A key that reads as a path expression ("a.b", "list[0]") is expanded into
// nested values and flattened again, so a dot survives in a top-level key
// ("a.b") and an index makes the entry an array. Two variables whose
// expansions collide (QV_A and QV_A.B) make the overlay fail.

#include <expected>
#include <string>
#include <string_view>

#include "config_core/environment.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_json/value.hpp"

namespace config_core::env {

// The overlay of `environment`, or why it cannot be built.
[[nodiscard]] std::expected<qv_json::Value, qv_base::ErrorChain> env_overlay(
    const Environment& environment);
[[nodiscard]] std::expected<qv_json::Value, qv_base::ErrorChain> env_overlay();

// "log_level" -> "log-level", "llm_proxy_v2" -> "llm-proxy-v-2".
[[nodiscard]] std::string kebab_case(std::string_view name);

// Adds every non-table value of `map` to the object `out` under its dotted
// key ("prefix.name", or "name" with an empty prefix), in key order; an
// empty nested table adds nothing. An entry already in `out` is replaced.
void flatten_keys(const qv_json::Value& map, qv_json::Value& out, std::string_view prefix = {});

}  // namespace config_core::env
