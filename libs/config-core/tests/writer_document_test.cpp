/*
 * Checks that a TOML document can be edited one key at a time without disturbing the text around
 * the edit. The main table parses a text, sets a key to a value that was itself parsed from TOML,
 * and compares the resulting bytes. The same before and after texts then go through the
 * independent single-key check, so the editor and its checker are tested against each other.
 * Further tests cover how values are spelled, when a table becomes a section or stays inline, and
 * how faults are reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_core/writer/document.hpp"

namespace {

using namespace config_core::writer;

// The value written as `text` in TOML, e.g. "true" or "{ x = 1 }".
toml::table value_holder(const std::string& text) {
  // A bare value is not a TOML document, so it is wrapped as the value of `v`. Callers take it out
  // with `get("v")`, which points into the returned table, so they keep that table alive for as
  // long as they use the value.
  return toml::parse("v = " + text);
}

// Cuts at every dot and knows nothing of TOML quoting: "t.a.b" gives three segments, while "odd
// key" stays one. An empty text gives one empty segment, not an empty list.
std::vector<std::string> split(const std::string& key) {
  std::vector<std::string> segments;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t dot = key.find('.', begin);
    // For the last segment `dot` is npos, and npos - begin is still at least the length that
    // remains, so substr stops at the end of the key.
    segments.push_back(key.substr(begin, dot - begin));
    if (dot == std::string::npos)
      return segments;
    begin = dot + 1;
  }
}

// `before` and `after` are whole files. `key` is a dotted path for split(), and `value` is TOML
// source rather than the text expected in the file: `'x'` goes in and `"x"` comes out.
struct LayoutCase {
  const char* name;
  const char* before;
  const char* key;
  const char* value;
  const char* after;
};

// Rows differ in where the key lands: over an existing value, inside an inline table, at the end
// of a section, or in a new section after a blank line. Spacing, comments, CRLF line ends and a
// missing final newline must survive in each.
TEST(WriterDocument, SetKeepsLayoutByteForByte) {
  const std::vector<LayoutCase> cases = {
      {"trailing comment", "# top\n[ui]\ntheme = \"dark\"   # the look\nsize = 3\n", "ui.theme",
       "\"light\"", "# top\n[ui]\ntheme = \"light\"   # the look\nsize = 3\n"},
      {"dotted-key table", "a.b = 1 # one\na.c = 2\n\nz = 0\n", "a.d", "3",
       "a.b = 1 # one\na.c = 2\na.d = 3\n\nz = 0\n"},
      {"dotted-key value", "[t]\na.b = 1 # one\n", "t.a.b", "5", "[t]\na.b = 5 # one\n"},
      {"inside inline table", "p = { x = 1,  y = 2 } # point\n", "p.y", "7",
       "p = { x = 1,  y = 7 } # point\n"},
      {"new key in inline table", "p = { x = 1 }\n", "p.z", "\"s\"", "p = { x = 1, z = \"s\" }\n"},
      {"new key in empty inline table", "p = {}\n", "p.z", "1", "p = { z = 1 }\n"},
      {"new key in existing table", "[a]\nx = 1 # c\n\n# next\n[b]\ny = 2\n", "a.new", "true",
       "[a]\nx = 1 # c\nnew = true\n\n# next\n[b]\ny = 2\n"},
      {"new nested table into empty file", "", "background.always-on-voice", "true",
       "[background]\nalways-on-voice = true\n"},
      {"new table after existing text", "x = 1\n", "background.always-on-voice", "false",
       "x = 1\n\n[background]\nalways-on-voice = false\n"},
      {"key over a string", "a = \"s\"\nb = 1\n", "a.b", "1", "b = 1\n\n[a]\nb = 1\n"},
      {"CRLF and no final newline", "[a]\r\nx = 1\r\ny = 2", "a.z", "3",
       "[a]\r\nx = 1\r\ny = 2\r\nz = 3"},
      {"root key before the first table", "# c\nx = 1\n[t]\ny = 2\n", "w", "0",
       "# c\nx = 1\nw = 0\n[t]\ny = 2\n"},
      {"implicit table gets a section", "[a.b]\nx = 1\n", "a.y", "2",
       "[a.b]\nx = 1\n\n[a]\ny = 2\n"},
      {"quoted key matched by its name", "\"odd key\" = 1\n", "odd key", "2", "\"odd key\" = 2\n"},
      {"new quoted key", "", "with space", "'x'", "\"with space\" = \"x\"\n"},
      {"table value over a table keeps the header",
       "# keep\n[t] # header\nold = 1\n[t.sub]\nq = 1\n", "t", "{ a = 1, s = { b = 2 } }",
       "# keep\n[t] # header\na = 1\n[t.s]\nb = 2\n"},
      {"multi-line array untouched", "a = [\n  1, # one\n  2,\n]\nb = 1\n", "b", "2",
       "a = [\n  1, # one\n  2,\n]\nb = 2\n"},
      {"value with a date-time beside", "when = 1979-05-27 07:32:00Z\nb = 1\n", "b", "2",
       "when = 1979-05-27 07:32:00Z\nb = 2\n"},
      {"multi-line string with brackets", "s = \"\"\"\n[not]\nx = 1\"\"\"\n[t]\n", "t.x", "1",
       "s = \"\"\"\n[not]\nx = 1\"\"\"\n[t]\nx = 1\n"},
      // A last line without its newline is edited as if it had one, and still has none after.
      {"table over a header on the unterminated last line", "x = 1\n[a]", "a", "{ b = 1 }",
       "x = 1\n[a]\nb = 1"},
      {"table over a commented header on the unterminated last line", "[a.y] # c", "a.y",
       "{ b = 1 }", "[a.y] # c\nb = 1"},
      {"key under a commented header on the unterminated last line", "[a.y] # c", "a.y.b", "1",
       "[a.y] # c\nb = 1"},
      {"table over a parent of the unterminated last header", "[a.y] # c", "a", "{ b = 1 }",
       "[a]\nb = 1"},
      {"value on the unterminated last line", "x = 1\ny = 2 # c", "y", "3", "x = 1\ny = 3 # c"},
      {"table after the unterminated last line", "x = 1 # c", "t", "{ b = 1 }",
       "x = 1 # c\n\n[t]\nb = 1"},
  };
  for (const LayoutCase& test : cases) {
    SCOPED_TRACE(test.name);
    auto document = parse_config_document("c.toml", test.before);
    ASSERT_TRUE(document) << document.error();
    const toml::table holder = value_holder(test.value);
    const auto segments = split(test.key);
    // The document is changed in place, so a failed edit ends the test before its text is
    // compared.
    ASSERT_TRUE(set_item_at(*document, segments, *holder.get("v")));
    EXPECT_EQ(document->text(), test.after);
    // The checker gets only the two texts, the key and the value, not the edited document, so it
    // has to accept the result from the text alone.
    EXPECT_TRUE(check_single_key_change(test.before, document->text(), segments, *holder.get("v")));
  }
}

TEST(WriterDocument, EditValueSpelling) {
  struct Case {
    const char* value;
    const char* text;
  };
  // The output is normalised, not copied: `1e300` gains a plus sign, single quotes become double,
  // and table keys come out sorted, so `b, a` becomes `a, b`. `2.0` keeps its fraction, since a
  // plain `2` would read back as an integer.
  const std::vector<Case> cases = {
      {R"("a\"b\\c\n\u0001")", R"("a\"b\\c\n\u0001")"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {"2.0", "2.0"},
      {"-inf", "-inf"},
      {"-42", "-42"},
      {"[1, 'x', [true]]", R"([1, "x", [true]])"},
      {"{ b = 1, a = { c = 2 } }", "{ a = { c = 2 }, b = 1 }"},
      {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.value);
    const toml::table holder = value_holder(test.value);
    auto value = edit_value(*holder.get("v"));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->text, test.text);
    // What is written reads back as the same value.
    EXPECT_EQ(value_holder(value->text), holder);
  }
}

// The flag decides the form of the same value: false gives a table whose nested table `s` is a
// table item too, true gives one inline value holding its whole text.
TEST(WriterDocument, EditItemMakesStandardTablesUnlessInline) {
  const toml::table holder = value_holder("{ a = 1, s = { b = 2 } }");
  auto table = edit_item(*holder.get("v"), false);
  ASSERT_TRUE(table);
  // std::get throws if the content is another alternative, which fails the test. Entries follow
  // key order, so `s` is at index 1, after `a`.
  const auto& entries = std::get<DocumentTable>(table->content).entries;
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_TRUE(std::holds_alternative<DocumentTable>(entries[1].item.content));
  auto inline_item = edit_item(*holder.get("v"), true);
  ASSERT_TRUE(inline_item);
  EXPECT_EQ(std::get<DocumentValue>(inline_item->content).text, "{ a = 1, s = { b = 2 } }");
}

TEST(WriterDocument, InvalidTomlNamesTheByte) {
  auto document = parse_config_document("/c/config.toml", "a = 1\nb = = 2\n");
  ASSERT_FALSE(document);
  // Offsets count from zero: `a = 1` and its newline fill bytes 0 to 5, `b` is byte 6, the first
  // equals sign byte 8, and the second, where a value should start, byte 10.
  EXPECT_EQ(document.error().with_causes(),
            "failed to parse config '/c/config.toml' at byte 10: invalid TOML");
}

TEST(WriterDocument, EmptyKeyIsRefused) {
  auto document = parse_config_document("c.toml", "");
  ASSERT_TRUE(document);
  const toml::table holder = value_holder("1");
  // The empty braces are a path with no segments, which split() cannot produce, so the case is
  // built by hand.
  const auto result = set_item_at(*document, {}, *holder.get("v"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().with_causes(), "an empty configuration key cannot be set");
}

TEST(WriterDocument, CheckCatchesAnyOtherChange) {
  const toml::table holder = value_holder("2");
  const std::vector<std::string> key = {"a"};
  // The change of `a` from 1 to 2 is accepted because `b` is untouched. In the next call `b` has
  // vanished, and in the last one `a` is defined twice, which TOML forbids, so both are refused.
  EXPECT_TRUE(check_single_key_change("a = 1\nb = 1\n", "a = 2\nb = 1\n", key, *holder.get("v")));
  EXPECT_FALSE(check_single_key_change("a = 1\nb = 1\n", "a = 2\n", key, *holder.get("v")));
  EXPECT_FALSE(check_single_key_change("a = 1\n", "a = 2\na = 2\n", key, *holder.get("v")));
}

}  // namespace
