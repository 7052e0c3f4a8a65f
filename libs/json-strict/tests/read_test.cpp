/*
 * Checks how JSON is read into C++ types: records, enums, tagged unions, generic values,
 * timestamps and types with their own reader. Sample and its field table feed the record tests,
 * which take two routes: straight from text, where errors carry a line and column, and from an
 * already parsed value, where they do not. The codec specialisations and specs must come before
 * the tests that use them. Error texts are compared whole, so wording and positions are both fixed
 * here.
 */
#include "qv_json/read.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

enum class Colour { red, dark_green, blue };
// The codec is given only the enum type and this array, so position is the sole link between them:
// names must stand in the order of the enumerators.
constexpr std::array<std::string_view, 3> kColourNames = {"red", "dark_green", "blue"};
constexpr std::array<std::string_view, 2> kTwoNames = {"on", "off"};
enum class Switch { on, off };

// Each member stands for another way of reading a field: required, optional, defaulted, and read
// by a named function.
struct Sample {
  std::string name;
  std::optional<std::uint32_t> size;
  // A default other than the empty list lets a test tell a kept default from a list that was
  // merely cleared.
  std::vector<Colour> colours = {Colour::blue};
  std::uint64_t bytes = 0;
};

}  // namespace

// The unnamed namespace is closed for this, because a template may be specialised only in a
// namespace that encloses it.
template <>
struct qv_json::Codec<Colour> : qv_json::UnitEnumCodec<Colour, kColourNames> {};
template <>
struct qv_json::Codec<Switch> : qv_json::UnitEnumCodec<Switch, kTwoNames> {};

namespace {

// The order here is also the order of elements when a record is given as an array, so moving a
// line changes which arrays are accepted.
constexpr qv_json::FieldSpec<Sample> kSampleFields[] = {
    qv_json::field<&Sample::name>("name"),
    qv_json::field<&Sample::size>("size"),
    qv_json::defaulted_field<&Sample::colours>("colours"),
    qv_json::field_with<&Sample::bytes, qv_json::read_usize>("bytes"),
};
constexpr qv_json::RecordSpec<Sample> kSample{"struct Sample", kSampleFields};

}  // namespace

// Has to follow kSample, which it names, and precede the first read of a Sample, as specialising a
// template after its implicit instantiation is ill-formed.
template <>
struct qv_json::Codec<Sample> : qv_json::RecordCodec<kSample> {};

