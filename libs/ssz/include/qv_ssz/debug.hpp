#pragma once
// The debug form of SSZ values, for logs, error messages and test failures:
//
//   SessionLogEvent { level: 2, message: "disk full", tool_execution_id: None, ts: 7 }
//   Error(ErrorResponse { request_id: 8, kind: 1, message: [110, 111] })
//   Pong(7)
//
// Numbers in decimal, booleans as true/false, enumerations as their number,
// optional and shared values as None or Some(...), lists in brackets, records as
// their `debug_name` with each field, and a union as its alternative's name with
// the payload in parentheses (a payload-less alternative as its name alone, a
// tuple payload as its items side by side: Name(a, b)), a wide union (wide_union.hpp)
// the same way, and tuples as (a, b).
// Records need a `static constexpr std::string_view debug_name`, union
// alternatives a name (`qv_ssz::Alt<n, Payload, "Name">`).
//
// Byte strings show either as their numbers ([104, 105]) or as quoted text
// ("hi", with bytes that are not UTF-8 as U+FFFD, see qv_base::quoted). The caller
// picks the form for a whole value; a record may set it for some of its byte-string
// fields, and a redacted field shows only its length, never its content:
//
//   static constexpr std::array<std::string_view, 1> debug_quoted{"error"};
//   static constexpr std::array<std::string_view, 1> debug_redacted{"token"};
//     ... token: [REDACTED; 32 bytes], error: "no such task" ...
//
// A byte string longer than `debug_bytes_shown_whole` shows only its first
// `debug_bytes_prefix` bytes and its length, so that a log line about a large
// payload stays a line:
//
//     ... body: [104, 105, ... (8388608 bytes)], note: "hi"... (8388608 bytes) ...
//
// Likewise a list longer than `debug_items_shown_whole` shows only its first
// `debug_items_prefix` items and its length, and nothing of the items left out
// is visited:
//
//     ... argv: ["true", "", ... (3500000 items)] ...
//
// A text filter (debug_string's third argument) rewrites each byte string that
// shows before it is cut, e.g. to redact secrets: it sees the whole string, and
// the length shown is that of its rewrite.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include <qv_base/quoted.hpp>

#include "qv_ssz/codec.hpp"
#include "qv_ssz/wide_union.hpp"

