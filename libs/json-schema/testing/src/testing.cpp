/*
 * Compares JSON values, runs instances through the validator, and reduces its violations to the
 * few facts a test states. Comparison is a recursive walk that stops at the first difference and
 * builds its message there. The header's templates rest on these functions: violations_of ends in
 * violations_against, and refusals_of hands that result to refusals. Both validating helpers
 * compile the document anew on each call.
 */
#include "qv_json_schema/testing.hpp"

#include <ostream>

#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/json_equal.hpp"

namespace qv_json_schema::testing {

using qv_json::Value;

namespace {

// A null pointer stands for a value that is not there and prints as nothing; a JSON null that is
// there prints as null.
std::string shown(const Value* value) {
  return value != nullptr ? qv_json::to_compact(*value) : "nothing";
}

std::string differs(const std::string& at, const Value* actual, const Value* expected) {
  return (at.empty() ? std::string("(the whole value)") : at) + ": expected " + shown(expected) +
         ", got " + shown(actual);
}

// The whole recursion shares the path string at. A branch that reports a difference may leave its
// own token on the end; the caller's descend cuts it off, after the message has been built.
// ordered_members holds for this object alone and is not inherited by its children.
std::string first_difference_at(const Value& actual, const Value& expected, std::string& at,
                                bool ordered_members) {
  const bool both_containers =
      (actual.is_object() && expected.is_object()) || (actual.is_array() && expected.is_array());
  if (!both_containers)
    return same_json(actual, expected) ? std::string() : differs(at, &actual, &expected);

  const std::size_t length = at.size();
  auto descend = [&](std::string_view token, const Value& a, const Value& e, bool ordered) {
    at += '/';
    at += token;
    std::string difference = first_difference_at(a, e, at, ordered);
    at.resize(length);
    return difference;
  };

  if (actual.is_array()) {
    const auto& a = actual.as_array();
    const auto& e = expected.as_array();
    // Running to the longer length makes a missing or extra element a difference: [1] against an
    // expected [1, 2] gives "/1: expected 2, got nothing".
    for (std::size_t i = 0; i < std::max(a.size(), e.size()); ++i) {
      if (i >= a.size() || i >= e.size()) {
        at += '/' + std::to_string(i);
        return differs(at, i < a.size() ? &a[i] : nullptr, i < e.size() ? &e[i] : nullptr);
      }
      if (std::string d = descend(std::to_string(i), a[i], e[i], false); !d.empty())
        return d;
    }
    return {};
  }

  const auto& a = actual.as_object();
  const auto& e = expected.as_object();
  for (std::size_t i = 0; i < e.size(); ++i) {
    const Value* mine = actual.find(e[i].key);
    if (mine == nullptr) {
      at += '/' + e[i].key;
      return differs(at, nullptr, &e[i].value);
    }
    // Reached only when actual has the key somewhere, so an absent key is reported as missing, not
    // as misplaced. With expected properties a, b and actual b, a, round 0 gives "/properties:
    // expected the key a in place 0, got b".
    if (ordered_members && (i >= a.size() || a[i].key != e[i].key)) {
      return (at.empty() ? std::string("(the whole value)") : at) + ": expected the key " +
             e[i].key + " in place " + std::to_string(i) + ", got " +
             (i < a.size() ? a[i].key : std::string("nothing"));
    }
    if (std::string d = descend(e[i].key, *mine, e[i].value, e[i].key == "properties"); !d.empty())
      return d;
  }
  for (const qv_json::Member& member : a) {
    if (expected.find(member.key) == nullptr) {
      at += '/' + member.key;
      return differs(at, &member.value, nullptr);
    }
  }
  return {};
}

}  // namespace

Value json(std::string_view text) {
  auto value = qv_json::parse(text);
  // An EXPECT check, since the fatal ASSERT macros cannot stand in a function that returns a
  // value. Execution goes on, hence the null below.
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

std::string first_difference(const Value& actual, const Value& expected) {
  std::string at;
  // The outermost members compare as a set even if the caller passes a "properties" object itself;
  // order counts only below a key of that name.
  return first_difference_at(actual, expected, at, false);
}

::testing::AssertionResult json_matches(const Value& actual, std::string_view expected_json) {
  auto expected = qv_json::parse(expected_json);
  if (!expected) {
    return ::testing::AssertionFailure()
           << "the expected JSON does not parse: " << expected.error().message();
  }
  if (std::string difference = first_difference(actual, *expected); !difference.empty()) {
    return ::testing::AssertionFailure()
           << difference << "\nthe whole value: " << qv_json::to_pretty(actual);
  }
  return ::testing::AssertionSuccess();
}

std::string describe(const std::vector<Violation>& violations) {
  std::string out;
  for (const Violation& violation : violations) {
    out += (violation.instance_pointer.empty() ? "(root)" : violation.instance_pointer) + ": " +
           std::string(keyword_name(violation.keyword));
    for (const std::string& name : violation.names)
      out += " " + name;
    if (!violation.expected.is_null())
      out += " " + qv_json::to_compact(violation.expected);
    if (!violation.pattern.empty())
      out += " " + violation.pattern;
    out += "\n";
  }
  return out;
}

::testing::AssertionResult validates(const Value& document, const Value& instance) {
  auto validator = Validator::compile(document);
  if (!validator) {
    return ::testing::AssertionFailure()
           << "the schema does not compile: " << validator.error().describe();
  }
  const std::vector<Violation> violations = validator->validate(instance);
  if (!violations.empty())
    return ::testing::AssertionFailure() << "violations:\n" << describe(violations);
  return ::testing::AssertionSuccess();
}

std::vector<Violation> violations_against(const Value& document, const Value& instance) {
  auto validator = Validator::compile(document);
  if (!validator) {
    ADD_FAILURE() << "the schema does not compile: " << validator.error().describe();
    // An empty list is also what a valid instance gives; the failure recorded above tells the two
    // apart.
    return {};
  }
  return validator->validate(instance);
}

std::vector<Refusal> refusals(const std::vector<Violation>& violations) {
  std::vector<Refusal> out;
  out.reserve(violations.size());
  for (const Violation& violation : violations) {
    // Names carried by any other keyword are dropped, so an expected Refusal for such a keyword
    // must leave keys empty, as wrong_type does.
    const bool names_keys = violation.keyword == Keyword::additional_properties ||
                            violation.keyword == Keyword::required;
    out.push_back({violation.instance_pointer, violation.keyword,
                   names_keys ? violation.names : std::vector<std::string>{}});
  }
  return out;
}

// Refusal equality compares keys as a vector, so list them in the order the validator reports
// them.
Refusal undeclared(std::string at, std::vector<std::string> keys) {
  return {std::move(at), Keyword::additional_properties, std::move(keys)};
}
Refusal missing(std::string at, std::string key) {
  return {std::move(at), Keyword::required, {std::move(key)}};
}
Refusal wrong_type(std::string at) {
  return {std::move(at), Keyword::type};
}
Refusal unknown_value(std::string at) {
  return {std::move(at), Keyword::one_of};
}
Refusal unlisted_word(std::string at) {
  return {std::move(at), Keyword::enum_values};
}
Refusal no_shape(std::string at) {
  return {std::move(at), Keyword::any_of};
}
Refusal below_minimum(std::string at) {
  return {std::move(at), Keyword::minimum};
}

void expect_refusals(std::span<const LayerCase> cases) {
  for (const LayerCase& c : cases) {
    const auto layer = qv_json::parse(c.layer);
    if (!layer) {
      ADD_FAILURE() << c.label << ": the layer does not parse: " << layer.error().message();
      continue;
    }
    // Compares whole lists, so the number of refusals and their order must match too.
    EXPECT_EQ(c.record(*layer), c.refused) << c.label;
  }
}

std::vector<std::string> keys_of(const Value& definition) {
  std::vector<std::string> keys;
  if (const Value* properties = definition.find("properties")) {
    for (const qv_json::Member& key : properties->as_object())
      keys.push_back(key.key);
  }
  return keys;
}

const Value& property_of(const Value& definition, std::string_view key) {
  // Static, because the function returns a reference that must outlive the call.
  static const Value kNothing;
  const Value* properties = definition.find("properties");
  const Value* found = properties != nullptr ? properties->find(key) : nullptr;
  if (found == nullptr) {
    ADD_FAILURE() << "the record has no key " << key;
    return kNothing;
  }
  // Refers into definition, so the caller must keep that value alive for as long as it uses the
  // result.
  return *found;
}

// GoogleTest finds this by argument-dependent lookup when it prints a Refusal in a failed
// EXPECT_EQ.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << (refusal.at.empty() ? "(root)" : refusal.at) << ": " << keyword_name(refusal.keyword);
  for (const std::string& key : refusal.keys)
    *out << " " << key;
}

}  // namespace qv_json_schema::testing
