/*
 * Pins down the parser's exact error texts and positions, its depth limit, number kinds, escapes
 * and source ranges, then the writer's two layouts. The syntax cases run as one parameterised test
 * over a table; the others build or parse values directly. Parser and writer meet in the last
 * test, which sends text through both and compares the results. Messages are compared as whole
 * strings, so a change of wording or column fails here.
 */
#include "qv_json/parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qv_json/write.hpp"

namespace qv_json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;  // message with position
};

class SyntaxErrorTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrorTest, RefusesWithMessageAndPosition) {
  const auto result = parse(GetParam().text);
  // Stops the case here if the text parsed, since there would be no error to read on the next
  // line.
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().to_string(), GetParam().error) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrorTest,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{R"({"a":1,})", "trailing comma at line 1 column 8"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{R"({"a" 1})", "expected `:` at line 1 column 6"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{,}", "key must be a string at line 1 column 2"},
        SyntaxCase{"[,1]", "expected value at line 1 column 2"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-x", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{R"("a\x")", "invalid escape at line 1 column 4"},
        SyntaxCase{R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
        SyntaxCase{"[\n1,\n  x]", "expected value at line 3 column 3"}));

TEST(ParseTest, NestingStopsAtTheLimit) {
  const std::string deepest_allowed = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(deepest_allowed).has_value());

  // One bracket more than the text accepted above, so the pair brackets the limit. The expected
  // column is a literal and must change along with kMaxDepth.
  const std::string too_deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const auto result = parse(too_deep);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "recursion limit exceeded at line 1 column 128");
}

TEST(ParseTest, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Kind kind;
  };
  // The cases sit on both sides of each limit: 18446744073709551615 is the largest unsigned 64-bit
  // number, and one more falls back to floating. "-0" is floating because an integer would lose
  // its sign, and "2e3" because of its exponent, though its value is whole. "1e-400" underflows
  // yet is accepted, unlike "1e400" in the syntax table.
  for (const auto& [text, kind] :
       {Case{"0", Kind::unsigned_integer}, Case{"18446744073709551615", Kind::unsigned_integer},
        Case{"18446744073709551616", Kind::floating}, Case{"-1", Kind::signed_integer},
        Case{"-9223372036854775808", Kind::signed_integer},
        Case{"-9223372036854775809", Kind::floating}, Case{"-0", Kind::floating},
        Case{"12.0", Kind::floating}, Case{"2e3", Kind::floating},
        Case{"1e-400", Kind::floating}}) {
    const auto value = parse(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(value->kind(), kind) << text;
  }
  // The kind alone would not show lost digits, so both extremes are also checked for their exact
  // value.
  EXPECT_EQ(parse("18446744073709551615")->as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(parse("-9223372036854775808")->as_signed(), INT64_MIN);
}

// The raw literal passes the backslashes to the parser untouched. The last two escapes form one
// character: 0x10000 + (0x3d << 10) + 0x200 is 0x1f600.
TEST(ParseTest, StringsResolveEscapesAndSurrogatePairs) {
  const auto value = parse(R"("\t\"\\\/\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->as_string(), "\t\"\\/\u00e9\U0001F600");
}

TEST(ParseTest, ObjectsKeepOrderDuplicatesAndSourceRanges) {
  const std::string text = R"( {"b": 1, "a" : [true, null], "b": "x"} )";
  const auto value = parse(text);
  ASSERT_TRUE(value.has_value());
  const Object& members = value->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].value, Value("x"));
  // The text has one blank at each end: the range begins at 1, and its end is one past the closing
  // brace, which is size() - 1.
  EXPECT_EQ(value->source().begin, 1u);
  EXPECT_EQ(value->source().end, text.size() - 1);
  EXPECT_EQ(text.substr(members[1].value.source().begin,
                        members[1].value.source().end - members[1].value.source().begin),
            "[true, null]");
  // A blank stands between this key and its colon, so the check shows that `key_end` is the offset
  // of the colon, not of the closing quote.
  EXPECT_EQ(text[members[1].key_end], ':');
}

TEST(WriteTest, CompactAndPrettyKeepDeclaredOrder) {
  Value value = Value::object();
  // push returns the value it was called on, so calls chain; the keys are deliberately not in
  // alphabetical order, to show that nothing sorts them.
  value.push("z", 1).push("a", Value(Array{Value(true), Value(), Value(-2)}));
  value.push("empty", Value::object()).push("f", 0.5).push("s", "line\n\"q\"\x01 é");
  EXPECT_EQ(to_compact(value),
            R"({"z":1,"a":[true,null,-2],"empty":{},"f":0.5,"s":"line\n\"q\"\u0001 é"})");
  EXPECT_EQ(to_pretty(value),
            "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null,\n    -2\n  ],\n  \"empty\": {},\n"
            "  \"f\": 0.5,\n  \"s\": \"line\\n\\\"q\\\"\\u0001 é\"\n}");
}

TEST(WriteTest, FloatsUseTheShortestRoundTripText) {
  struct Case {
    double value;
    std::string text;
  };
  // Whole numbers keep ".0", so they read back as floating. The cases also mark where plain
  // notation ends: 1e15 is written out in full but 1e16 takes an exponent, and 0.0001 stays plain
  // while 1.5e-7 does not.
  for (const auto& [value, text] :
       {Case{0.0, "0.0"}, Case{-0.0, "-0.0"}, Case{2000.0, "2000.0"}, Case{0.2, "0.2"},
        Case{1e20, "1e20"}, Case{1.5e-7, "1.5e-7"}, Case{0.0001, "0.0001"}, Case{1e16, "1e16"},
        Case{1e15, "1000000000000000.0"}, Case{18446744073709551616.0, "1.8446744073709552e19"}}) {
    EXPECT_EQ(to_compact(Value(value)), text);
  }
}

TEST(WriteTest, WrittenTextParsesBackToTheSameValue) {
  const std::string text = R"({"a":[1,-2,3.25,"x\u0000y",{"b":null}],"c":false})";
  const auto value = parse(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_compact(*value), text);
  // The indented text puts every nested value at other offsets, so this equality holds only if
  // source ranges play no part in comparison.
  EXPECT_EQ(*parse(to_pretty(*value)), *value);
}

}  // namespace
}  // namespace qv_json
