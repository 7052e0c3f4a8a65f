#pragma once
// A configuration value written in one of several JSON shapes: a flag as a
// boolean or as the text the `qv config` command writes, an interval as
// whole seconds or as duration text, a match field as one string or a list.
// The value holds the shape it was given; its schema, written by hand beside
// the type, is the union ("anyOf") of the shapes.
//
//   struct ConfigFlag : UntaggedValue<bool, FlagText> {
//     static constexpr std::string_view schema_identity = "...::ConfigFlag";
//     static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
//   };
//
// Its JSON form is the shape it holds. Read back, the first shape, in the
// order declared, that reads the value holds it; a value that no shape reads
// is "data did not match any variant of untagged enum <Name>".

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "qv_json/read.hpp"
#include "qv_json_schema/declare.hpp"
#include "qv_json_schema/generator.hpp"
#include "qv_json_schema/to_json.hpp"

namespace qv_config_types {

template <class... Shapes>
struct UntaggedValue {
  std::variant<Shapes...> value;

  friend bool operator==(const UntaggedValue&, const UntaggedValue&) = default;
};

namespace detail {

template <class... Shapes>
void untagged_base(const UntaggedValue<Shapes...>&);

// Reads `value` as the first shape, from the I-th on, that takes it.
template <std::size_t I, class Variant>
bool read_first_shape(const qv_json::Value& value, Variant& out) {
  if constexpr (I == std::variant_size_v<Variant>) {
    return false;
  } else {
    using Shape = std::variant_alternative_t<I, Variant>;
    Shape shape{};
    // Each shape is tried on the value held whole, as an untagged union is.
    if (qv_json::Codec<Shape>::read(qv_json::Reader::buffered(), value, shape)) {
      out.template emplace<I>(std::move(shape));
      return true;
    }
    return read_first_shape<I + 1>(value, out);
  }
}

}  // namespace detail

// A type built on UntaggedValue that declares its own schema.
template <class T>
concept UntaggedUnion = qv_json_schema::HandWrittenSchema<T> && requires(const T& value) {
  detail::untagged_base(value);
};

template <UntaggedUnion T>
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   T& out) {
  T read{};
  if (!detail::read_first_shape<0>(value, read.value)) {
    return std::unexpected(
        reader.custom("data did not match any variant of untagged enum " +
                          std::string(qv_json_schema::schema_name_of(T::schema_identity)),
                      value));
  }
  out = std::move(read);
  return {};
}

}  // namespace qv_config_types

namespace qv_json_schema {

template <qv_config_types::UntaggedUnion T>
struct JsonWriter<T> {
  static qv_json::Value write(const T& union_value) {
    return std::visit([](const auto& shape) { return to_json(shape); }, union_value.value);
  }
};

}  // namespace qv_json_schema
