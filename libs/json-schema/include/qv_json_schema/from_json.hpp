#pragma once
// Reading values declared as tables (declare.hpp) through qv_json's readers,
// so `qv_json::read_value<SandboxConfig>(value)` works and speaks qv_json's
// messages ("missing field `name`", "unknown variant `x`, expected one of ...").
//
//   record       an object; each listed key read by its member's reader, in
//                table order; a repeated key is "duplicate field", an absent
//                required key "missing field"; absent keys keep the member's
//                initialiser; keys the table does not list are left to the
//                schema, which refuses them for closed records
//   enumeration  a string naming one of its spellings
//   Usize        an unsigned integer
//   std::unique_ptr<T>  as std::optional<T>: null or absent holds nothing

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>

#include "qv_json/read.hpp"
#include "qv_json_schema/declare.hpp"
#include "qv_json_schema/generator.hpp"
#include "qv_json_schema/to_json.hpp"

namespace qv_json_schema::detail {

template <FieldRecord R>
qv_json::Result<void> read_fields(const qv_json::Reader& reader, const qv_json::Value& object,
                                  R& out);

template <class R, class M>
qv_json::Result<void> read_field(const qv_json::Reader& reader, const qv_json::Value& object,
                                 const Field<R, M>& field, R& out) {
  const qv_json::Member* found = nullptr;
  for (const qv_json::Member& member : object.as_object()) {
    if (member.key != field.key)
      continue;
    if (found != nullptr)
      return std::unexpected(reader.duplicate_field(member));
    found = &member;
  }
  if (found == nullptr) {
    if (field.presence == Presence::required && !kIsOptional<M>)
      return std::unexpected(reader.missing_field(field.key, object));
    return {};
  }
  return qv_json::Codec<M>::read(reader, found->value, out.*field.member);
}

template <class R, class M>
qv_json::Result<void> read_field(const qv_json::Reader& reader, const qv_json::Value& object,
                                 const Flattened<R, M>& field, R& out) {
  return read_fields(reader, object, out.*field.member);
}

template <FieldRecord R>
qv_json::Result<void> read_fields(const qv_json::Reader& reader, const qv_json::Value& object,
                                  R& out) {
  qv_json::Result<void> result;
  std::apply(
      [&](const auto&... fields) {
        // Stops at the first field that fails.
        (void)((result = read_field(reader, object, fields, out), result.has_value()) && ...);
      },
      R::schema_fields);
  return result;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> spellings_of(const Enumeration<N>& table) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i)
    out[i] = table.values[i].spelling;
  return out;
}

template <EnumeratedType E>
inline constexpr auto kSpellings = spellings_of(kEnumTable<E>);

}  // namespace qv_json_schema::detail

namespace qv_json {

template <qv_json_schema::FieldRecord R>
struct Codec<R> {
  static Result<void> read(const Reader& reader, const Value& value, R& out) {
    if (!value.is_object()) {
      const std::string expected =
          "struct " + std::string(qv_json_schema::schema_name_of(R::schema_record.identity));
      return std::unexpected(reader.invalid_type(value, expected));
    }
    R record{};
    QV_TRY(qv_json_schema::detail::read_fields(reader, value, record));
    out = std::move(record);
    return {};
  }
};

template <qv_json_schema::EnumeratedType E>
struct Codec<E> {
  static Result<void> read(const Reader& reader, const Value& value, E& out) {
    if (!value.is_string())
      return std::unexpected(reader.invalid_type(value, "a string"));
    const std::size_t index =
        QV_TRY(read_unit_variant(reader, value, qv_json_schema::detail::kSpellings<E>));
    out = static_cast<E>(index);
    return {};
  }
};

template <class T>
struct Codec<std::unique_ptr<T>> {
  static Result<void> read(const Reader& reader, const Value& value, std::unique_ptr<T>& out) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    auto inner = std::make_unique<T>();
    QV_TRY(Codec<T>::read(reader, value, *inner));
    out = std::move(inner);
    return {};
  }
};

template <>
struct Codec<qv_json_schema::Usize> {
  static Result<void> read(const Reader& reader, const Value& value, qv_json_schema::Usize& out) {
    return read_usize(reader, value, out.value);
  }
};

}  // namespace qv_json
