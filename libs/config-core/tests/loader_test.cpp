/*
 * Checks how the text of one layer becomes a JSON value or a list of faults, and how those faults
 * are worded. Most tests feed TOML to parse_layer, which reads the text, rewrites older forms such
 * as the general table, and then looks for retired keys, reserved names and schema faults. A
 * syntax error or too deep a nesting stops it at once with a single fault at a line and column,
 * whereas the later checks add up and point at keys. The remaining tests call the pieces directly:
 * position recounting, joining, schema wording, leaf paths and the message for a layer left out.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config_core/layer_fault.hpp"
#include "config_core/loader.hpp"
#include "deep_toml.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"

namespace {

using config_core::LayerFault;
using config_core::LayerLoadError;
using config_core::LayerLoadErrorKind;
using config_core::TomlSyntaxError;
using config_core::loader::parse_layer;
using config_core::provenance::Scope;
using qv_json::Value;

std::string json_text(const Value& value) {
  return qv_json::to_compact(value);
}

// The layer's value as compact JSON, or its faults' texts joined by " | ".
std::string outcome_of(std::string_view toml) {
  // Success and failure both come back as a string, so a row needs one expected text, and a row
  // that fails unexpectedly shows its faults in the mismatch.
  const auto layer = parse_layer(toml, Scope::User);
  if (layer)
    return json_text(layer->value);
  std::string texts;
  for (const LayerFault& fault : layer.error())
    texts += (texts.empty() ? "" : " | ") + fault.to_string();
  return texts;
}

// The rows run from plain conversion through the rewriting of older forms to faults, where several
// kinds can appear in one result.
TEST(ParseLayer, ValuesAndFaults) {
  struct Case {
    const char* label;
    const char* toml;
    // Either compact JSON or fault texts, as outcome_of gives them. The order of faults is part of
    // the expectation.
    const char* outcome;
  };
  // Byte order puts Alpha before b and zeta, and é last, because its first byte 0xC3 is above the
  // ASCII letters. In the general row the top level keeps a = 2 over the table's 1, and the moved
  // keys 0 and b are sorted in among a and m. The default-agents table is unwrapped when agents is
  // an array and its sole key; otherwise it stays a table and the schema rejects it. For extras
  // the faults name leaves, and an empty table or array is a leaf: { c = [] } under a gives
  // extras.a.c.
  const Case cases[] = {
      {"empty text", "", "{}"},
      {"comments and blank lines", "# nothing here\n\n   # still nothing\n", "{}"},
      {"keys in byte order, nested tables too",
       "zeta = 1\nAlpha = 2\n\"\xC3\xA9\" = 3\n[b]\ny = true\nx = \"s\"\n",
       R"({"Alpha":2,"b":{"x":"s","y":true},"zeta":1,"é":3})"},
      {"arrays and arrays of tables", "list = [1, -2, 3.5]\n[[t]]\na = 1\n[[t]]\n",
       R"({"list":[1,-2,3.5],"t":[{"a":1},{}]})"},
      {"nan and the infinities become null", "x = nan\ny = -inf\nz = +inf\nw = 0.25\n",
       R"({"w":0.25,"x":null,"y":null,"z":null})"},
      {"dates and times become marker objects",
       "a = 1979-05-27T07:32:00Z\nb = 1979-05-27T00:32:00.999-07:30\nc = 1979-05-27T07:32:00\n"
       "d = 1979-05-27\ne = 07:32:00.5\n",
       R"({"a":{"$__qv_toml_datetime":"1979-05-27T07:32:00Z"},)"
       R"("b":{"$__qv_toml_datetime":"1979-05-27T00:32:00.999-07:30"},)"
       R"("c":{"$__qv_toml_datetime":"1979-05-27T07:32:00"},)"
       R"("d":{"$__qv_toml_datetime":"1979-05-27"},"e":{"$__qv_toml_datetime":"07:32:00.5"}})"},
      {"a date-time where a string is expected", "editor = 1979-05-27T07:32:00Z\n",
       "editor: the value has the wrong type"},

      // [general] moves to the top level, which wins on a clash.
      {"general flattened", "a = 2\nm = 0\n[general]\na = 1\nb = 3\n0 = 4\n",
       R"({"0":4,"a":2,"b":3,"m":0})"},
      {"general that is not a table stays", "general = \"x\"\n", R"({"general":"x"})"},

      // The legacy default-agents table.
      {"default-agents.agents unwrapped", "[default-agents]\nagents = [{ software = \"codex\" }]\n",
       R"({"default-agents":[{"software":"codex"}]})"},
      {"an empty default-agents table disappears", "[default-agents]\n", "{}"},
      {"default-agents with a second key stays for the schema to judge",
       "[default-agents]\nagents = []\nother = 1\n",
       "default-agents: the value has the wrong type"},
      {"default-agents.agents that is no array stays", "[default-agents]\nagents = \"codex\"\n",
       "default-agents: the value has the wrong type"},

      // The retired key, in key order.
      {"extras as a value", "extras = 1\n", "extras: retired key; it is now extensions"},
      {"extras as an empty table", "[extras]\n", "extras: retired key; it is now extensions"},
      {"extras leaves in key order", "[extras]\nb = 1\na = { c = [] }\nd = {}\n",
       "extras.a.c: retired key; it is now extensions.a.c | "
       "extras.b: retired key; it is now extensions.b | "
       "extras.d: retired key; it is now extensions.d"},

      // Every check runs, in this order.
      {"retired, reserved and schema faults together",
       "extras = 1\n[extensions.default]\nrun = \"x\"\n[sandbox]\nmod = 1\n",
       "extras: retired key; it is now extensions | "
       "extensions.default: `default` is the [extensions] default-set list and a reserved name; "
       "no Extension may be named `default` | "
       "sandbox: unexpected key(s): mod"},
      {"a missing required key is quoted", "[[llm-provider]]\nname = \"local\"\n",
       "llm-provider.0: missing required key \"base-url\""},
      {"a wrong type inside a nullable section", "[org]\nname = 5\n",
       "org: the value matches none of the permitted shapes"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the results of those after it.
  for (const Case& c : cases)
    EXPECT_EQ(outcome_of(c.toml), c.outcome) << c.label;
}

// The other tests here pass Scope::User, so a parser that ignored its argument would go unnoticed
// without this one.
TEST(ParseLayer, KeepsTheScopeItWasGiven) {
  const auto layer = parse_layer("a = 1\n", Scope::RepoUser);
  ASSERT_TRUE(layer.has_value());
  EXPECT_EQ(layer->scope, Scope::RepoUser);
}

// Nesting levels are counted as loader.hpp says: each key or header
// segment, each "[" or "{" of a value and the array of "[[...]]" is one.
TEST(ParseLayer, ASyntaxErrorIsTheOnlyFaultAtItsLineAndColumn) {
  using namespace config_core_tests::deep_toml;
  constexpr std::size_t kLimit = config_core::loader::kMaxNesting;
  // An inline table uses one level for its key and one for its brace. With an even limit, kLimit /
  // 2 tables fill it exactly and the next key is the first thing too deep; an odd limit would move
  // that point to a brace and spoil the row's column.
  static_assert(kLimit % 2 == 0, "the inline-table row counts two levels per table");
  const std::string too_deep =
      "tables and arrays nest more than " + std::to_string(kLimit) + " levels deep";
  // Segment k of hostile_key_line() starts at column 2k - 1.
  const std::size_t key_column = 2 * (kLimit + 1) - 1;
  // Line and column count from 1, and columns count characters, not bytes.
  struct Case {
    const char* label;
    std::string toml;
    std::size_t line;
    std::size_t column;
    const std::string* message = nullptr;  // nullptr: the TOML reader's own
  };
  // Each column follows from what already stands on the line. A header's "[" shifts the segments
  // by one, giving 2 * (kLimit + 1). "[[" shifts them by two but its array uses up a level, so
  // segment kLimit is too deep, at 2 * kLimit + 1. A byte order mark counts as one character. Keys
  // under a header of 100 segments have kLimit - 100 levels left, so segment kLimit - 99 is
  // refused. In the multi-byte row é and € are one column each, which puts the stray x at 10.
  const Case cases[] = {
      {"at the start of the second line", "a = 1\n= 2\n", 2, 1},
      {"after multi-byte characters", "a = 1\nk = \"\xC3\xA9\xE2\x82\xAC\" x\n", 2, 10},
      {"at the end of the text", "x = [1,\n", 2, 1},
      // Would fail the schema as well, were it not for the syntax error.
      {"before anything else is checked", "extras = 1\n[sandbox]\nmod = 1\n= 3", 4, 1},

      // Too deep to read: refused at the segment or bracket one level too deep.
      {"a deep dotted key", "a = 1\n" + hostile_key_line(), 2, key_column, &too_deep},
      {"a deep table header", "[" + dotted_key(kHostileDepth) + "]\n", 1, 2 * (kLimit + 1),
       &too_deep},
      {"a deep array-of-tables header", "[[" + dotted_key(kHostileDepth) + "]]\n", 1,
       2 * kLimit + 1, &too_deep},
      {"deeply nested arrays", nested_arrays(kHostileDepth), 1, 4 + kLimit, &too_deep},
      {"deeply nested inline tables", nested_inline_tables(kHostileDepth), 1, 3 * (kLimit / 2) + 3,
       &too_deep},
      {"keys under a deep header", "[" + dotted_key(100) + "]\n" + hostile_key_line(), 2,
       2 * (kLimit - 99) - 1, &too_deep},
      // What stands before a deep key does not hide it.
      {"a deep header after a byte order mark", "\xEF\xBB\xBF[" + dotted_key(kHostileDepth) + "]\n",
       1, 2 * kLimit + 3, &too_deep},
      {"after strings holding brackets, quotes and hashes",
       R"(s = "[{ \" # ]}"  # [[ {{)"
       "\n"
       R"(p = 'C:\[{')"
       "\n" +
           hostile_key_line(),
       3, key_column, &too_deep},
      {"after multi-line strings",
       "m = \"\"\"\n[not a table]\n\\\"\"\" still inside\n\"\"\"\"\"\nl = '''\n]]]'''\n" +
           hostile_key_line(),
       7, key_column, &too_deep},
      {"after quoted keys holding dots", "\"a.b\".'c.d' . e = 1\n" + hostile_key_line(), 2,
       key_column, &too_deep},
      {"after arrays over several lines",
       "arr = [\n  1, # ]\n  { b = [2, 3] },\n  \"]\",\n]\ny = { a = [\n1,\n2] }\n" +
           hostile_key_line(),
       9, key_column, &too_deep},
      {"after dates, floats and CRLF line ends",
       "d = 1979-05-27 07:32:00Z\r\nf = 1.5e3\r\ni = +inf\r\n" + hostile_key_line(), 4, key_column,
       &too_deep},
      {"below a header with spaces and a comment", "[ t . \"u\" ] # [c]\n" + hostile_key_line(), 2,
       2 * (kLimit - 1) - 1, &too_deep},
  };
  for (const Case& c : cases) {
    const auto layer = parse_layer(c.toml, Scope::User);
    ASSERT_FALSE(layer.has_value()) << c.label;
    // The row with extras and a bad sandbox key depends on this: had the later checks run, there
    // would be more than one fault.
    ASSERT_EQ(layer.error().size(), 1U) << c.label;
    // The pointer refers into layer's own error list, so it is good until the end of this pass of
    // the loop.
    const auto* at = std::get_if<LayerFault::AtPosition>(&layer.error().front().where);
    ASSERT_NE(at, nullptr) << c.label << ": " << layer.error().front().to_string();
    EXPECT_EQ(at->line, c.line) << c.label;
    EXPECT_EQ(at->column, c.column) << c.label;
    EXPECT_FALSE(at->message.empty()) << c.label;
    // The fault's text puts "line N, column M: " in front of the message. A message that kept the
    // reader's own position would state it twice.
    EXPECT_EQ(at->message.find("line "), std::string::npos) << c.label << ": " << at->message;
    if (c.message != nullptr) {
      EXPECT_EQ(at->message, *c.message) << c.label;
    }
  }
}

// Pins the limit from both sides: kLimit levels are read, and one more is refused at a position.
TEST(ParseLayer, NestingUpToTheLimitIsRead) {
  using namespace config_core_tests::deep_toml;
  constexpr std::size_t kLimit = config_core::loader::kMaxNesting;
  struct Case {
    const char* label;
    std::string at_limit;
    std::string one_deeper;
  };
  // A header and the keys below it share one count, so kLimit - 1 header segments plus the key k
  // reach the limit. Arrays work the same way: the key before them is level one, which leaves room
  // for kLimit - 1 brackets.
  const Case cases[] = {
      {"a dotted key", dotted_key(kLimit) + " = 1\n", dotted_key(kLimit + 1) + " = 1\n"},
      {"a key under a header", "[" + dotted_key(kLimit - 1) + "]\nk = 1\n",
       "[" + dotted_key(kLimit) + "]\nk = 1\n"},
      {"arrays", nested_arrays(kLimit - 1), nested_arrays(kLimit)},
  };
  // Once read, each layer fails the schema, which knows none of these keys,
  // at a key rather than at a position.
  const auto refused_unread = [](const std::string& toml) {
    const auto layer = parse_layer(toml, Scope::User);
    // False both for a layer that is accepted and for one whose first fault is at a key, since
    // either means that the text was read. True is left for a refusal at a position.
    return !layer && std::holds_alternative<LayerFault::AtPosition>(layer.error().front().where);
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(refused_unread(c.at_limit)) << c.label;
    EXPECT_TRUE(refused_unread(c.one_deeper)) << c.label;
  }
}

// The reader's position is counted again through the text, so a column beyond its line still ends
// up at a real place.
TEST(LayerFault, FromTomlErrorRecountsTheReadersPosition) {
  struct Case {
    const char* label;
    std::string_view text;
    std::optional<TomlSyntaxError::Position> reported;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"no position", "a\nb\n", std::nullopt, 1, 1},
      {"a column in characters", "\xC3\xA9\xC3\xA9x\n", TomlSyntaxError::Position{1, 3}, 1, 3},
      {"a column past the line's end runs on", "ab\ncd", TomlSyntaxError::Position{1, 4}, 2, 1},
      {"a position past the text is its end", "ab\n", TomlSyntaxError::Position{7, 9}, 2, 1},
      {"carriage returns are characters", "a\r\nb = ", TomlSyntaxError::Position{2, 5}, 2, 5},
  };
  for (const Case& c : cases) {
    const LayerFault fault = LayerFault::from_toml_error(c.text, {"bad", c.reported});
    EXPECT_EQ(fault, (LayerFault{LayerFault::AtPosition{c.line, c.column, "bad"}})) << c.label;
  }
}

TEST(LayerFault, TextsAndJoin) {
  EXPECT_EQ(LayerFault::at_key("sandbox", "unexpected key(s): mod").to_string(),
            "sandbox: unexpected key(s): mod");
  EXPECT_EQ((LayerFault{LayerFault::AtPosition{3, 1, "expected value"}}).to_string(),
            "line 3, column 1: expected value");

  // Seven faults are two more than join writes out, so the remark has something to count.
  std::vector<LayerFault> faults;
  for (const char* key : {"a", "b", "c", "d", "e", "f", "g"})
    faults.push_back(LayerFault::at_key(key, "m"));
  EXPECT_EQ(LayerFault::join(faults), "a: m; b: m; c: m; d: m; e: m (and 2 more)");
  // Exactly five faults fit, so no remark follows. This is the boundary that an off-by-one in the
  // limit would break.
  EXPECT_EQ(LayerFault::join(std::span(faults).first(5)), "a: m; b: m; c: m; d: m; e: m");
  EXPECT_EQ(LayerFault::join(std::span(faults).first(1)), "a: m");
  EXPECT_EQ(LayerFault::join({}), "");
}

// Each of the seven leaves under extras is a fault of its own, which shows that real parser output
// reaches the limit in key order.
TEST(ParseLayer, SevenFaultsJoinToFiveAndARemark) {
  const auto layer = parse_layer("[extras]\na=1\nb=1\nc=1\nd=1\ne=1\nf=1\ng=1\n", Scope::User);
  ASSERT_FALSE(layer.has_value());
  EXPECT_EQ(LayerFault::join(layer.error()),
            "extras.a: retired key; it is now extensions.a; "
            "extras.b: retired key; it is now extensions.b; "
            "extras.c: retired key; it is now extensions.c; "
            "extras.d: retired key; it is now extensions.d; "
            "extras.e: retired key; it is now extensions.e (and 2 more)");
}

// Configuration may hold credentials, and fault texts end up in warnings. A message may therefore
// name keys and expected shapes, but not the value that was found.
TEST(ParseLayer, AFaultNeverQuotesTheValue) {
  // The same value is placed where a table or array stands in for another type, under a key the
  // sandbox table does not allow, and inside a name of the wrong type, so different schema faults
  // are provoked.
  const char* layers[] = {
      "[[llm-provider]]\nname = \"n\"\nbase-url = \"u\"\napi-key = { secret = \"sk-live-4f9a\" }\n",
      "[[llm-provider]]\nname = \"n\"\nbase-url = \"u\"\napi-key = [\"sk-live-4f9a\"]\n",
      "[sandbox]\napi-key = \"sk-live-4f9a\"\n",
      "[org]\nname = [\"sk-live-4f9a\"]\n",
  };
  for (const char* toml : layers) {
    const auto layer = parse_layer(toml, Scope::User);
    // A layer that parsed would have no fault text to search, and the check below would prove
    // nothing.
    ASSERT_FALSE(layer.has_value()) << toml;
    const std::string text = LayerLoadError{"/home/u/.config/qv/config.toml", layer.error(),
                                            LayerLoadErrorKind::Invalid, Scope::User}
                                 .to_string();
    // Searches for the beginning of the value, so a message that quoted it cut short would be
    // caught as well.
    EXPECT_EQ(text.find("sk-live"), std::string::npos) << text;
  }
}

// Builds a violation by hand so that wording can be tested without a schema that provokes it. A
// row gives just the details its keyword uses; the rest stay empty.
qv_json_schema::Violation violation(const char* pointer, qv_json_schema::Keyword keyword,
                                    std::vector<std::string> names = {}, Value expected = {},
                                    std::string pattern = {}) {
  qv_json_schema::Violation made;
  made.instance_pointer = pointer;
  made.keyword = keyword;
  made.names = std::move(names);
  made.expected = std::move(expected);
  made.pattern = std::move(pattern);
  return made;
}

TEST(SchemaFault, WordingByKeyword) {
  using qv_json_schema::Keyword;
  using qv_json_schema::Violation;
  struct Case {
    Violation violation;
    const char* text;
  };
  // The pointer loses its first slash and the others become dots, so /a/b/0 reads a.b.0. The
  // escapes ~1 and ~0 are left as they are, and an empty pointer means the top level. Constants,
  // permitted values and required names are quoted as JSON, so a quote inside them is escaped,
  // while unexpected keys are listed bare. The type wording leaves out the expected type, and a
  // keyword without wording of its own, such as minimum, gets the general sentence without its
  // bound.
  const Case cases[] = {
      {violation("/sandbox", Keyword::additional_properties, {"mod", "nmae"}),
       "sandbox: unexpected key(s): mod, nmae"},
      {violation("/org", Keyword::any_of), "org: the value matches none of the permitted shapes"},
      {violation("/a/0", Keyword::one_of), "a.0: the value matches none of the permitted shapes"},
      {violation("/k", Keyword::const_value, {}, Value("x\"y")), R"(k: the value must be "x\"y")"},
      {violation("/k", Keyword::enum_values, {}, *qv_json::parse(R"(["tui", "webui", 3])")),
       R"(k: the value is not one of ["tui","webui",3])"},
      {violation("/k", Keyword::false_schema), "k: no value is permitted here"},
      {violation("/k", Keyword::pattern, {}, {}, "^[a-z]+$"),
       "k: the value does not match ^[a-z]+$"},
      {violation("/a/b/0", Keyword::required, {"na\"me"}),
       R"(a.b.0: missing required key "na\"me")"},
      {violation("/k", Keyword::type, {"string"}), "k: the value has the wrong type"},
      {violation("/k", Keyword::minimum, {}, Value(0)), "k: the value does not validate"},
      {violation("", Keyword::type), "(the file's top level): the value has the wrong type"},
      {violation("/a~1b/c~0d", Keyword::type), "a~1b.c~0d: the value has the wrong type"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(config_core::loader::schema_fault(c.violation).to_string(), c.text);
}

// Without this rule an empty table would yield no path and go unreported. The prefix p is joined
// on with a dot, and paths come out in key order although the input has b before a and y before x.
TEST(CollectLeafPaths, EmptyTablesAndArraysAreLeaves) {
  std::vector<std::string> paths;
  config_core::loader::collect_leaf_paths(*qv_json::parse(R"({"b": {"y": [], "x": {}}, "a": 1})"),
                                          "p", paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"p.a", "p.b.x", "p.b.y"}));
}

TEST(LayerLoadError, Texts) {
  // There are no faults to list for a file that could not be inspected, so the sentence ends
  // without a dash and details.
  const LayerLoadError unreadable{
      "/etc/qv/config.toml", {}, LayerLoadErrorKind::Unreadable, Scope::System};
  EXPECT_EQ(unreadable.to_string(),
            "configuration_layer_unreadable: the System-scope configuration layer at "
            "/etc/qv/config.toml could not be inspected, so it contributed nothing to the "
            "resolved configuration");

  // The bad line is the third, after two good ones. The comparison stops after the position
  // because the rest is the TOML reader's own wording.
  const auto layer = parse_layer("a = 1\nb = 2\n= 3\n", Scope::User);
  ASSERT_FALSE(layer.has_value());
  const std::string invalid = LayerLoadError{"/home/u/.config/qv/config.toml", layer.error(),
                                             LayerLoadErrorKind::Invalid, Scope::User}
                                  .to_string();
  EXPECT_TRUE(invalid.starts_with(
      "configuration_layer_invalid: the User-scope configuration layer at "
      "/home/u/.config/qv/config.toml is not a valid configuration layer, so it contributed "
      "nothing to the resolved configuration \u2014 line 3, column 1: "))
      << invalid;

  // A path on disk can hold bytes that are not UTF-8. The lone 0xE9 is one, and the message shows
  // U+FFFD in its place so that the text stays valid UTF-8.
  const LayerLoadError odd_path{
      "/tmp/caf\xE9.toml", {}, LayerLoadErrorKind::Unreadable, Scope::CliConfig};
  EXPECT_NE(odd_path.to_string().find("CliConfig-scope configuration layer at /tmp/caf\uFFFD.toml"),
            std::string::npos);
}

}  // namespace
