/*
 * Turns parsed Values into typed C++ values and enum indexes. Each codec checks the value's kind,
 * writes `out` only when the value is accepted, and otherwise returns an error made by Reader.
 * Reader places an error by the source ranges the parser stored, or leaves the place out when it
 * is buffered. The variant functions match names against a list and return the index, and they
 * accept different forms for buffered and direct reading. read_tag builds on them to find a
 * union's tag and the content beside it.
 */
#include "qv_json/read.hpp"

#include <algorithm>

#include "qv_json/parse.hpp"
#include "qv_json/time.hpp"

namespace qv_json {
namespace {

// Later members with the key of an earlier one replace its value in place.
Value deduplicated(const Value& value) {
  if (value.is_array()) {
    Array elements;
    elements.reserve(value.as_array().size());
    for (const Value& element : value.as_array())
      elements.push_back(deduplicated(element));
    return Value(std::move(elements));
  }
  if (!value.is_object()) {
    Value copy = value;
    // The copy gives up its range, so it no longer refers to a place in the text it came from.
    copy.set_source({});
    return copy;
  }
  Object members;
  members.reserve(value.as_object().size());
  for (const Member& member : value.as_object()) {
    auto same_key = [&](const Member& m) { return m.key == member.key; };
    // For {"a":1,"b":2,"a":3} the result is {"a":3,"b":2}: the first position, the last value. The
    // search is linear for each member, so the cost grows with the square of the object's size.
    if (auto it = std::find_if(members.begin(), members.end(), same_key); it != members.end()) {
      it->value = deduplicated(member.value);
    } else {
      members.push_back(Member{member.key, deduplicated(member.value)});
    }
  }
  return Value(std::move(members));
}

}  // namespace

// ---- Reader ----------------------------------------------------------------

Error Reader::at_offset(std::string message, std::size_t offset) const {
  // Without an offset, located_in has nothing to convert, so a buffered reader's errors never gain
  // a line and column from it.
  if (buffered_)
    return Error(std::move(message));
  return Error(std::move(message), offset);
}

// A container is refused at its opening bracket, before its content counts as consumed, while a
// scalar is refused after its last byte. In {"a":[1]} a refused list is placed at offset 5, a
// refused 1 at 7.
Error Reader::invalid_type(const Value& found, std::string_view expected) const {
  const bool container = found.is_array() || found.is_object();
  return at_offset(invalid_type_message(describe(found), expected),
                   container ? found.source().begin : found.source().end);
}

Error Reader::invalid_value(const Value& found, std::string_view expected) const {
  return at_offset(invalid_value_message(describe(found), expected), found.source().end);
}

Error Reader::custom(std::string message, const Value& at) const {
  return at_offset(std::move(message), at.source().end);
}

// That a field is absent is known only once the whole container has been read, hence its end.
Error Reader::missing_field(std::string_view key, const Value& container) const {
  return at_offset(missing_field_message(key), container.source().end);
}

Error Reader::duplicate_field(const Member& member) const {
  return at_offset(duplicate_field_message(member.key), member.key_end);
}

Error Reader::invalid_length(std::size_t length, std::string_view expected,
                             const Value& container) const {
  return at_offset(invalid_length_message(length, expected), container.source().end);
}

// `length` must exceed `wanted`; if they were equal, the index below would be one past the last
// element.
Error Reader::extra_elements(std::size_t length, std::size_t wanted, const Value& array) const {
  if (buffered_)
    return Error(invalid_length_message(length, elements_in_sequence(wanted)));
  // Straight from text, reading stops at the first element too many.
  const Array& elements = array.as_array();
  // Counted from the back because `length` may leave out leading elements such as a tag. With 4
  // elements, length 3 and 2 wanted, the index is 4 - 1 = 3, the first element too many.
  const std::size_t index = elements.size() - (length - wanted);
  return Error("trailing characters", elements[index].source().begin + 1);
}

Error Reader::unknown_variant(std::string_view name, std::span<const std::string_view> names,
                              const Value& at) const {
  return at_offset(unknown_variant_message(name, names), at.source().end);
}

// Used where the variant's name is an object key, so the error is placed after the key, not after
// its value.
Error Reader::unknown_variant_key(const Member& member,
                                  std::span<const std::string_view> names) const {
  return at_offset(unknown_variant_message(member.key, names), member.key_end);
}

// ---- Scalars ---------------------------------------------------------------

template <class T>
Result<void> IntegerCodec<T>::read(const Reader& reader, const Value& value, T& out,
                                   std::string_view expected) {
  using Limits = std::numeric_limits<T>;
  switch (value.kind()) {
    case Kind::unsigned_integer:
      // For an 8-bit target 255 passes, while 256 is an invalid value rather than an invalid type.
      if (value.as_unsigned() > static_cast<std::uint64_t>(Limits::max())) {
        return std::unexpected(reader.invalid_value(value, expected));
      }
      out = static_cast<T>(value.as_unsigned());
      return {};
    case Kind::signed_integer:
      // The parser uses this kind for negative numbers only, so the lower bound is the one tested,
      // and an unsigned target refuses the kind altogether.
      if constexpr (Limits::is_signed) {
        if (value.as_signed() >= static_cast<std::int64_t>(Limits::min())) {
          out = static_cast<T>(value.as_signed());
          return {};
        }
      }
      return std::unexpected(reader.invalid_value(value, expected));
    // Floating values end here even when whole, such as 1.0, and so does an integer too large for
    // 64 bits, which the parser has turned into a double.
    default:
      return std::unexpected(reader.invalid_type(value, expected));
  }
}

// The body of read is in this source file, so an integer type needs a line here before other files
// can link against it.
template struct IntegerCodec<std::uint64_t>;
template struct IntegerCodec<std::uint32_t>;
template struct IntegerCodec<std::uint16_t>;
template struct IntegerCodec<std::uint8_t>;
template struct IntegerCodec<std::int64_t>;
template struct IntegerCodec<std::int32_t>;

// Same range as a 64-bit unsigned integer; only the expected type named in the error differs.
Result<void> read_usize(const Reader& reader, const Value& value, std::uint64_t& out) {
  return IntegerCodec<std::uint64_t>::read(reader, value, out, "usize");
}

Result<void> Codec<bool>::read(const Reader& reader, const Value& value, bool& out) {
  if (!value.is_bool())
    return std::unexpected(reader.invalid_type(value, "a boolean"));
  out = value.as_bool();
  return {};
}

// The parser keeps 2 as an integer, so integers must be accepted for a double as well. Those
// beyond 2^53 may be rounded.
Result<void> Codec<double>::read(const Reader& reader, const Value& value, double& out) {
  switch (value.kind()) {
    case Kind::unsigned_integer:
      out = static_cast<double>(value.as_unsigned());
      return {};
    case Kind::signed_integer:
      out = static_cast<double>(value.as_signed());
      return {};
    case Kind::floating:
      out = value.as_float();
      return {};
    default:
      return std::unexpected(reader.invalid_type(value, "f64"));
  }
}

Result<void> Codec<std::string>::read(const Reader& reader, const Value& value, std::string& out) {
  if (!value.is_string())
    return std::unexpected(reader.invalid_type(value, "a string"));
  out = value.as_string();
  return {};
}

// Accepts every kind of value. Repeated keys are merged at each level, so the stored Value can
// hold fewer members than the text had.
Result<void> Codec<Value>::read(const Reader&, const Value& value, Value& out) {
  out = deduplicated(value);
  return {};
}

Result<void> Codec<UtcTimestamp>::read(const Reader& reader, const Value& value,
                                       UtcTimestamp& out) {
  if (!value.is_string()) {
    return std::unexpected(
        reader.invalid_type(value, "an RFC 3339 formatted date and time string"));
  }
  auto parsed = parse_rfc3339_lenient(value.as_string());
  // A string that is not a valid time keeps the time parser's own message, placed at the end of
  // the string.
  if (!parsed)
    return std::unexpected(reader.custom(parsed.error().text(), value));
  out = *parsed;
  return {};
}

Result<void> Codec<std::filesystem::path>::read(const Reader& reader, const Value& value,
                                                std::filesystem::path& out) {
  if (!value.is_string())
    return std::unexpected(reader.invalid_type(value, "path string"));
  out = value.as_string();
  return {};
}

// ---- Enumerations ----------------------------------------------------------

namespace {

// Names must match exactly, case included; if a name is listed twice, the first index is returned.
std::optional<std::size_t> index_of(std::span<const std::string_view> names,
                                    std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name)
      return i;
  }
  return std::nullopt;
}

