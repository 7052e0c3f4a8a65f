// The domain vocabularies registered with the schema generator: a record
// that holds them, some more than once, gets references to one definition
// each, filed under the type's name and holding the type's own schema.

#include "qv_domain_types/vocabulary_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qv_json/parse.hpp"
#include "qv_json/read.hpp"
#include "qv_json_schema/validator.hpp"

namespace qv_domain_types {
namespace {

using experimental_features::ExperimentalFeature;
using history_key_storage::HistoryKeyStorage;
using multi_os::OperatingSystem;
using multi_os::Tag;
using multi_os::TransportMethod;
using qv_json::Value;
using task::SplitMode;

// Uses the vocabularies in different positions: plain, optional, in a list, and in an optional
// list. SplitMode appears twice on purpose, once optional and once plain, to show that both uses
// lead to one definition.
struct Holder {
  std::optional<std::vector<ExperimentalFeature>> features;
  std::optional<SplitMode> split;
  SplitMode other_split = SplitMode::Auto;
  std::optional<HistoryKeyStorage> key_storage;
  OperatingSystem os = OperatingSystem::Linux;
  std::vector<TransportMethod> transports;
  std::vector<Tag> tags;

  // The definition is filed under "Holder", without the "tests::" qualifier.
  static constexpr auto schema_record = qv_json_schema::closed_record("tests::Holder", "");
  // The string given here is the JSON key, so "other-split" with a hyphen stands for the member
  // other_split. The member pointers tie each key to the type whose schema it gets.
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("features", &Holder::features),
                 qv_json_schema::field("split", &Holder::split),
                 qv_json_schema::field("other-split", &Holder::other_split),
                 qv_json_schema::field("key-storage", &Holder::key_storage),
                 qv_json_schema::field("os", &Holder::os),
                 qv_json_schema::field("transports", &Holder::transports),
                 qv_json_schema::field("tags", &Holder::tags)};
};

TEST(VocabularySchemaRegistration, OneDefinitionPerTypeHoldingItsOwnSchema) {
  const Value document = qv_json_schema::document_for<Holder>();
  // Refers into the document above, which therefore has to outlive it.
  const Value& definitions = *document.find("definitions");
  // The expected schemas come from the types' own functions, so a reworded description does not
  // break this test. It checks only that registration passes them through unchanged.
  const std::pair<const char*, Value> expected[] = {
      {"ExperimentalFeature", experimental_features::experimental_feature_schema()},
      {"SplitMode", task::split_mode_schema()},
      {"HistoryKeyStorage", history_key_storage::history_key_storage_schema()},
      {"OperatingSystem", multi_os::operating_system_schema()},
      {"TransportMethod", multi_os::transport_method_schema()},
      {"Tag", multi_os::tag_schema()},
  };
  std::vector<std::string> names;
  for (const qv_json::Member& definition : definitions.as_object())
    names.push_back(definition.key);
  // The record is itself a definition next to the vocabularies it refers to.
  std::vector<std::string> expected_names = {"Holder"};
  for (const auto& [name, schema] : expected) {
    expected_names.emplace_back(name);
    // Stops the test when a definition is missing, because the next line dereferences the pointer
    // that find returns.
    ASSERT_NE(definitions.find(name), nullptr) << name;
    EXPECT_EQ(*definitions.find(name), schema) << name;
  }
  // Sorting both lists makes the comparison independent of the order of definitions. An extra name
  // still fails it, since the lists must match in length and content.
  std::ranges::sort(names);
  std::ranges::sort(expected_names);
  // Both split-mode keys share the one "SplitMode": no "SplitMode2".
  EXPECT_EQ(names, expected_names);

  const Value& properties = *definitions.find("Holder")->find("properties");
  // A plain member is a bare reference. The optional one below wraps the same reference in anyOf
  // with a null type, so null is allowed there without changing the shared definition.
  EXPECT_EQ(*properties.find("other-split"),
            *qv_json::parse(R"({"$ref": "#/definitions/SplitMode"})"));
  EXPECT_EQ(*properties.find("split"), *qv_json::parse(R"({"anyOf": [
      {"$ref": "#/definitions/SplitMode"}, {"type": "null"}]})"));
}

TEST(VocabularySchemaRegistration, TheDocumentRefusesWhatNoSpellingNames) {
  const auto validator = qv_json_schema::Validator::compile(qv_json_schema::document_for<Holder>());
  // A schema that does not compile ends the test here with its description, before the validator
  // is used.
  ASSERT_TRUE(validator.has_value()) << validator.error().describe();
  // The accepted row leaves out "split", so an optional member need not appear. The refused rows
  // each hold something the vocabulary lacks: a capital letter, as in "Vertical", a different word
  // for a known thing, as in "darwin", or a tag with a key but no value.
  const std::pair<const char*, bool> cases[] = {
      {R"({"other-split": "vertical", "os": "macos", "features": ["cursor-cli", "goose"],
           "key-storage": "os-store", "transports": ["relay"], "tags": [{"key": "k", "value": "v"}]})",
       true},
      {R"({"other-split": "Vertical", "os": "macos"})", false},
      {R"({"other-split": "auto", "os": "darwin"})", false},
      {R"({"other-split": "auto", "os": "linux", "features": ["cursor"]})", false},
      {R"({"other-split": "auto", "os": "linux", "key-storage": "keychain"})", false},
      {R"({"other-split": "auto", "os": "linux", "transports": ["tcp"]})", false},
      {R"({"other-split": "auto", "os": "linux", "tags": [{"key": "k"}]})", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(validator->is_valid(*qv_json::parse(text)), valid) << text;
}

// The JSON forms written into follower defaults are spellings their own
// schemas accept, and read back as the same value.
TEST(VocabularySchemaRegistration, FleetVocabulariesWriteWhatTheirSchemasAccept) {
  const auto os_schema = qv_json_schema::Validator::compile(multi_os::operating_system_schema());
  const auto transport_schema =
      qv_json_schema::Validator::compile(multi_os::transport_method_schema());
  const auto tag_schema = qv_json_schema::Validator::compile(multi_os::tag_schema());
  // All three validators are dereferenced below, so each must have compiled.
  ASSERT_TRUE(os_schema && transport_schema && tag_schema);

  // The enumerators are listed by hand, so a new operating system is covered only once it is added
  // here. The same goes for the transports below.
  for (const OperatingSystem os :
       {OperatingSystem::Linux, OperatingSystem::Macos, OperatingSystem::Windows}) {
    const Value written = qv_json_schema::to_json(os);
    EXPECT_TRUE(os_schema->is_valid(written)) << multi_os::to_json_name(os);
    // Compares the whole result with the plain value, so a failed read counts as unequal and needs
    // no check of its own.
    EXPECT_EQ(qv_json::read_value<OperatingSystem>(written), os);
  }
  for (const TransportMethod transport :
       {TransportMethod::Direct, TransportMethod::Connect, TransportMethod::Relay}) {
    const Value written = qv_json_schema::to_json(transport);
    EXPECT_TRUE(transport_schema->is_valid(written)) << multi_os::to_json_name(transport);
    EXPECT_EQ(qv_json::read_value<TransportMethod>(written), transport);
  }
  // A tag is a record of two strings and not an enumeration, so one example takes the place of a
  // loop.
  const Tag tag{"region", "eu"};
  const Value written = qv_json_schema::to_json(tag);
  EXPECT_TRUE(tag_schema->is_valid(written));
  EXPECT_EQ(qv_json::read_value<Tag>(written), tag);

  // The value is built directly without parsing any text, so the refusal can only come from the
  // vocabulary's reader.
  const auto unknown = qv_json::read_value<TransportMethod>(Value("tcp"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "unknown variant `tcp`, expected one of `direct`, `connect`, `relay`");
  // This one starts from text and stops at the missing half: both members of a tag are required
  // when reading, just as its schema demands.
  const auto half = qv_json::read_text<Tag>(R"({"key": "region"})");
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().message(), "missing field `value`");
}

}  // namespace
}  // namespace qv_domain_types
