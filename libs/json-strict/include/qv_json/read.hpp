#pragma once
// Typed, strict reading of parsed JSON: a record reader is a declaration.
//
//   struct PlanEntry { std::string content; std::optional<std::uint32_t> priority;
//                      PlanEntryStatus status; };
//
//   constexpr std::array<std::string_view, 3> kPlanEntryStatusNames = {
//       "pending", "in_progress", "completed"};
//   template <> struct qv_json::Codec<PlanEntryStatus>
//       : qv_json::UnitEnumCodec<PlanEntryStatus, kPlanEntryStatusNames> {};
//
//   constexpr qv_json::FieldSpec<PlanEntry> kPlanEntryFields[] = {
//       qv_json::field<&PlanEntry::content>("content"),
//       qv_json::field<&PlanEntry::priority>("priority"),
//       qv_json::field<&PlanEntry::status>("status")};
//   constexpr qv_json::RecordSpec<PlanEntry> kPlanEntry{"struct PlanEntry", kPlanEntryFields};
//   template <> struct qv_json::Codec<PlanEntry> : qv_json::RecordCodec<kPlanEntry> {};
//
//   auto entry = qv_json::read_text<PlanEntry>(R"({"content":"x","status":"pending"})");
//
// Rules every record follows (the family of messages is in error.hpp):
//  - Object form: keys match exactly; unknown keys are ignored with their
//    value; a known key given twice is "duplicate field `k`" (also when the
//    first value was null); afterwards the first absent field, in declaration
//    order, that is neither optional (`std::optional`) nor defaulted is
//    "missing field `k`". Absent fields keep the record's default-initialised
//    value, so defaults are written as member initialisers.
//  - Array form: the fields in declaration order. Optional fields need their
//    element too (null gives none); defaulted fields may be left off when the
//    array ends before them. Too short: "invalid length <i>, expected struct R
//    with <N> elements", <i> being the position of the first field that could
//    not be read. Too long: "invalid length <n>, expected <N> elements in
//    sequence" for buffered values, "trailing characters" straight from text.
//  - Any other JSON type: "invalid type: <found>, expected struct R".
//
// Where the value comes from decides two things (`Reader`): read straight from
// a text, errors carry the position at which reading stopped; read from a
// value held whole (the members of an internally tagged or untagged union),
// they carry none, and a unit enumeration also accepts an empty object as the
// value of its single key.

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qv_base/try.hpp"
#include "qv_json/error.hpp"
#include "qv_json/fwd.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/time.hpp"
#include "qv_json/value.hpp"

namespace qv_json {

inline constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);

// Where the value being read came from, and the error constructors that
// follow from it.
class Reader {
 public:
  // Reading a value held whole: errors carry no position.
  [[nodiscard]] static Reader buffered() { return Reader(true, {}); }
  // Reading straight from `text` (which the values' source ranges index).
  [[nodiscard]] static Reader from_text(std::string_view text) { return Reader(false, text); }

  [[nodiscard]] bool is_buffered() const noexcept { return buffered_; }
  [[nodiscard]] std::string_view text() const noexcept { return text_; }

