/*
 * Checks the reader that decides whether a JSON text carries the derived-mockup marker. Three
 * outcomes are kept apart: `null` reads as false, the exact disclaimer in an object or a
 * one-element array reads as true, and the malformed inputs give an error. Inputs and expected
 * messages are both built from the disclaimer constant, so only the size check pins its length.
 */
#include <qv_core/derived_mockup_marker.hpp>

#include <gtest/gtest.h>

namespace qv_core::derived_mockup {
namespace {

// Doubles as a JSON string token in the inputs and as the quoted text inside the messages.
const std::string kQuoted = "\"" + std::string(kDerivedMockupDisclaimer) + "\"";
const std::string kExpectedDisclaimer =
    "expected the derived-mockup disclaimer, exactly: " + kQuoted;

// A fixed word for an accepted reading makes the comparison fail readably instead of asking a
// value for its error.
std::string refusal(const task_manager::ReadResult<bool>& result) {
  return result.has_value() ? "<accepted>" : result.error().message();
}

TEST(DerivedMockupMarker, PresentAbsent) {
  EXPECT_EQ(kDerivedMockupDisclaimer.size(), 150u);
  EXPECT_EQ(read_marker_text("null"), false);
  EXPECT_EQ(read_marker_text(R"({"disclaimer":)" + kQuoted + "}"), true);
  EXPECT_EQ(read_marker_text("[" + kQuoted + "]"), true);
}

TEST(DerivedMockupMarker, Refusals) {
  std::string lower_case = kQuoted;
  // Index 0 is the opening quote, so this changes the first character of the disclaimer.
  lower_case[1] = 't';
  // The first case slips a space in before the closing quote: 151 characters instead of 150 are
  // refused, so nothing is trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"disclaimer":)" + kQuoted.substr(0, kQuoted.size() - 1) + " \"}",
       "invalid value: string \"" + std::string(kDerivedMockupDisclaimer) + " \", " +
           kExpectedDisclaimer},
      {R"({"disclaimer":)" + lower_case + "}",
       "invalid value: string " + lower_case + ", " + kExpectedDisclaimer},
      {kQuoted,
       "invalid type: string " + kQuoted +
           R"(, expected the derived-mockup marker: an object carrying the mockup's disclaimer, )"
           R"({"disclaimer": "<the derived-mockup disclaimer>"})"},
      {R"({"disclaimer":)" + kQuoted + R"(,"note":1})",
       "unknown field `note`, expected `disclaimer`"},
      {R"({"disclaimer":)" + kQuoted + R"(,"disclaimer":)" + kQuoted + "}",
       "duplicate field `disclaimer`"},
      {"{}", "missing field `disclaimer`"},
      {"[]", R"(invalid length 0, expected the derived-mockup marker: an object carrying the )"
             R"(mockup's disclaimer, {"disclaimer": "<the derived-mockup disclaimer>"})"},
      {"[" + kQuoted + "," + kQuoted + "]", "trailing characters"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(refusal(read_marker_text(json)), message);
  }
}

}  // namespace
}  // namespace qv_core::derived_mockup
