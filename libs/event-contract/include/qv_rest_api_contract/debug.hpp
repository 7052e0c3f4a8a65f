#pragma once
// The debug form of session-event records, for logs, test failures and the
// fuzz target's reports (qv_ssz's debug form, byte strings as quoted text):
//
//   SessionLogEvent { level: 2, message: "disk full", tool_execution_id: None, ts: 7 }
//
// Byte strings show as quoted text (bytes that are not UTF-8 as U+FFFD),
// enumerations as their numeric value (their names belong to the producers),
// optional values as None or Some(...), lists in brackets.

#include <ostream>
#include <string>

#include <qv_ssz/debug.hpp>

namespace qv_rest_api_contract {

using qv_ssz::DebugRecord;

// Writes the debug form of a record, a union or any field value.
template <class T>
void write_debug(std::ostream& out, const T& value) {
  qv_ssz::write_debug(out, value, qv_ssz::DebugBytes::text);
}

// The debug form as a text.
template <class T>
std::string debug_string(const T& value) {
  return qv_ssz::debug_string(value, qv_ssz::DebugBytes::text);
}

// Shows a record on a stream: gtest failures, logs.
template <DebugRecord T>
std::ostream& operator<<(std::ostream& out, const T& record) {
  qv_rest_api_contract::write_debug(out, record);
  return out;
}

}  // namespace qv_rest_api_contract

// Found by argument-dependent lookup for the records of each record namespace.
namespace qv_rest_api_contract::types {
using qv_rest_api_contract::operator<<;
}  // namespace qv_rest_api_contract::types
namespace qv_rest_api_contract::link_map {
using qv_rest_api_contract::operator<<;
}  // namespace qv_rest_api_contract::link_map
