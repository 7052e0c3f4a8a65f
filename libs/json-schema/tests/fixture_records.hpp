/*
 * Declares plain structs and enumerations that carry their own schema text as compile-time
 * constants. A record holds schema_record, with its identity, description and whether it is open
 * or closed, and schema_fields, a tuple that ties JSON keys to member pointers. An enumeration
 * cannot hold such members, so a schema_enum overload beside it does that job. Member initialisers
 * matter as much as the tables, since they supply the defaults.
 */
#pragma once
// Small records and enumerations declared as tables, one per rule the
// generator follows.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace fixtures {

using qv_json_schema::field;
using qv_json_schema::Presence;

enum class Mode : std::uint8_t { Off, Strict };
// The list names no enumerators, so position is the only link: "off" comes first for Off, which is
// 0, and "strict" second for Strict, which is 1. Reorder both together.
constexpr auto schema_enum(Mode) {
  return qv_json_schema::enumeration(
      "fixtures::Mode", "How strict.",
      {{"off", "Nothing is checked."}, {"strict", "Everything\n   is checked."}});
}

enum class Letter : std::uint8_t { A, B };
constexpr auto schema_enum(Letter) {
  return qv_json_schema::enumeration("fixtures::Letter", "Two letters.", {{"a"}, {"b"}});
}

// Two records of one name: the second to be met becomes "Limits2".
namespace first {
struct Limits {
  std::optional<std::uint32_t> cpus;
  static constexpr auto schema_record =
      qv_json_schema::open_record("fixtures::first::Limits", "First limits.");
  static constexpr auto schema_fields = std::tuple{field("cpus", &Limits::cpus, "CPUs.")};
};
}  // namespace first
namespace second {
struct Limits {
  std::optional<bool> strict;
  static constexpr auto schema_record =
      qv_json_schema::open_record("fixtures::second::Limits", "Second limits.");
  static constexpr auto schema_fields = std::tuple{field("strict", &Limits::strict, "Strict.")};
};
}  // namespace second

// The table, not the member names, supplies the JSON keys. Its order runs from zeta to alpha, so
// output sorted by name would show. limits stands before other-limits, so a walk in table order
// meets first::Limits first.
struct Section {
  std::string zeta;
  std::optional<Mode> optional_mode;
  Mode described_mode = Mode::Strict;
  Mode bare_mode = Mode::Off;
  first::Limits limits;
  second::Limits other_limits;
  std::vector<std::string> paths = {"/tmp", "/var/tmp"};
  std::map<std::string, Letter, std::less<>> letters;
  std::optional<std::uint32_t> count;
  std::string alpha;

  // In a raw string the line breaks, the blank line and the leading spaces are part of the
  // description, so reindenting these lines changes the text.
  static constexpr auto schema_record = qv_json_schema::closed_record("fixtures::Section",
                                                                      R"(First paragraph,
      continued on a second line.

      Second paragraph.)");
  static constexpr auto schema_fields = std::tuple{
      field("zeta", &Section::zeta, "Last by name."),
      field("optional-mode", &Section::optional_mode, "An optional mode."),
      field("described-mode", &Section::described_mode, "A described mode.", Presence::defaulted),
      field("bare-mode", &Section::bare_mode),
      field("limits", &Section::limits, "First.", Presence::defaulted),
      field("other-limits", &Section::other_limits, "Second.", Presence::defaulted),
      field("paths", &Section::paths, "Paths,\n  one per line.", Presence::defaulted_in_schema),
      field("letters", &Section::letters, "Letters.", Presence::defaulted),
      field("count", &Section::count, "Count."),
      field("alpha", &Section::alpha, "First by name.")};
};

// A record reached again while its own schema is built.
struct Tree {
  std::string name;
  // A vector of the still incomplete Tree is allowed as a member, and it starts empty, so Tree{}
  // is finite.
  std::vector<Tree> children;
  static constexpr auto schema_record = qv_json_schema::open_record("fixtures::Tree", "");
  static constexpr auto schema_fields =
      std::tuple{field("name", &Tree::name),
                 field("children", &Tree::children, "Subtrees.", Presence::defaulted)};
};

// Flattening: a closed record embedded in an open one, and in a closed one.
struct Base {
  std::optional<bool> shared;
  std::string base_name;
  static constexpr auto schema_record = qv_json_schema::closed_record("fixtures::Base", "Base.");
  static constexpr auto schema_fields =
      std::tuple{field("shared", &Base::shared, "Shared."),
                 field("base-name", &Base::base_name, "The base's name.")};
};

// flattened takes a member pointer and no key, so shared and base-name land beside own, and the
// three names must stay distinct.
struct OpenEmbedding {
  Base base;
  std::string own;
  static constexpr auto schema_record =
      qv_json_schema::open_record("fixtures::OpenEmbedding", "Own text.");
  // The embedded keys follow the own keys whatever their place in the table.
  static constexpr auto schema_fields = std::tuple{qv_json_schema::flattened(&OpenEmbedding::base),
                                                   field("own", &OpenEmbedding::own, "Own key.")};
};

// In JSON Schema, additionalProperties sees only the properties beside it. Joining these two
// closed records with allOf would refuse {"own": true, "shared": true} twice, for shared in one
// half and for own in the other.
struct ClosedEmbedding {
  std::optional<bool> own;
  Base base;
  static constexpr auto schema_record =
      qv_json_schema::closed_record("fixtures::ClosedEmbedding", "");
  static constexpr auto schema_fields = std::tuple{
      field("own", &ClosedEmbedding::own), qv_json_schema::flattened(&ClosedEmbedding::base)};
};

// A nested record whose default names every key: its absent optionals are
// written as null.
struct Init {
  std::optional<Mode> mode;
  bool enabled = false;
  std::optional<std::string> runner;
  // With this wrapper Init{} is written as {"mode": null, "enabled": false, "runner": null}.
  static constexpr auto schema_record =
      qv_json_schema::writing_absent_as_null(qv_json_schema::open_record("fixtures::Init", ""));
  static constexpr auto schema_fields =
      std::tuple{field("mode", &Init::mode),
                 field("enabled", &Init::enabled, "", Presence::defaulted_in_schema),
                 field("runner", &Init::runner)};
};

struct WithInit {
  // Has no initialiser here, so its default comes from those inside Init; changing one there
  // changes this default too.
  Init init;
  static constexpr auto schema_record = qv_json_schema::open_record("fixtures::WithInit", "");
  static constexpr auto schema_fields =
      std::tuple{field("init", &WithInit::init, "Set-up.", Presence::defaulted_in_schema)};
};

// A record held through an owning pointer: optional, like std::optional.
struct Holder {
  // Makes Holder move-only, so code that handles one cannot copy it. A null pointer is the absent
  // case.
  std::unique_ptr<first::Limits> limits;
  static constexpr auto schema_record = qv_json_schema::closed_record("fixtures::Holder", "");
  static constexpr auto schema_fields = std::tuple{field("limits", &Holder::limits, "Held.")};
};

}  // namespace fixtures
