#pragma once
// JSON values written as text in the tests' tables, and shown back as compact text.

#include <string>

#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace config_core_tests {

using qv_json_schema::testing::json;

inline std::string compact(const qv_json::Value& value) {
  return qv_json::to_compact(value);
}

}  // namespace config_core_tests