  // "invalid type: <found>, expected <expected>"; positioned after a scalar,
  // at the start of an array or object.
  [[nodiscard]] Error invalid_type(const Value& found, std::string_view expected) const;
  // "invalid value: <found>, expected <expected>"; positioned after the value.
  [[nodiscard]] Error invalid_value(const Value& found, std::string_view expected) const;
  // Any message, positioned after `at`.
  [[nodiscard]] Error custom(std::string message, const Value& at) const;
  // "missing field `k`", positioned after the object or array.
  [[nodiscard]] Error missing_field(std::string_view key, const Value& container) const;
  // "duplicate field `k`", positioned after the repeated key.
  [[nodiscard]] Error duplicate_field(const Member& member) const;
  // "invalid length <n>, expected <expected>", positioned after the array.
  [[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected,
                                     const Value& container) const;
  // An element after the last one the reader wants, in `array`.
  [[nodiscard]] Error extra_elements(std::size_t length, std::size_t wanted,
                                     const Value& array) const;
  // "unknown variant `name`, expected ...", positioned after `at`.
  [[nodiscard]] Error unknown_variant(std::string_view name,
                                      std::span<const std::string_view> names,
                                      const Value& at) const;
  // "unknown variant ..." for the key of `member`, positioned after the key.
  [[nodiscard]] Error unknown_variant_key(const Member& member,
                                          std::span<const std::string_view> names) const;
  // A syntax-style message positioned at a byte offset.
  [[nodiscard]] Error at_offset(std::string message, std::size_t offset) const;

 private:
  Reader(bool buffered, std::string_view text) : buffered_(buffered), text_(text) {}
  bool buffered_;
  std::string_view text_;
};

// How a value of type T is read. Specialised below for the scalar types,
// `std::optional`, `std::vector` and string-keyed maps, and by each module for
// its records and enumerations (see RecordCodec and UnitEnumCodec).
template <class T>
struct Codec;

// Types that declare `qv_json_read(const Reader&, const Value&, T&)` in their
// own namespace (see fwd.hpp).
template <class T>
requires requires(const Reader& reader, const Value& value, T& out) {
  { qv_json_read(reader, value, out) } -> std::same_as<Result<void>>;
}
struct Codec<T> {
  static Result<void> read(const Reader& reader, const Value& value, T& out) {
    return qv_json_read(reader, value, out);
  }
};

// ---- Scalars -------------------------------------------------------------

// Integers of type T: JSON integers within T's range. Out-of-range integers
// are invalid values, other numbers and types invalid types.
template <class T>
struct IntegerCodec {
  static Result<void> read(const Reader& reader, const Value& value, T& out,
                           std::string_view expected);
};

template <>
struct Codec<std::uint64_t> {
  static Result<void> read(const Reader& r, const Value& v, std::uint64_t& out) {
    return IntegerCodec<std::uint64_t>::read(r, v, out, "u64");
  }
};
template <>
struct Codec<std::uint32_t> {
  static Result<void> read(const Reader& r, const Value& v, std::uint32_t& out) {
    return IntegerCodec<std::uint32_t>::read(r, v, out, "u32");
  }
};
template <>
struct Codec<std::uint16_t> {
  static Result<void> read(const Reader& r, const Value& v, std::uint16_t& out) {
    return IntegerCodec<std::uint16_t>::read(r, v, out, "u16");
  }
};
template <>
struct Codec<std::uint8_t> {
  static Result<void> read(const Reader& r, const Value& v, std::uint8_t& out) {
    return IntegerCodec<std::uint8_t>::read(r, v, out, "u8");
  }
};
template <>
struct Codec<std::int64_t> {
  static Result<void> read(const Reader& r, const Value& v, std::int64_t& out) {
    return IntegerCodec<std::int64_t>::read(r, v, out, "i64");
  }
};
template <>
struct Codec<std::int32_t> {
  static Result<void> read(const Reader& r, const Value& v, std::int32_t& out) {
    return IntegerCodec<std::int32_t>::read(r, v, out, "i32");
  }
};

// A machine-word size, which messages call "usize" although it is the same
// C++ type as std::uint64_t here; use it through `field_with`.
Result<void> read_usize(const Reader& reader, const Value& value, std::uint64_t& out);

template <>
struct Codec<bool> {
  static Result<void> read(const Reader& reader, const Value& value, bool& out);
};

template <>
struct Codec<double> {
  static Result<void> read(const Reader& reader, const Value& value, double& out);
};

template <>
struct Codec<std::string> {
  static Result<void> read(const Reader& reader, const Value& value, std::string& out);
};

// Any JSON value, kept as read. Within objects a repeated key keeps its first
// place and its last value.
template <>
struct Codec<Value> {
  static Result<void> read(const Reader& reader, const Value& value, Value& out);
};

// A JSON string read as an RFC 3339 instant (see time.hpp); a refused text is
// the date parser's message, any other type "invalid type: ..., expected an
// RFC 3339 formatted date and time string".
template <>
struct Codec<UtcTimestamp> {
  static Result<void> read(const Reader& reader, const Value& value, UtcTimestamp& out);
};

// A JSON string held as a path ("path string" in messages).
template <>
struct Codec<std::filesystem::path> {
  static Result<void> read(const Reader& reader, const Value& value, std::filesystem::path& out);
};

// ---- Containers ----------------------------------------------------------

// null gives none; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
  static Result<void> read(const Reader& reader, const Value& value, std::optional<T>& out) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    QV_TRY(Codec<T>::read(reader, value, inner));
    out = std::move(inner);
    return {};
  }
};

// A JSON array ("a sequence"), element by element; the first failing element
// fails the list.
template <class T>
struct Codec<std::vector<T>> {
  static Result<void> read(const Reader& reader, const Value& value, std::vector<T>& out) {
    if (!value.is_array())
      return std::unexpected(reader.invalid_type(value, "a sequence"));
    const Array& elements = value.as_array();
    std::vector<T> items(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      QV_TRY(Codec<T>::read(reader, elements[i], items[i]));
    }
    out = std::move(items);
    return {};
  }
};