namespace qv_json {
namespace {

std::string text_error(std::string_view text) {
  auto result = read_text<Sample>(text);
  return result ? "ok" : result.error().to_string();
}

// Goes through a parsed document, so the reader has no text to take positions from. The "syntax:"
// prefix marks a case that failed in the parser and never reached the reader.
std::string buffered_error(std::string_view text) {
  auto document = parse(text);
  if (!document)
    return "syntax: " + document.error().to_string();
  auto result = read_value<Sample>(*document);
  return result ? "ok" : result.error().to_string();
}

TEST(RecordTest, ObjectFormReadsFieldsAndDefaults) {
  // Fields come out of order and with an unknown key, whose nested value is skipped. `size` and
  // `colours` are absent: one ends up empty, the other keeps its initialiser.
  const auto sample = read_text<Sample>(R"({"bytes": 7, "extra": [{"x": 1}], "name": "n"})");
  ASSERT_TRUE(sample.has_value()) << sample.error().to_string();
  EXPECT_EQ(sample->name, "n");
  EXPECT_EQ(sample->size, std::nullopt);
  EXPECT_EQ(sample->colours, std::vector<Colour>{Colour::blue});
  EXPECT_EQ(sample->bytes, 7u);

  // An explicit null also satisfies the optional field, and an enum value may be a plain name or
  // an object with that name as its single key and null as content.
  const auto with_all = read_text<Sample>(
      R"({"name":"n","size":null,"colours":["red",{"dark_green":null}],"bytes":0})");
  ASSERT_TRUE(with_all.has_value()) << with_all.error().to_string();
  EXPECT_EQ(with_all->colours, (std::vector<Colour>{Colour::red, Colour::dark_green}));
}

TEST(RecordTest, ArrayFormReadsFieldsInOrderAndLeavesOffTrailingDefaults) {
  // Elements are matched by position: "n" is the name, 3 the size, ["red"] the colours and 9 the
  // bytes.
  auto sample = read_text<Sample>(R"(["n", 3, ["red"], 9])");
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->size, 3u);
  EXPECT_EQ(sample->bytes, 9u);
  // `colours` is defaulted, but `bytes` after it is required.
  EXPECT_EQ(text_error(R"(["n", null])"),
            "invalid length 3, expected struct Sample with 4 elements at line 1 column 11");
}

struct ErrorCase {
  std::string text;
  std::string from_text;  // message straight from text, with position
  std::string buffered;   // message from a buffered value
};

class RecordErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Runs each text down both routes, since the two expected messages can differ in more than the
// position.
TEST_P(RecordErrorTest, GivesTheFamilyMessage) {
  EXPECT_EQ(text_error(GetParam().text), GetParam().from_text);
  EXPECT_EQ(buffered_error(GetParam().text), GetParam().buffered);
}

// A duplicate is reported just before its colon: column 19 is the blank after the second "name",
// while the second "size", with no blank, gives column 30, its closing quote. Some rows differ by
// route: five elements are trailing characters in text but a wrong length once buffered, and
// {"red":{}} is refused from text yet accepted from a buffered value.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordErrorTest,
    ::testing::Values(
        ErrorCase{R"({"bytes":1})", "missing field `name` at line 1 column 11",
                  "missing field `name`"},
        ErrorCase{R"({"name":"a","name" :"b","bytes":1})",
                  "duplicate field `name` at line 1 column 19", "duplicate field `name`"},
        ErrorCase{R"({"name":"a","size":null,"size":1,"bytes":1})",
                  "duplicate field `size` at line 1 column 30", "duplicate field `size`"},
        ErrorCase{R"({"name":5,"bytes":1})",
                  "invalid type: integer `5`, expected a string at line 1 column 9",
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"name":null,"bytes":1})",
                  "invalid type: null, expected a string at line 1 column 12",
                  "invalid type: null, expected a string"},
        ErrorCase{R"({"name":"a","bytes":-1})",
                  "invalid value: integer `-1`, expected usize at line 1 column 22",
                  "invalid value: integer `-1`, expected usize"},
        ErrorCase{R"({"name":"a","bytes":1.5})",
                  "invalid type: floating point `1.5`, expected usize at line 1 column 23",
                  "invalid type: floating point `1.5`, expected usize"},
        ErrorCase{R"({"name":"a","bytes":2e3})",
                  "invalid type: floating point `2000.0`, expected usize at line 1 column 23",
                  "invalid type: floating point `2000.0`, expected usize"},
        ErrorCase{R"({"name":"a","bytes":1,"size":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 39",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"name":"a","bytes":1,"colours":null})",
                  "invalid type: null, expected a sequence at line 1 column 36",
                  "invalid type: null, expected a sequence"},
        ErrorCase{R"("sample")",
                  R"(invalid type: string "sample", expected struct Sample at line 1 column 8)",
                  R"(invalid type: string "sample", expected struct Sample)"},
        ErrorCase{R"([])",
                  "invalid length 0, expected struct Sample with 4 elements at line 1 column 2",
                  "invalid length 0, expected struct Sample with 4 elements"},
        ErrorCase{R"(["a", 1, [], 2, true])", "trailing characters at line 1 column 17",
                  "invalid length 5, expected 4 elements in sequence"},
        ErrorCase{R"({"name":"a","bytes":1,"colours":["Red"]})",
                  "unknown variant `Red`, expected one of `red`, `dark_green`, `blue` at line 1 "
                  "column 38",
                  "unknown variant `Red`, expected one of `red`, `dark_green`, `blue`"},
        ErrorCase{R"({"name":"a","bytes":1,"colours":[{}]})", "expected value at line 1 column 35",
                  "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"name":"a","bytes":1,"colours":[{"red":{}}]})",
                  "invalid type: map, expected unit at line 1 column 40", "ok"},
        ErrorCase{R"({"name":"a","bytes":1,"colours":[{"red":true}]})",
                  "invalid type: boolean `true`, expected unit at line 1 column 44",
                  "invalid type: boolean `true`, expected unit"},
        ErrorCase{R"({"name":"a","bytes":1,"colours":[{"red":null, "blue":null}]})",
                  "expected value at line 1 column 44",
                  "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"name":"a","bytes":1,"colours":[1]})", "expected value at line 1 column 34",
                  "invalid type: integer `1`, expected string or map"}));

