#pragma once
// The schema of each C++ type, and of the records and enumerations declared
// as tables (declare.hpp).
//
//   bool                        {"type": "boolean"}
//   std::string, path           {"type": "string"}
//   std::uint8_t … uint64_t     {"type": "integer", "format": "uint8" … "uint64", "minimum": 0.0}
//   Usize                       {"type": "integer", "format": "uint", "minimum": 0.0}
//   std::int32_t, int64_t       {"type": "integer", "format": "int32" / "int64"}
//   double                      {"type": "number", "format": "double"}
//   qv_json::Value              true (any value)
//   std::optional<T>            optional_schema(T): "null" joins the type, or anyOf [T, null]
//   std::unique_ptr<T>          the same: an optional value held through an owning pointer
//   std::vector<T>              {"type": "array", "items": T}
//   std::map<std::string, T>    {"type": "object", "additionalProperties": T}
//   record, enumeration, hand-written type
//                               {"$ref": "#/definitions/<Name>"}, one definition per identity
//
// A record's schema: {"description", "type": "object", "required" (sorted,
// when any), "properties" (in table order), "additionalProperties": false when
// closed}. Each property is the member's schema, with "default" (the member's
// initialiser in JSON form) when the key says so, and the key's text as
// "description". Embedded records are flattened in after the own keys.
//
// An enumeration's schema: {"description", "oneOf": [one {"description",
// "type": "string", "enum": [spelling]} per value]} when any value has a
// text, else {"description", "type": "string", "enum": [spellings...]}.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_json_schema/declare.hpp"
#include "qv_json_schema/generator.hpp"
#include "qv_json_schema/to_json.hpp"

namespace qv_json_schema {

// How the schema of a T is made; specialise it for a type of another kind.
template <class T>
struct TypeSchema;

// The schema of a T where it is used: inline, or a reference to its definition.
template <class T>
[[nodiscard]] qv_json::Value subschema(SchemaGenerator& generator) {
  return TypeSchema<T>::schema(generator);
}

namespace detail {

// {"type": "integer", "format": <format>, "minimum": 0.0}
[[nodiscard]] qv_json::Value unsigned_integer_schema(std::string_view format);
// {"type": "integer", "format": <format>}
[[nodiscard]] qv_json::Value signed_integer_schema(std::string_view format);
[[nodiscard]] qv_json::Value number_schema(std::string_view format);
[[nodiscard]] qv_json::Value array_of(qv_json::Value items);
[[nodiscard]] qv_json::Value table_of(qv_json::Value entries);
[[nodiscard]] qv_json::Value enumeration_schema(std::string_view text,
                                                std::span<const EnumValue> values);

// Collects one record's properties, then writes its schema.
class RecordSchemaBuilder {
 public:
  explicit RecordSchemaBuilder(const RecordInfo& info) : info_(info) {}
  void add(std::string_view key, qv_json::Value schema, bool required);
  void embed(qv_json::Value embedded);
  [[nodiscard]] qv_json::Value finish() &&;

