#pragma once
// Rules shared by every session-event record, on top of the SSZ codec's
// container layout: an input that ends inside a record's fixed part is a wrong
// length (invalid_byte_length(input length, fixed-part length)) before any of
// its offsets is judged.

namespace qv_rest_api_contract::types {
template <class T>
constexpr bool ssz_fixed_part_first(const T*) {
  return true;
}
}  // namespace qv_rest_api_contract::types

namespace qv_rest_api_contract::link_map {
template <class T>
constexpr bool ssz_fixed_part_first(const T*) {
  return true;
}
}  // namespace qv_rest_api_contract::link_map