// With two names the message says "expected `on` or `off`"; the three colours above are listed
// after "one of".
TEST(EnumTest, TwoNamesAreJoinedWithOr) {
  auto result = read_value<Switch>(Value("maybe"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "unknown variant `maybe`, expected `on` or `off`");
}

constexpr std::array<std::string_view, 3> kKinds = {"alpha", "beta", "gamma"};
constexpr TaggedUnionSpec kUnion{"type", "internally tagged enum Union", kKinds};

// Parses the document in both modes and varies only the reader, so any difference in outcome comes
// from its mode. Success is returned as text too, which lets one comparison cover both outcomes.
std::string tag_error(std::string_view text, bool buffered) {
  auto document = parse(text);
  if (!document)
    return "syntax: " + document.error().to_string();
  const Reader reader = buffered ? Reader::buffered() : Reader::from_text(text);
  auto result = read_tag(reader, *document, kUnion);
  if (result)
    return "kind " + std::to_string(result->kind);
  // The error is located against the same text that was parsed, which yields the line and column;
  // the buffered cases expect none.
  return std::move(result).error().located_in(text).to_string();
}

TEST(TaggedUnionTest, FindsTheTagAnywhereOrFirstInArray) {
  // The kind is the index into kKinds, so "gamma" gives 2. The tag is found between other members,
  // but in an array it is the first element.
  EXPECT_EQ(tag_error(R"({"a":1,"type":"gamma","b":2})", false), "kind 2");
  EXPECT_EQ(tag_error(R"(["beta", 1])", false), "kind 1");
  // A number serves as the tag only when buffered; from text the same form is refused, as the test
  // below shows with 0.
  EXPECT_EQ(tag_error(R"({"type":1})", true), "kind 1");
}

TEST(TaggedUnionTest, RefusesWithTheTagMessages) {
  EXPECT_EQ(tag_error(R"({"a":1})", false), "missing field `type` at line 1 column 7");
  EXPECT_EQ(tag_error(R"([])", false), "missing field `type` at line 1 column 2");
  // These two cases fix the order of checks: a valid first tag lets the scan go on to the
  // duplicate at column 22, whereas an unknown first name is refused at once, at column 15, before
  // the second tag counts.
  EXPECT_EQ(tag_error(R"({"type":"alpha","type":"alpha"})", false),
            "duplicate field `type` at line 1 column 22");
  EXPECT_EQ(
      tag_error(R"({"type":"Alpha","type":"alpha"})", false),
      "unknown variant `Alpha`, expected one of `alpha`, `beta`, `gamma` at line 1 column 15");
  EXPECT_EQ(tag_error(R"({"type":0})", false),
            "invalid type: integer `0`, expected variant identifier at line 1 column 9");
  // 3 is a type the buffered reader accepts but lies outside the three indexes, so the message
  // gives the bounds; -1 is refused as the wrong type altogether.
  EXPECT_EQ(tag_error(R"({"type":3})", true),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(tag_error(R"({"type":-1})", true),
            "invalid type: integer `-1`, expected variant identifier");
  EXPECT_EQ(tag_error(R"({"type":null})", true), "invalid type: null, expected variant identifier");
  EXPECT_EQ(
      tag_error("true", false),
      "invalid type: boolean `true`, expected internally tagged enum Union at line 1 column 4");
}

TEST(GenericValueTest, RepeatedKeysKeepFirstPlaceAndLastValue) {
  // parse keeps repeated members, so the merging seen here is done by the read into Value. "a"
  // stays in front but takes the later 3, and the same holds for "c" inside the nested list.
  const auto value = read_value<Value>(*parse(R"({"a":1,"b":[{"c":1,"c":2}],"a":3})"));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, *parse(R"({"a":3,"b":[{"c":2}]})"));
}

TEST(TimestampCodecTest, ReadsStringsAndRefusesOtherTypes) {
  auto ok = read_value<UtcTimestamp>(Value("2025-01-02T03:04:05Z"));
  ASSERT_TRUE(ok.has_value());
  // 2025-01-02 begins at 1735776000, and 03:04:05 adds 11045 seconds.
  EXPECT_EQ(ok->unix_seconds, 1735787045);
  // The offset is mandatory: the time parser reaches the end of the string where it needs "Z" or a
  // sign.
  EXPECT_EQ(read_value<UtcTimestamp>(Value("2025-01-02T03:04:05")).error().to_string(),
            "premature end of input");
  EXPECT_EQ(read_value<UtcTimestamp>(Value(5)).error().to_string(),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
}

}  // namespace
}  // namespace qv_json

namespace adl_sample {

// A type that declares its reader beside itself, as modules do.
struct Celsius {
  std::int32_t degrees = 0;
};

// Found by argument-dependent lookup through the type of `out`, so it has to stay in the namespace
// of Celsius under this exact name. Passing `degrees` on to the integer codec brings that codec's
// range check and messages along.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   Celsius& out) {
  return qv_json::Codec<std::int32_t>::read(reader, value, out.degrees);
}

TEST(AdlCodecTest, DeclaredReadersServeListsAndOptionals) {
  // Celsius has no codec specialisation here, so this shows that the list and optional readers
  // reach the declared function for their elements, while null becomes an empty optional.
  auto list = qv_json::read_text<std::vector<std::optional<Celsius>>>("[1, null, -40]");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[2]->degrees, -40);
  EXPECT_FALSE((*list)[1].has_value());
  // 3000000000 exceeds the 32-bit maximum of 2147483647; column 10 is its last digit.
  EXPECT_EQ(qv_json::read_text<Celsius>("3000000000").error().to_string(),
            "invalid value: integer `3000000000`, expected i32 at line 1 column 10");
}

}  // namespace adl_sample
