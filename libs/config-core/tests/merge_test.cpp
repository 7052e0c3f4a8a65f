/*
 * Checks how the merge library combines JSON values, brings one into canonical form and deletes a
 * dotted key. Each table row is parsed from text, passed to one library call and compared as
 * compact text. Merging and removal change their argument in place, so each row starts from a
 * freshly parsed value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_core/merge.hpp"
#include "json_text.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"

namespace {

using config_core_tests::compact;
using config_core_tests::json;
using qv_json::Value;

TEST(Merge, TwoValues) {
  struct Case {
    const char* base;
    const char* overlay;
    const char* merged;
  };
  // Objects merge key by key, arrays are replaced whole. A null overlay leaves an existing 1
  // alone, yet is stored where the key is absent.
  const std::vector<Case> cases = {
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"a":1})", R"({"a":null})", R"({"a":1})"},
      {R"({})", R"({"b":null})", R"({"b":null})"},
      {R"({"a":{"x":1}})", R"({"a":2})", R"({"a":2})"},
      {R"({"a":2})", R"({"a":{"x":1,"y":null}})", R"({"a":{"x":1,"y":null}})"},
      {R"({"b":{"x":1}})", R"({"a":0,"b":{"y":2}})", R"({"a":0,"b":{"x":1,"y":2}})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.base) + " + " + test.overlay);
    Value base = json(test.base);
    config_core::merge::merge_two_json(base, json(test.overlay));
    EXPECT_EQ(compact(base), test.merged);
  }
}

TEST(Merge, Canonical) {
  struct Case {
    const char* value;
    const char* canonical;
  };
  // Keys are sorted inside nested objects and arrays too. Of duplicate keys the last value stays:
  // b is 1, then 3, and ends as 3.
  const std::vector<Case> cases = {
      {R"({"b":1,"a":{"d":1,"c":2}})", R"({"a":{"c":2,"d":1},"b":1})"},
      {R"({"x":2,"y":0,"x":{"z":3}})", R"({"x":{"z":3},"y":0})"},
      {R"([{"b":1,"a":2,"b":3},5])", R"([{"a":2,"b":3},5])"},
      {R"("text")", R"("text")"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.value);
    EXPECT_EQ(compact(config_core::merge::canonical(json(test.value))), test.canonical);
  }
}

TEST(Merge, RemoveDotted) {
  struct Case {
    const char* key;
    const char* left;
  };
  // Removing a.b leaves the emptied table a behind; a missing key, or a path through the number c,
  // changes nothing.
  const std::vector<Case> cases = {
      {"a.b", R"({"a":{},"c":1})"},
      {"a.x", R"({"a":{"b":1},"c":1})"},
      {"c.d", R"({"a":{"b":1},"c":1})"},
      {"c", R"({"a":{"b":1}})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.key);
    Value value = json(R"({"a":{"b":1},"c":1})");
    config_core::enforcement::remove_dotted(value, test.key);
    EXPECT_EQ(compact(value), test.left);
  }
}

}  // namespace