// The variant a JSON string names; an unknown name is refused with the names
// that would have been accepted.
Result<std::size_t> variant_named(const Reader& reader, const Value& name,
                                  std::span<const std::string_view> names) {
  // The caller must have checked that `name` is a string.
  const auto index = index_of(names, name.as_string());
  if (!index)
    return std::unexpected(reader.unknown_variant(name.as_string(), names, name));
  return *index;
}

Result<std::size_t> read_buffered_unit_variant(const Reader& reader, const Value& value,
                                               std::span<const std::string_view> names) {
  if (value.is_string())
    return variant_named(reader, value, names);
  if (!value.is_object())
    return std::unexpected(reader.invalid_type(value, "string or map"));
  const Object& members = value.as_object();
  // The member count is tested before the name, so an object with two keys is refused as a whole
  // even if its first key is a known variant.
  if (members.size() != 1) {
    return std::unexpected(reader.invalid_value(value, "map with a single key"));
  }
  const auto index = index_of(names, members[0].key);
  if (!index)
    return std::unexpected(reader.unknown_variant_key(members[0], names));
  const Value& unit = members[0].value;
  // Buffered reading takes {} as well as null for a variant without content;
  // read_text_unit_variant takes null only.
  const bool empty_object = unit.is_object() && unit.as_object().empty();
  if (!unit.is_null() && !empty_object)
    return std::unexpected(reader.invalid_type(unit, "unit"));
  return *index;
}

