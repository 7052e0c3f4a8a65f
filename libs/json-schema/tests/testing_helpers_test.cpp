// The comparison that section tests rely on names the first place two
// documents differ, and only where they differ as JSON.

#include <gtest/gtest.h>

#include "fixture_records.hpp"
#include "qv_json/parse.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

struct Case {
  const char* label;
  const char* actual;
  const char* expected;
  const char* difference;
};

TEST(TestingHelpers, FirstDifference) {
  const Case cases[] = {
      {"numbers by value, members as a set", R"({"minimum": 0, "type": "integer"})",
       R"({"type": "integer", "minimum": 0.0})", ""},
      {"a nested value", R"({"properties": {"a": {"type": "string"}}})",
       R"({"properties": {"a": {"type": "boolean"}}})",
       R"(/properties/a/type: expected "boolean", got "string")"},
      {"property order", R"({"properties": {"b": {}, "a": {}}})",
       R"({"properties": {"a": {}, "b": {}}})",
       "/properties: expected the key a in place 0, got b"},
      {"a missing member", R"({"type": "object"})", R"({"type": "object", "required": ["a"]})",
       R"(/required: expected ["a"], got nothing)"},
      {"an extra member", R"({"type": "object", "title": "T"})", R"({"type": "object"})",
       R"(/title: expected nothing, got "T")"},
      {"a longer list", R"(["a", "b"])", R"(["a"])", R"(/1: expected nothing, got "b")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv_json_schema::testing::first_difference(*qv_json::parse(c.actual),
                                                        *qv_json::parse(c.expected)),
              c.difference)
        << c.label;
  }
}

TEST(TestingHelpers, RefusalsOfOneRecord) {
  using qv_json_schema::Keyword;
  using qv_json_schema::testing::Refusal;
  // Each violation keeps its place and keyword; only the keyword that names
  // keys keeps them (the type violation's permitted types are dropped).
  EXPECT_EQ(qv_json_schema::testing::refusals_of<fixtures::Base>(
                *qv_json::parse(R"({"shared": "yes", "extra": 1, "more": 2})")),
            (std::vector<Refusal>{{"", Keyword::required, {"base-name"}},
                                  {"/shared", Keyword::type},
                                  {"", Keyword::additional_properties, {"extra", "more"}}}));
  EXPECT_TRUE(qv_json_schema::testing::violations_of<fixtures::Base>(
                  *qv_json::parse(R"({"base-name": "b", "shared": null})"))
                  .empty());
}

}  // namespace
