#pragma once
// The field kinds of session-event records, as the SSZ codec lays them out:
// byte strings are raw bytes of any length (no character-set check), and an
// optional value is a selector byte, 0 for absent or 1 followed by the value.

#include <cstdint>
#include <optional>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/record_conventions.hpp"

namespace qv_rest_api_contract::types {

using qv_ssz::Bytes;
using OptionalBytes = std::optional<qv_ssz::Bytes>;
using OptionalU32 = std::optional<std::uint32_t>;
using OptionalU64 = std::optional<std::uint64_t>;

}  // namespace qv_rest_api_contract::types
