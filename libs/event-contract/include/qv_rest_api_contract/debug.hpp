#pragma once
// The debug form of session-event records, for logs, test failures and the
// fuzz target's reports:
//
//   SessionLogEvent { level: 2, message: "disk full", tool_execution_id: None, ts: 7 }
//
// Byte strings show as quoted text (bytes that are not UTF-8 as U+FFFD),
// enumerations as their numeric value (their names belong to the producers),
// optional values as None or Some(...), lists in brackets.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <qv_base/quoted.hpp>
#include <qv_ssz/ssz.hpp>

namespace qv_rest_api_contract {

// A record that can show itself: an SSZ record with a `debug_name`.
template <class T>
concept DebugRecord = qv_ssz::Record<T> && requires {
  { T::debug_name } -> std::convertible_to<std::string_view>;
};

template <class T>
void write_debug(std::ostream& out, const T& value);

namespace detail {

// The values that may be absent, shown as None or Some(...).
template <class T>
concept SharedRecord = requires {
  typename T::element_type;
};
template <class T>
concept Optional = requires(const T& value) {
  value.has_value();
};

template <class T>
void write_debug_value(std::ostream& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::is_enum_v<T>) {
    out << static_cast<unsigned>(value);
  } else if constexpr (std::is_integral_v<T>) {
    out << +value;
  } else if constexpr (std::is_same_v<T, qv_ssz::Bytes>) {
    out << qv_base::quoted(
        std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  } else if constexpr (SharedRecord<T> || Optional<T>) {
    if (value) {
      out << "Some(";
      write_debug(out, *value);
      out << ')';
    } else {
      out << "None";
    }
  } else if constexpr (requires {
                         value.size();
                         value.begin();
                       }) {  // list
    out << '[';
    bool first = true;
    for (const auto& item : value) {
      out << (first ? "" : ", ");
      first = false;
      write_debug(out, item);
    }
    out << ']';
  } else {
    static_assert(DebugRecord<T>, "no debug form for this field kind");
    out << T::debug_name << " {";
    bool first = true;
    qv_ssz::for_each_field(value, [&](std::string_view name, const auto& field) {
      out << (first ? " " : ", ") << name << ": ";
      first = false;
      write_debug(out, field);
    });
    out << (first ? "}" : " }");
  }
}

}  // namespace detail

// Writes the debug form of a record or of any field value.
template <class T>
void write_debug(std::ostream& out, const T& value) {
  detail::write_debug_value(out, value);
}

// The debug form as a text.
template <class T>
std::string debug_string(const T& value) {
  std::ostringstream out;
  write_debug(out, value);
  return out.str();
}

}  // namespace qv_rest_api_contract

// Lets gtest, logs and streams show the records of each record namespace.
namespace qv_rest_api_contract::types {
template <DebugRecord T>
std::ostream& operator<<(std::ostream& out, const T& record) {
  write_debug(out, record);
  return out;
}
}  // namespace qv_rest_api_contract::types

namespace qv_rest_api_contract::link_map {
template <DebugRecord T>
std::ostream& operator<<(std::ostream& out, const T& record) {
  write_debug(out, record);
  return out;
}
}  // namespace qv_rest_api_contract::link_map
