#pragma once
// Declaring a record or an enumeration once, as a table, so that its JSON
// Schema, its JSON form and its defaults all follow from the one declaration.
//
// A record lists its keys in schema order beside its members; the member's
// C++ type picks the schema (type_schema.hpp), and its initialiser is the
// default:
//
//   struct CryptoConfig {
//     std::optional<std::uint64_t> cache_ttl_secs;
//     std::vector<std::string> paths = {"/tmp"};
//     RuleMatch match;
//
//     static constexpr auto schema_record = qv_json_schema::closed_record(
//         "qv_config_types::credential_storage::CryptoConfig",
//         R"(`[credentials.crypto]`.
//
//            Each key falls back to its default when unset.)");
//     static constexpr auto schema_fields = std::tuple{
//         qv_json_schema::field("cache-ttl-secs", &CryptoConfig::cache_ttl_secs, "How long..."),
//         qv_json_schema::field("paths", &CryptoConfig::paths, "Paths...", Presence::defaulted),
//         qv_json_schema::field("match", &CryptoConfig::match, "The predicate.",
//                               Presence::defaulted_in_schema)};
//   };
//
// Texts may be written over several lines: the generator joins the lines of
// a paragraph with one space and keeps blank lines between paragraphs.
//
// An enumeration is a table of (spelling, text) by ordinal, found through a
// function beside it:
//
//   enum class SandboxMode : std::uint8_t { Off, Strict };
//   constexpr auto schema_enum(SandboxMode) {
//     return qv_json_schema::enumeration("qv_config_types::sandbox::SandboxMode", "The mode.",
//                                        {{"off", "No sandbox."}, {"strict", "Everything."}});
//   }
//
// A schema written by hand is a type with a static identity and function:
//
//   struct PluginHostPolicyConfig {
//     static constexpr std::string_view schema_identity = "qv_config_types::...";
//     static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
//   };

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "qv_json_schema/fragments.hpp"

namespace qv_json_schema {

class SchemaGenerator;

// ---- Records -----------------------------------------------------------------

enum class UndeclaredKeys : std::uint8_t { accepted, refused };

// How the JSON form of a record (to_json.hpp) writes an optional member that
// holds nothing: left out, or written as null so that the form names every
// key, as a nested record's "default" must when its readers expect them all.
enum class AbsentOptionals : std::uint8_t { left_out, written_as_null };

struct RecordInfo {
  std::string_view identity;  // full path of the type; its last segment names the definition
  std::string_view text;      // the record's description
  UndeclaredKeys undeclared_keys = UndeclaredKeys::accepted;
  AbsentOptionals absent_optionals = AbsentOptionals::left_out;
};

// A record that accepts keys it does not list.
[[nodiscard]] constexpr RecordInfo open_record(std::string_view identity, std::string_view text) {
  return {identity, text, UndeclaredKeys::accepted};
}
// A record that refuses them ("additionalProperties": false).
[[nodiscard]] constexpr RecordInfo closed_record(std::string_view identity, std::string_view text) {
  return {identity, text, UndeclaredKeys::refused};
}
// `info` for a record whose JSON form writes its absent optional members as null.
[[nodiscard]] constexpr RecordInfo writing_absent_as_null(RecordInfo info) {
  info.absent_optionals = AbsentOptionals::written_as_null;
  return info;
}

// Whether a key must be present. A std::optional member never must: it may
// be absent or null whatever is declared here.
enum class Presence : std::uint8_t {
  required,             // listed in "required"
  defaulted,            // may be absent; the member's initialiser is the default, told in the text
  defaulted_in_schema,  // the same, and the schema carries that default as "default"
};

template <class Record, class Member>
struct Field {
  using record_type = Record;
  using member_type = Member;
  std::string_view key;
  Member Record::*member;
  std::string_view text;
  Presence presence;
};

// A key of the record: its spelling in the file, the member that holds it,
// its description and whether it must be present.
template <class Record, class Member>
[[nodiscard]] constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                                    std::string_view text = {},
                                                    Presence presence = Presence::required) {
  return {key, member, text, presence};
}

template <class Record, class Member>
struct Flattened {
  using record_type = Record;
  using member_type = Member;
  Member Record::*member;
};

// Every key of the record held by `member`, embedded in this one: its keys
// follow the record's own keys, whatever the position in the table.
template <class Record, class Member>
[[nodiscard]] constexpr Flattened<Record, Member> flattened(Member Record::*member) {
  return {member};
}

// A record declared as a table.
template <class T>
concept FieldRecord = requires {
  { T::schema_record } -> std::convertible_to<RecordInfo>;
  T::schema_fields;
};

// ---- Enumerations ------------------------------------------------------------

template <std::size_t N>
struct Enumeration {
  std::string_view identity;
  std::string_view text;
  std::array<EnumValue, N> values;  // by ordinal: values[0] spells the enumerator 0
};

template <std::size_t N>
[[nodiscard]] constexpr Enumeration<N> enumeration(std::string_view identity, std::string_view text,
                                                   const EnumValue (&values)[N]) {
  Enumeration<N> out{identity, text, {}};
  for (std::size_t i = 0; i < N; ++i)
    out.values[i] = values[i];
  return out;
}

// An enumeration with a table: `schema_enum(E)` found beside it.
template <class E>
concept EnumeratedType = std::is_enum_v<E> && requires(E e) {
  schema_enum(e);
};

// The table of `E`, as a constant.
template <EnumeratedType E>
inline constexpr auto kEnumTable = schema_enum(E{});

// ---- Hand-written schemas ----------------------------------------------------

template <class T>
concept HandWrittenSchema = requires(SchemaGenerator& generator) {
  { T::schema_identity } -> std::convertible_to<std::string_view>;
  { T::json_schema(generator) } -> std::same_as<qv_json::Value>;
};

// ---- Scalars with a schema of their own -------------------------------------

// An unsigned integer of the machine's word size. It is the same C++ type as
// std::uint64_t here, so a key whose schema names the "uint" format holds one
// of these instead.
struct Usize {
  std::uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) : value(v) {}  // NOLINT: a plain number reads naturally
  constexpr operator std::uint64_t() const { return value; }
  friend constexpr bool operator==(Usize, Usize) = default;
};

}  // namespace qv_json_schema
