#pragma once
// The JSON form of values declared as tables (declare.hpp): the form the
// schema's "default" keywords carry, and the one a configuration file holds.
//
//   record       object, keys in table order; an absent std::optional member
//                is left out (null when the record is declared
//                writing_absent_as_null), an embedded record's keys are
//                written in place
//   enumeration  the value's spelling
//   std::optional<T>, std::unique_ptr<T>
//                null when absent (outside a record), else T
//   std::vector<T>, std::map<std::string, T>  array, object
//   scalars      booleans, strings, integers and doubles as they are

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_json_schema {

template <class T>
struct JsonWriter;

template <class T>
[[nodiscard]] qv_json::Value to_json(const T& value) {
  return JsonWriter<T>::write(value);
}

template <>
struct JsonWriter<bool> {
  static qv_json::Value write(bool value) { return qv_json::Value(value); }
};
template <>
struct JsonWriter<std::string> {
  static qv_json::Value write(const std::string& value) { return qv_json::Value(value); }
};
template <>
struct JsonWriter<std::filesystem::path> {
  static qv_json::Value write(const std::filesystem::path& value) {
    return qv_json::Value(value.string());
  }
};
template <>
struct JsonWriter<double> {
  static qv_json::Value write(double value) { return qv_json::Value(value); }
};
template <>
struct JsonWriter<Usize> {
  static qv_json::Value write(Usize value) { return qv_json::Value(value.value); }
};
template <>
struct JsonWriter<qv_json::Value> {
  static qv_json::Value write(const qv_json::Value& value) { return value; }
};

template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) struct JsonWriter<T> {
  static qv_json::Value write(T value) { return qv_json::Value(std::uint64_t{value}); }
};
template <std::signed_integral T>
struct JsonWriter<T> {
  static qv_json::Value write(T value) { return qv_json::Value(std::int64_t{value}); }
};

template <class T>
struct JsonWriter<std::optional<T>> {
  static qv_json::Value write(const std::optional<T>& value) {
    return value ? to_json(*value) : qv_json::Value();
  }
};

template <class T>
struct JsonWriter<std::unique_ptr<T>> {
  static qv_json::Value write(const std::unique_ptr<T>& value) {
    return value ? to_json(*value) : qv_json::Value();
  }
};

template <class T>
struct JsonWriter<std::vector<T>> {
  static qv_json::Value write(const std::vector<T>& values) {
    qv_json::Value out = qv_json::Value::array();
    for (const T& value : values)
      out.push(to_json(value));
    return out;
  }
};

template <class T, class Compare>
struct JsonWriter<std::map<std::string, T, Compare>> {
  static qv_json::Value write(const std::map<std::string, T, Compare>& entries) {
    qv_json::Value out = qv_json::Value::object();
    for (const auto& [key, value] : entries)
      out.push(key, to_json(value));
    return out;
  }
};

template <EnumeratedType E>
struct JsonWriter<E> {
  static qv_json::Value write(E value) {
    return qv_json::Value(kEnumTable<E>.values[static_cast<std::size_t>(value)].spelling);
  }
};

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsOptional<std::unique_ptr<T>> = true;

template <FieldRecord R>
void write_fields(const R& record, qv_json::Value& out);

template <class R, class M>
void write_field(const R& record, const Field<R, M>& field, qv_json::Value& out) {
  const M& value = record.*field.member;
  if constexpr (kIsOptional<M>) {
    if (!value && R::schema_record.absent_optionals == AbsentOptionals::left_out)
      return;
  }
  out.push(std::string(field.key), to_json(value));
}

template <class R, class M>
void write_field(const R& record, const Flattened<R, M>& field, qv_json::Value& out) {
  write_fields(record.*field.member, out);
}

template <FieldRecord R>
void write_fields(const R& record, qv_json::Value& out) {
  std::apply([&](const auto&... fields) { (write_field(record, fields, out), ...); },
             R::schema_fields);
}

}  // namespace detail

template <FieldRecord R>
struct JsonWriter<R> {
  static qv_json::Value write(const R& record) {
    qv_json::Value out = qv_json::Value::object();
    detail::write_fields(record, out);
    return out;
  }
};

}  // namespace qv_json_schema