 private:
  RecordInfo info_;
  qv_json::Value properties_ = qv_json::Value::object();
  std::vector<std::string> required_;
  std::vector<qv_json::Value> embedded_;
};

}  // namespace detail

// ---- Named types -------------------------------------------------------------

template <class T>
concept NamedSchemaType = FieldRecord<T> || EnumeratedType<T> || HandWrittenSchema<T>;

template <FieldRecord T>
[[nodiscard]] qv_json::Value record_schema(SchemaGenerator& generator);

template <EnumeratedType E>
[[nodiscard]] qv_json::Value enumeration_schema(SchemaGenerator&) {
  constexpr const auto& table = kEnumTable<E>;
  return detail::enumeration_schema(table.text, table.values);
}

// The identity and schema function of a named type.
template <NamedSchemaType T>
[[nodiscard]] constexpr NamedType named_type() {
  if constexpr (HandWrittenSchema<T>)
    return {T::schema_identity, &T::json_schema};
  else if constexpr (FieldRecord<T>)
    return {T::schema_record.identity, &record_schema<T>};
  else
    return {kEnumTable<T>.identity, &enumeration_schema<T>};
}

// The schema of a named type itself, written where it is used rather than
// referenced: what a record that flattens another, or a schema that adjusts
// another's, starts from. Makes no definition for T.
template <NamedSchemaType T>
[[nodiscard]] qv_json::Value schema_in_place(SchemaGenerator& generator) {
  return named_type<T>().build(generator);
}

template <NamedSchemaType T>
struct TypeSchema<T> {
  static qv_json::Value schema(SchemaGenerator& generator) {
    return generator.reference(named_type<T>());
  }
};

// ---- Scalars and containers --------------------------------------------------

template <>
struct TypeSchema<bool> {
  static qv_json::Value schema(SchemaGenerator&) { return type_only("boolean"); }
};
template <>
struct TypeSchema<std::string> {
  static qv_json::Value schema(SchemaGenerator&) { return type_only("string"); }
};
template <>
struct TypeSchema<std::filesystem::path> {
  static qv_json::Value schema(SchemaGenerator&) { return type_only("string"); }
};
template <>
struct TypeSchema<qv_json::Value> {
  static qv_json::Value schema(SchemaGenerator&) { return qv_json::Value(true); }
};

// The "format" of each integer type.
template <class T>
inline constexpr std::string_view kIntegerFormat = {};
template <>
inline constexpr std::string_view kIntegerFormat<std::uint8_t> = "uint8";
template <>
inline constexpr std::string_view kIntegerFormat<std::uint16_t> = "uint16";
template <>
inline constexpr std::string_view kIntegerFormat<std::uint32_t> = "uint32";
template <>
inline constexpr std::string_view kIntegerFormat<std::uint64_t> = "uint64";
template <>
inline constexpr std::string_view kIntegerFormat<Usize> = "uint";
template <>
inline constexpr std::string_view kIntegerFormat<std::int32_t> = "int32";
template <>
inline constexpr std::string_view kIntegerFormat<std::int64_t> = "int64";

template <class T>
requires(!kIntegerFormat<T>.empty()) struct TypeSchema<T> {
  static qv_json::Value schema(SchemaGenerator&) {
    if constexpr (std::is_signed_v<T>)
      return detail::signed_integer_schema(kIntegerFormat<T>);
    else
      return detail::unsigned_integer_schema(kIntegerFormat<T>);
  }
};

template <>
struct TypeSchema<double> {
  static qv_json::Value schema(SchemaGenerator&) { return detail::number_schema("double"); }
};

template <class T>
struct TypeSchema<std::optional<T>> {
  static qv_json::Value schema(SchemaGenerator& generator) {
    return optional_schema(subschema<T>(generator));
  }
};

template <class T>
struct TypeSchema<std::unique_ptr<T>> : TypeSchema<std::optional<T>> {};

template <class T>
struct TypeSchema<std::vector<T>> {
  static qv_json::Value schema(SchemaGenerator& generator) {
    return detail::array_of(subschema<T>(generator));
  }
};

template <class T, class Compare>
struct TypeSchema<std::map<std::string, T, Compare>> {
  static qv_json::Value schema(SchemaGenerator& generator) {
    return detail::table_of(subschema<T>(generator));
  }
};

// ---- Records -----------------------------------------------------------------

namespace detail {

// Whether a key carries its default as "default". A constant, so that the
// default's JSON form is made only for the keys that carry it: a record may
// hold a type that has a schema but no JSON writer.
template <class R, class M>
constexpr Presence presence_of(const Field<R, M>& field) {
  return field.presence;
}
template <class R, class M>
constexpr Presence presence_of(const Flattened<R, M>&) {
  return Presence::required;
}

template <Presence presence, class R, class M>
void add_to_record(RecordSchemaBuilder& builder, SchemaGenerator& generator, const R& defaults,
                   const Field<R, M>& field) {
  qv_json::Value schema = subschema<M>(generator);
  if constexpr (presence == Presence::defaulted_in_schema)
    schema = with_default(std::move(schema), to_json(defaults.*field.member));
  const bool required = presence == Presence::required && !kIsOptional<M>;
  builder.add(field.key, with_description(std::move(schema), field.text), required);
}

template <Presence, class R, class M>
void add_to_record(RecordSchemaBuilder& builder, SchemaGenerator& generator, const R&,
                   const Flattened<R, M>&) {
  builder.embed(schema_in_place<M>(generator));
}

}  // namespace detail

template <FieldRecord T>
qv_json::Value record_schema(SchemaGenerator& generator) {
  const T defaults{};
  detail::RecordSchemaBuilder builder(T::schema_record);
  constexpr std::size_t kKeys = std::tuple_size_v<std::remove_cvref_t<decltype(T::schema_fields)>>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (detail::add_to_record<detail::presence_of(std::get<I>(T::schema_fields))>(
         builder, generator, defaults, std::get<I>(T::schema_fields)),
     ...);
  }
  (std::make_index_sequence<kKeys>{});
  return std::move(builder).finish();
}

// A document whose root is T: {"$schema", "allOf": [{"$ref": ...}],
// "definitions"} for a named T, T's inline schema otherwise. What a test or a
// tool validates one section against.
template <class T>
[[nodiscard]] qv_json::Value document_for() {
  SchemaGenerator generator;
  qv_json::Value root = subschema<T>(generator);
  return std::move(generator).into_document(std::move(root));
}

}  // namespace qv_json_schema
