#pragma once
// The compiled form of a schema document: one node per schema object the
// root reaches, references resolved to node indexes.

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_json_schema/validator.hpp"

namespace qv_json_schema {

using NodeId = std::uint32_t;

// One bit per instance type "type" can name.
enum TypeBit : std::uint8_t {
  kNullType = 1U << 0,
  kBooleanType = 1U << 1,
  kObjectType = 1U << 2,
  kArrayType = 1U << 3,
  kNumberType = 1U << 4,
  kStringType = 1U << 5,
  kIntegerType = 1U << 6,
};

struct Node {
  enum class Form : std::uint8_t { accept_all, refuse_all, checks };
  Form form = Form::checks;

  std::uint8_t types = 0;  // 0: no "type"
  std::vector<std::string> type_names;
  std::optional<qv_json::Value> const_value;
  std::optional<qv_json::Value> enum_values;  // an array
  std::optional<qv_json::Value> minimum;
  std::optional<qv_json::Value> maximum;
  std::unique_ptr<const re2::RE2> pattern;
  std::vector<std::string> required;
  std::vector<std::pair<std::string, NodeId>> properties;
  std::optional<NodeId> additional_properties;
  std::optional<NodeId> items;
  std::optional<NodeId> ref;
  std::vector<NodeId> all_of;
  std::vector<NodeId> any_of;
  // When "anyOf" is the optional form of one schema, [X, {"type": "null"}]
  // in either order: X, whose own violations a value other than null that
  // fails the "anyOf" reports in place of the collapsed "anyOf".
  std::optional<NodeId> any_of_non_null;
  std::vector<NodeId> one_of;
};

struct Validator::Program {
  std::vector<Node> nodes;
  NodeId root = 0;
};

// Compiles `document` (validator_compile.cpp).
[[nodiscard]] std::expected<std::shared_ptr<const Validator::Program>, CompileError>
compile_program(const qv_json::Value& document, CompileOptions options);

}  // namespace qv_json_schema
