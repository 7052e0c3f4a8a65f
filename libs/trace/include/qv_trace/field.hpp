#pragma once
// Key-value fields attached to events and spans.
//
// A Value keeps its own copy of the data, so a field may be built from a
// temporary. Keys are expected to be string literals: a Field only views its
// key. A value shown in debug form is the caller's choice, e.g.
// {"path", qv_base::quoted(path)}.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qv_trace {

class Value {
 public:
  using Storage = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

  Value(std::string text) : storage_(std::move(text)) {}
  Value(std::string_view text) : storage_(std::string(text)) {}
  Value(const char* text) : storage_(std::string(text)) {}
  Value(bool flag) : storage_(flag) {}
  template <std::signed_integral T>
  Value(T number) : storage_(static_cast<std::int64_t>(number)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T number) : storage_(static_cast<std::uint64_t>(number)) {}
  template <std::floating_point T>
  Value(T number) : storage_(static_cast<double>(number)) {}

  [[nodiscard]] const Storage& storage() const noexcept { return storage_; }
  // Text as is, numbers in decimal (doubles in their shortest round-trip
  // form), booleans as "true"/"false".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage storage_;
};

struct Field {
  std::string_view key;
  Value value;

  friend bool operator==(const Field&, const Field&) = default;
};

}  // namespace qv_trace