// Checks follow the order of the text: name, then content, then a second member. The error
// reported is thus the first one a reader moving through the text would meet.
Result<std::size_t> read_text_unit_variant(const Reader& reader, const Value& value,
                                           std::span<const std::string_view> names) {
  const std::size_t begin = value.source().begin;
  if (value.is_string())
    return variant_named(reader, value, names);
  if (!value.is_object() || value.as_object().empty()) {
    // A value that cannot start a variant, or "{}" whose "}" stands where the
    // variant's name should.
    const std::size_t at = value.is_object() ? value.source().end : begin + 1;
    return std::unexpected(reader.at_offset("expected value", at));
  }
  const Object& members = value.as_object();
  const auto index = index_of(names, members[0].key);
  if (!index)
    return std::unexpected(reader.unknown_variant_key(members[0], names));
  if (!members[0].value.is_null()) {
    return std::unexpected(reader.invalid_type(members[0].value, "unit"));
  }
  if (members.size() > 1) {
    // For {"A":null,"B":null} the first value ends at 9, which is also the comma's offset; blanks
    // in between are skipped.
    const std::size_t comma = skip_blanks(reader.text(), members[0].value.source().end);
    return std::unexpected(reader.at_offset("expected value", comma));
  }
  return *index;
}

}  // namespace

Result<std::size_t> read_unit_variant(const Reader& reader, const Value& value,
                                      std::span<const std::string_view> names) {
  return reader.is_buffered() ? read_buffered_unit_variant(reader, value, names)
                              : read_text_unit_variant(reader, value, names);
}

// ---- Internally tagged unions ----------------------------------------------

Result<std::size_t> read_variant_identifier(const Reader& reader, const Value& value,
                                            std::span<const std::string_view> names) {
  if (value.is_string())
    return variant_named(reader, value, names);
  // A variant may be given by its index only when buffered; in direct reading a number is an
  // invalid type. With three names, 0 to 2 are accepted and 3 is refused.
  if (reader.is_buffered() && value.kind() == Kind::unsigned_integer) {
    if (value.as_unsigned() >= names.size()) {
      return std::unexpected(
          reader.invalid_value(value, "variant index 0 <= i < " + std::to_string(names.size())));
    }
    return static_cast<std::size_t>(value.as_unsigned());
  }
  return std::unexpected(reader.invalid_type(value, "variant identifier"));
}

// The tag is either a member of an object, at any position, or the first element of an array. On
// success `kind` is the tag's index in spec.tags, and tag_member stays kNoMember for the array
// form.
Result<TaggedContent> read_tag(const Reader& reader, const Value& value,
                               const TaggedUnionSpec& spec) {
  TaggedContent content;
  if (value.is_object()) {
    const Object& members = value.as_object();
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (members[m].key != spec.tag_key)
        continue;
      // The loop goes on after the tag is found so that a second one is noticed; it is refused
      // even if it has the same value.
      if (content.tag_member != kNoMember) {
        return std::unexpected(reader.duplicate_field(members[m]));
      }
      content.kind = QV_TRY(read_variant_identifier(reader, members[m].value, spec.tags));
      content.tag_member = m;
    }
    if (content.tag_member == kNoMember) {
      return std::unexpected(reader.missing_field(spec.tag_key, value));
    }
    return content;
  }
  if (value.is_array()) {
    const Array& elements = value.as_array();
    if (elements.empty())
      return std::unexpected(reader.missing_field(spec.tag_key, value));
    content.kind = QV_TRY(read_variant_identifier(reader, elements.front(), spec.tags));
    // The span views the elements after the tag without copying them, so `value` must outlive the
    // result.
    content.elements = std::span<const Value>(elements).subspan(1);
    return content;
  }
  return std::unexpected(reader.invalid_type(value, spec.description));
}

}  // namespace qv_json