// A JSON object ("a map") with values of type T; a repeated key keeps the
// last value.
template <class T>
struct Codec<std::map<std::string, T, std::less<>>> {
  static Result<void> read(const Reader& reader, const Value& value,
                           std::map<std::string, T, std::less<>>& out) {
    if (!value.is_object())
      return std::unexpected(reader.invalid_type(value, "a map"));
    std::map<std::string, T, std::less<>> items;
    for (const Member& member : value.as_object()) {
      T item{};
      QV_TRY(Codec<T>::read(reader, member.value, item));
      items.insert_or_assign(member.key, std::move(item));
    }
    out = std::move(items);
    return {};
  }
};

// ---- Records -------------------------------------------------------------

template <class Record>
using FieldReader = Result<void> (*)(const Reader&, const Value&, Record&);

template <class Record>
struct FieldSpec {
  std::string_view key;
  bool may_be_absent = false;  // optional or defaulted: absence is no error in the object form
  bool defaulted = false;      // may also be left off at the end of the array form
  FieldReader<Record> read = nullptr;
};

template <class Record>
struct RecordSpec {
  std::string_view description;  // "struct PlanEntry", "struct variant SessionEvent::Status"
  std::span<const FieldSpec<Record>> fields;
};

namespace detail {
template <class>
struct MemberPointer;
template <class R, class M>
struct MemberPointer<M R::*> {
  using Record = R;
  using Member = M;
};
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
}  // namespace detail

// A field read by its member's Codec; optional when the member is a
// std::optional, required otherwise.
template <auto MemberPtr>
constexpr auto field(std::string_view key) {
  using Traits = detail::MemberPointer<decltype(MemberPtr)>;
  using R = typename Traits::Record;
  using M = typename Traits::Member;
  return FieldSpec<R>{key, detail::kIsOptional<M>, false,
                      [](const Reader& reader, const Value& value, R& out) -> Result<void> {
                        return Codec<M>::read(reader, value, out.*MemberPtr);
                      }};
}

// A field that keeps its default (the member's initialiser) when absent, and
// may be left off at the end of the array form.
template <auto MemberPtr>
constexpr auto defaulted_field(std::string_view key) {
  auto spec = field<MemberPtr>(key);
  spec.may_be_absent = true;
  spec.defaulted = true;
  return spec;
}

// A field read by `Read(const Reader&, const Value&, Member&)` instead of the
// member's Codec.
template <auto MemberPtr, auto Read>
constexpr auto field_with(std::string_view key, bool defaulted = false) {
  using Traits = detail::MemberPointer<decltype(MemberPtr)>;
  using R = typename Traits::Record;
  using M = typename Traits::Member;
  return FieldSpec<R>{key, defaulted || detail::kIsOptional<M>, defaulted,
                      [](const Reader& reader, const Value& value, R& out) -> Result<void> {
                        return Read(reader, value, out.*MemberPtr);
                      }};
}

// Like field_with, for a member whose type marks no absence itself (a
// nullable pointer): absent in the object form is no error, and the reader
// decides what null means. The array form still needs its element.
template <auto MemberPtr, auto Read>
constexpr auto optional_field_with(std::string_view key) {
  auto spec = field_with<MemberPtr, Read>(key);
  spec.may_be_absent = true;
  return spec;
}

// The object form from the members of `object`, skipping the member at
// index `skip` (an internally tagged union's tag).
template <class Record>
Result<void> read_object_form(const Reader& reader, const Value& object,
                              const RecordSpec<Record>& spec, Record& out,
                              std::size_t skip = kNoMember) {
  const auto& fields = spec.fields;
  assert(fields.size() <= 64 && "one bit per field tracks repeated keys");
  std::uint64_t seen = 0;
  const Object& members = object.as_object();
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m == skip)
      continue;
    const Member& member = members[m];
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].key != member.key)
        continue;
      const std::uint64_t bit = std::uint64_t{1} << f;
      if (seen & bit)
        return std::unexpected(reader.duplicate_field(member));
      seen |= bit;
      QV_TRY(fields[f].read(reader, member.value, out));
      break;
    }
  }
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (!(seen & (std::uint64_t{1} << f)) && !fields[f].may_be_absent) {
      return std::unexpected(reader.missing_field(fields[f].key, object));
    }
  }
  return {};
}

