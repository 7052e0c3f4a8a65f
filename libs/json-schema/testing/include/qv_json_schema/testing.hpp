#pragma once
// Test helpers for schema documents and what validates against them.
//
// Documents compare as JSON: numbers by value (0 and 0.0 are the same),
// object members as sets, except that the members of "properties" must also
// come in the same order, since the order of a record's keys is part of what
// it declares. A failure names the first place that differs.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/validator.hpp"

namespace qv_json_schema::testing {

// Where `actual` first differs from `expected` ("/properties/mode/type:
// expected "string", got "boolean""), or empty when they are the same.
[[nodiscard]] std::string first_difference(const qv_json::Value& actual,
                                           const qv_json::Value& expected);

// `actual` compared with the JSON text `expected_json`.
[[nodiscard]] ::testing::AssertionResult json_matches(const qv_json::Value& actual,
                                                      std::string_view expected_json);

// One line per violation, for failure messages.
[[nodiscard]] std::string describe(const std::vector<Violation>& violations);

// Every violation of `instance` against `document`; a document that does not
// compile is a test failure.
[[nodiscard]] ::testing::AssertionResult validates(const qv_json::Value& document,
                                                   const qv_json::Value& instance);

}  // namespace qv_json_schema::testing
