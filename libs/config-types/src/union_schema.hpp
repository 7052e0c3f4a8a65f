#pragma once
// The schema of a value that takes one of several shapes: {"description":
// <text>, "anyOf": [<shape>, ...]}, each shape carrying its own text. Shared
// by the hand-written schemas of the union values.

#include <initializer_list>
#include <string_view>

#include "qv_json/value.hpp"

namespace qv_config_types::detail {

struct Shape {
  qv_json::Value schema;
  std::string_view text;  // empty: the shape carries no description
};

[[nodiscard]] qv_json::Value union_schema(std::string_view text,
                                          std::initializer_list<Shape> shapes);

}  // namespace qv_config_types::detail