// The array form from `elements` (all of `array`'s elements, or those after
// an internally tagged union's tag).
template <class Record>
Result<void> read_array_form(const Reader& reader, const Value& array,
                             std::span<const Value> elements, const RecordSpec<Record>& spec,
                             Record& out) {
  const auto& fields = spec.fields;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (f < elements.size()) {
      QV_TRY(fields[f].read(reader, elements[f], out));
    } else if (!fields[f].defaulted) {
      return std::unexpected(
          reader.invalid_length(f, with_elements(spec.description, fields.size()), array));
    }
  }
  if (elements.size() > fields.size()) {
    return std::unexpected(reader.extra_elements(elements.size(), fields.size(), array));
  }
  return {};
}

// A record in object or array form.
template <class Record>
Result<void> read_record(const Reader& reader, const Value& value, const RecordSpec<Record>& spec,
                         Record& out) {
  if (value.is_object())
    return read_object_form(reader, value, spec, out);
  if (value.is_array())
    return read_array_form(reader, value, value.as_array(), spec, out);
  return std::unexpected(reader.invalid_type(value, spec.description));
}

// The Codec of a record described by `Spec`:
//   template <> struct qv_json::Codec<R> : qv_json::RecordCodec<kSpecOfR> {};
template <const auto& Spec>
struct RecordCodec {
  template <class Record>
  static Result<void> read(const Reader& reader, const Value& value, Record& out) {
    Record record{};
    QV_TRY(read_record(reader, value, Spec, record));
    out = std::move(record);
    return {};
  }
};

// ---- Enumerations --------------------------------------------------------

// A variant without data, by its name (`names[i]` names ordinal i):
//  - a string naming it;
//  - an object with that name as its only key and null as its value (from a
//    buffered value also an empty object);
// unknown names are "unknown variant `x`, expected ..." listing `names`.
// Buffered values refuse other shapes with "invalid value: map, expected map
// with a single key", "invalid type: ..., expected unit" and "invalid type:
// ..., expected string or map"; straight from text the refusals are the
// syntax error "expected value" (and "invalid type: ..., expected unit" for a
// non-null value).
Result<std::size_t> read_unit_variant(const Reader& reader, const Value& value,
                                      std::span<const std::string_view> names);

template <class Enum, const auto& Names>
struct UnitEnumCodec {
  static Result<void> read(const Reader& reader, const Value& value, Enum& out) {
    const std::size_t index = QV_TRY(read_unit_variant(reader, value, Names));
    out = static_cast<Enum>(index);
    return {};
  }
};

// ---- Internally tagged unions --------------------------------------------

// A union whose JSON object names its kind under `tag_key`, beside the kind's
// own members; or an array whose first element is the kind.
struct TaggedUnionSpec {
  std::string_view tag_key;      // "type"
  std::string_view description;  // "internally tagged enum SessionEvent"
  std::span<const std::string_view> tags;
};

struct TaggedContent {
  std::size_t kind = 0;
  // Object form: the index of the tag member, to skip when reading the
  // kind's record; kNoMember for the array form.
  std::size_t tag_member = kNoMember;
  // Array form: the elements after the tag.
  std::span<const Value> elements;
  [[nodiscard]] bool is_array_form() const noexcept { return tag_member == kNoMember; }
};

// Finds the kind: in an object, the member `tag_key` (a second one is
// "duplicate field `type`", none "missing field `type`"), read as soon as it
// is met; in an array, the first element (an empty array is "missing field
// `type`"). The kind is a string naming a tag ("unknown variant ..."
// otherwise); from a buffered value also an integer index ("invalid value:
// integer `27`, expected variant index 0 <= i < 27" when too large). Any other
// JSON type is "invalid type: ..., expected variant identifier"; a value that
// is neither object nor array is "invalid type: ..., expected <description>".
Result<TaggedContent> read_tag(const Reader& reader, const Value& value,
                               const TaggedUnionSpec& spec);

// The kind named by a tag value (a string, or an index when buffered).
Result<std::size_t> read_variant_identifier(const Reader& reader, const Value& value,
                                            std::span<const std::string_view> names);

// ---- Entry points --------------------------------------------------------

// Parses `text` and reads one T from it; errors carry line and column.
template <class T>
Result<T> read_text(std::string_view text) {
  auto document = parse(text);
  if (!document)
    return std::unexpected(std::move(document).error());
  T out{};
  if (auto read = Codec<T>::read(Reader::from_text(text), *document, out); !read) {
    return std::unexpected(std::move(read).error().located_in(text));
  }
  return out;
}

// Reads one T from a value held whole; errors carry no position.
template <class T>
Result<T> read_value(const Value& value) {
  T out{};
  QV_TRY(Codec<T>::read(Reader::buffered(), value, out));
  return out;
}

}  // namespace qv_json
