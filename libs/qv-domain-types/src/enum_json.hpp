/*
 * Converts between enumerators and their JSON names by position, so each name array must follow
 * its enum's order, starting at zero without gaps.
 */
#pragma once
// Shared by the readers of this module's enumerations without data.

#include <array>
#include <span>
#include <string_view>

#include "qv_json/read.hpp"

namespace qv_domain_types::detail {

template <class Enum>
qv_json::Result<void> read_enum(const qv_json::Reader& reader, const qv_json::Value& value,
                                std::span<const std::string_view> names, Enum& out) {
  const std::size_t index = QV_TRY(qv_json::read_unit_variant(reader, value, names));
  // Reached only on success; QV_TRY returns early on an error, leaving `out` untouched.
  out = static_cast<Enum>(index);
  return {};
}

template <class Enum, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, Enum value) {
  return names[static_cast<std::size_t>(value)];
}

}  // namespace qv_domain_types::detail