namespace qv_ssz {

inline constexpr std::size_t debug_bytes_shown_whole = 64;
inline constexpr std::size_t debug_bytes_prefix = 32;
inline constexpr std::size_t debug_items_shown_whole = 64;
inline constexpr std::size_t debug_items_prefix = 32;

// A rewrite of a byte string about to show; nullopt shows it as it is.
using DebugTextFilter = std::optional<std::string> (*)(std::string_view bytes);

// How byte strings show where no record says otherwise.
enum class DebugBytes : std::uint8_t {
  numbers,  // [104, 105]
  text,     // "hi"
};

// A record that can show itself.
template <class T>
concept DebugRecord = Record<T> && requires {
  { T::debug_name } -> std::convertible_to<std::string_view>;
};

template <class T>
void write_debug(std::ostream& out, const T& value, DebugBytes bytes = DebugBytes::numbers);

namespace detail {

// The stream slot that carries a text filter to the byte strings of one
// debug form, so the writers of nested values need not pass it along.
inline int text_filter_slot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

}  // namespace detail

template <class T>
std::string debug_string(const T& value, DebugBytes bytes = DebugBytes::numbers) {
  std::ostringstream out;
  write_debug(out, value, bytes);
  return out.str();
}

// The debug form with each byte string that shows passed through `filter` first.
template <class T>
std::string debug_string(const T& value, DebugBytes bytes, DebugTextFilter filter) {
  std::ostringstream out;
  out.pword(detail::text_filter_slot()) = &filter;
  write_debug(out, value, bytes);
  return out.str();
}

namespace detail {

enum class BytesForm : std::uint8_t { numbers, text, redacted };

template <class T>
concept ByteString = std::same_as<T, Bytes> || std::same_as<T, std::string>;
template <class T>
concept MaybeAbsent = requires(const T& value) {
  static_cast<bool>(value);
  *value;
};
template <class T>
concept ItemList = requires(const T& value) {
  value.size();
  value.begin();
};

template <class T>
struct IsTuple : std::false_type {};
template <class... Items>
struct IsTuple<std::tuple<Items...>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... Alts>
struct IsVariant<std::variant<Alts...>> : std::true_type {};

constexpr bool lists(const auto& names, std::string_view field_name) {
  return std::ranges::find(names, field_name) != names.end();
}

// The form of the byte strings in field `name` of `Record`, given the enclosing form.
template <class Record>
constexpr BytesForm field_bytes_form(std::string_view name, BytesForm enclosing) {
  if constexpr (requires { Record::debug_redacted; }) {
    if (lists(Record::debug_redacted, name))
      return BytesForm::redacted;
  }
  if constexpr (requires { Record::debug_quoted; }) {
    if (lists(Record::debug_quoted, name))
      return BytesForm::text;
  }
  return enclosing;
}

template <class T>
void write_value(std::ostream& out, const T& value, BytesForm bytes);

template <class T>
struct IsWideUnion : std::false_type {};
template <class Family>
struct IsWideUnion<WideUnion<Family>> : std::true_type {};

// The items of a tuple separated by ", ", without the parentheses.
template <class Tuple>
void write_tuple_items(std::ostream& out, const Tuple& items, BytesForm bytes) {
  std::apply(
      [&](const auto&... item) {
        std::size_t index = 0;
        ((out << (index++ == 0 ? "" : ", "), write_value(out, item, bytes)), ...);
      },
      items);
}

inline void write_byte_string(std::ostream& out, std::string_view bytes, BytesForm form) {
  std::optional<std::string> rewritten;
  if (const void* filter = out.pword(text_filter_slot())) {
    rewritten = (*static_cast<const DebugTextFilter*>(filter))(bytes);
    if (rewritten)
      bytes = *rewritten;
  }
  const bool cut = bytes.size() > debug_bytes_shown_whole;
  const std::string_view shown = cut ? bytes.substr(0, debug_bytes_prefix) : bytes;
  switch (form) {
    case BytesForm::redacted:
      out << "[REDACTED; " << bytes.size() << " bytes]";
      return;
    case BytesForm::text:
      out << qv_base::quoted(shown);
      if (cut)
        out << "... (" << bytes.size() << " bytes)";
      return;
    case BytesForm::numbers:
      out << '[';
      for (std::size_t i = 0; i < shown.size(); ++i)
        out << (i == 0 ? "" : ", ") << unsigned{static_cast<std::uint8_t>(shown[i])};
      if (cut)
        out << ", ... (" << bytes.size() << " bytes)";
      out << ']';
      return;
  }
}

// One union alternative: its name, then its payload in parentheses unless it has none.
template <class Alt>
void write_alternative(std::ostream& out, const Alt& alt, BytesForm bytes) {
  static_assert(NamedAlternative<Alt>, "a union shows only with named alternatives");
  out << Alt::ssz_name;
  if constexpr (IsTuple<typename Alt::payload_type>::value) {
    // A payload of several values shows them side by side, as a
    // variant with several fields does: Name(a, b).
    out << '(';
    write_tuple_items(out, alt.value, bytes);
    out << ')';
  } else if constexpr (!std::same_as<typename Alt::payload_type, Unit>) {
    out << '(';
    write_value(out, alt.value, bytes);
    out << ')';
  }
}

template <class T>
void write_value(std::ostream& out, const T& value, BytesForm bytes) {
  if constexpr (std::same_as<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::is_enum_v<T>) {
    out << static_cast<unsigned>(value);
  } else if constexpr (std::is_integral_v<T>) {
    out << +value;
  } else if constexpr (ByteString<T>) {
    write_byte_string(
        out, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), bytes);
  } else if constexpr (IsTuple<T>::value) {
    out << '(';
    write_tuple_items(out, value, bytes);
    out << ')';
  } else if constexpr (IsVariant<T>::value) {
    std::visit([&](const auto& alt) { write_alternative(out, alt, bytes); }, value);
  } else if constexpr (IsWideUnion<T>::value) {
    value.write_debug(out, bytes);
  } else if constexpr (MaybeAbsent<T>) {
    if (value) {
      out << "Some(";
      write_value(out, *value, bytes);
      out << ')';
    } else {
      out << "None";
    }
  } else if constexpr (ItemList<T>) {
    const std::size_t count = value.size();
    const std::size_t shown = count > debug_items_shown_whole ? debug_items_prefix : count;
    out << '[';
    auto item = value.begin();
    for (std::size_t i = 0; i < shown; ++i, ++item) {
      out << (i == 0 ? "" : ", ");
      write_value(out, *item, bytes);
    }
    if (shown < count)
      out << ", ... (" << count << " items)";
    out << ']';
  } else {
    static_assert(DebugRecord<T>, "no debug form for this kind of value");
    out << T::debug_name << " {";
    bool first = true;
    for_each_field(value, [&](std::string_view name, const auto& field) {
      out << (first ? " " : ", ") << name << ": ";
      first = false;
      write_value(out, field, field_bytes_form<T>(name, bytes));
    });
    out << (first ? "}" : " }");
  }
}

}  // namespace detail

template <class T>
void write_debug(std::ostream& out, const T& value, DebugBytes bytes) {
  detail::write_value(
      out, value, bytes == DebugBytes::text ? detail::BytesForm::text : detail::BytesForm::numbers);
}

}  // namespace qv_ssz
