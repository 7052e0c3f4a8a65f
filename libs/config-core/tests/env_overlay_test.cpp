/*
 * Pins how environment variables turn into a config overlay and how nested objects are flattened
 * to dotted keys. Results are compared as compact JSON text, so a case covers names, values and
 * the shape of the overlay together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_core/env.hpp"
#include "qv_json/write.hpp"

namespace {

using config_core::Environment;
using config_core::env::env_overlay;

// Success and failure both come back as a string, so one table can hold both. The "error: " prefix
// is added here and is not part of the message itself.
std::string overlay_of(std::vector<std::pair<std::string, std::string>> variables) {
  const auto overlay = env_overlay(Environment{std::move(variables), {}});
  if (!overlay)
    return "error: " + overlay.error().with_causes();
  return qv_json::to_compact(*overlay);
}

TEST(EnvOverlay, Variables) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> variables;
    const char* overlay;
  };
  // The values stay strings: "true" and "1" are not converted. Different names can meet at one
  // key, as QV_A_B and qv_a-b both become a-b, and the later one wins. The index in QV_NAME[1]
  // leaves position 0 to be filled with null. Only the last case is an error, because a cannot
  // hold both a value and a table.
  const std::vector<Case> cases = {
      {"a plain variable", {{"QV_LOG_LEVEL", "debug"}}, R"({"log-level":"debug"})"},
      {"the prefix in any case", {{"qv_x", "1"}, {"Qv_Y", ""}}, R"({"x":"1","y":""})"},
      {"letters and digits split", {{"QV_LLM_PROXY_V2", "on"}}, R"({"llm-proxy-v-2":"on"})"},
      {"a nested setting stays flat",
       {{"QV_BACKGROUND_ALWAYS_ON_VOICE", "true"}},
       R"({"background-always-on-voice":"true"})"},
      {"a dot stays in a top-level key", {{"QV_A.B", "v"}}, R"({"a.b":"v"})"},
      {"an index makes a list", {{"QV_NAME[1]", "v"}}, R"({"name":[null,"v"]})"},
      {"the bare prefix", {{"QV_", "v"}}, R"({"":"v"})"},
      {"repeated and edge separators", {{"QV__A__B-", "v"}}, R"({"a-b":"v"})"},
      {"no prefix, no entry", {{"HOME", "/h"}, {"XQV_A", "1"}}, R"({})"},
      {"the later of two equal keys", {{"QV_A_B", "1"}, {"qv_a-b", "2"}}, R"({"a-b":"2"})"},
      {"a name that is not UTF-8 is skipped", {{"QV_\xff", "1"}, {"QV_OK", "1"}}, R"({"ok":"1"})"},
      {"a value that is not UTF-8 is skipped", {{"QV_BAD", "\xc3"}}, R"({})"},
      {"a value and a table at one key",
       {{"QV_A", "1"}, {"QV_A.B", "2"}},
       R"(error: environment overlay: the key "a.b" needs a table where another QV_ variable set a value)"},
  };
  for (const Case& test : cases) {
    // Adds the label to a failure message, since the assertion line is the same for all cases.
    SCOPED_TRACE(test.label);
    EXPECT_EQ(overlay_of(test.variables), test.overlay);
  }
}

// The nested y becomes "b.y", the empty object leaves no key at all, and the empty array is kept
// as a value. The expected text has a first although b was pushed first.
TEST(EnvOverlay, FlattenKeys) {
  qv_json::Value nested = qv_json::Value::object();
  qv_json::Value inner = qv_json::Value::object();
  inner.push("y", 1).push("empty", qv_json::Value::object());
  nested.push("b", std::move(inner)).push("a", qv_json::Value::array());
  qv_json::Value out = qv_json::Value::object();
  config_core::env::flatten_keys(nested, out);
  EXPECT_EQ(qv_json::to_compact(out), R"({"a":[],"b.y":1})");
}

}  // namespace
