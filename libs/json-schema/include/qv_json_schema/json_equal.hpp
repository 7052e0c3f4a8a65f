#pragma once
// JSON values compared as JSON means them, not as they were written: what
// "enum" and "const" test, and how tests compare documents.

#include <compare>

#include "qv_json/value.hpp"

namespace qv_json_schema {

// The exact order of two numbers, whatever their kinds: unsigned, signed and
// floating-point values compare by their mathematical value, so 1 equals 1.0
// and 2^64-1 is below 1.8446744073709552e19. Both values must be numbers.
[[nodiscard]] std::partial_ordering compare_numbers(const qv_json::Value& a,
                                                    const qv_json::Value& b);

// Whether two values are the same JSON: numbers by value (compare_numbers),
// strings by their bytes, arrays element by element, objects as sets of
// members (order is no part of an object).
[[nodiscard]] bool same_json(const qv_json::Value& a, const qv_json::Value& b);

// Whether a number has no fractional part (1.0 is an integer).
[[nodiscard]] bool is_integral_number(const qv_json::Value& number);

}  // namespace qv_json_schema
