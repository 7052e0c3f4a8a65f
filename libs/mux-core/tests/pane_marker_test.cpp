/*
 * Checks how a key and a value are joined into a pane name, and which inputs are refused with what
 * message. A table of cases feeds one parameterised test that takes either the success or the
 * refusal path, and a separate test covers the key check on its own.
 */
#include "qv_mux_core/pane_marker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qv_testkit/case_name.hpp"

namespace {

struct MarkerCase {
  std::string label;
  std::string key;
  std::string value;
  std::optional<std::string> name;  // nothing: refused with `error`
  std::string error = {};
};

// Takes the key already quoted and escaped, so each case spells out the exact form the message
// must show.
std::string key_error(const std::string& quoted_key) {
  return "configuration error: invalid pane marker key " + quoted_key + ": expected [A-Za-z0-9_]+";
}

std::string value_error(const std::string& quoted_value) {
  return "configuration error: pane marker value " + quoted_value +
         " cannot be kept in a pane name: it must be non-empty and contain no whitespace or "
         "control characters";
}

std::vector<MarkerCase> cases() {
  return {
      {"plain", "qv_task_id", "t-42", "qv_task_id=t-42"},
      {"equals and colon in value", "k", "a=b:c", "k=a=b:c"},
      {"non-ASCII value", "k", "café", "k=café"},
      {"empty key", "", "v", std::nullopt, key_error(R"("")")},
      {"dash in key", "a-b", "v", std::nullopt, key_error(R"("a-b")")},
      {"space in key", "a b", "v", std::nullopt, key_error(R"("a b")")},
      {"non-ASCII key", "é", "v", std::nullopt, key_error(R"("é")")},
      {"key error before value error", "a-b", "", std::nullopt, key_error(R"("a-b")")},
      {"empty value", "k", "", std::nullopt, value_error(R"("")")},
      {"space in value", "k", "a b", std::nullopt, value_error(R"("a b")")},
      {"tab in value", "k", "a\tb", std::nullopt, value_error(R"("a\tb")")},
      {"no-break space in value", "k", "a\u00A0b", std::nullopt, value_error("\"a\u00A0b\"")},
      {"ideographic space in value", "k", "a\u3000b", std::nullopt, value_error("\"a\u3000b\"")},
      {"C1 control in value", "k", "a\u0085b", std::nullopt, value_error(R"("a\u{85}b")")},
      {"DEL in value", "k", "a\x7f", std::nullopt, value_error(R"("a\u{7f}")")},
      {"value not UTF-8", "k", "a\xff", std::nullopt, value_error("\"a\uFFFD\"")},
  };
}

class PaneMarkerName : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(PaneMarkerName, BuildsOrRefuses) {
  const MarkerCase& c = GetParam();
  const auto name = qv_mux_core::pane_marker_name(c.key, c.value);
  if (c.name) {
    ASSERT_TRUE(name) << name.error().to_string();
    EXPECT_EQ(*name, *c.name);
    // Everything below reads the error, which exists only for a refused case.
    return;
  }
  // Stops the test when a name was built after all, since error() may not be called on a result
  // holding a value.
  ASSERT_FALSE(name) << *name;
  EXPECT_EQ(name.error().kind(), qv_mux_core::MuxError::Kind::ConfigurationError);
  EXPECT_EQ(name.error().to_string(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, PaneMarkerName, ::testing::ValuesIn(cases()),
                         qv_testkit::NameFromLabel{});

TEST(ValidatePaneMarkerKey, KeyAloneIgnoresWhatNamesWouldRefuse) {
  EXPECT_TRUE(qv_mux_core::validate_pane_marker_key("qv_session_id"));
  // A key with "=" would blur the boundary: "a=b" with "c" would give the same name as "a" with
  // "b=c".
  EXPECT_EQ(qv_mux_core::validate_pane_marker_key("a=b").error().to_string(),
            key_error(R"("a=b")"));
}

}  // namespace
