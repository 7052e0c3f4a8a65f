/*
 * Checks that for_each_byte_string reaches the byte strings of a record in field order, lets the
 * callback change them and leaves a shared record alone, and that an Expand fills out empty parts
 * along the way. The helper `visited` copies each string before overwriting it with "*", so its
 * result shows the order and the record afterwards shows the change.
 */
#include <qv_ssz/byte_strings.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sample_records.hpp"

namespace {

using qv_ssz::Alt;
using qv_ssz::Bytes;
using qv_ssz_samples::Inner;
using qv_ssz_samples::Outer;

Inner named(char name) {
  return Inner{
      .name = Bytes{static_cast<std::uint8_t>(name)}, .count = std::nullopt, .flag = false};
}

// The byte strings `value` holds, in the order they are visited, each
// replaced by "*".
std::vector<std::string> visited(Outer& value, std::optional<qv_ssz::Expand> expand = {}) {
  std::vector<std::string> seen;
  const auto note = [&](auto& bytes) {
    seen.emplace_back(bytes.begin(), bytes.end());
    bytes.assign(1, '*');
  };
  if (expand)
    qv_ssz::for_each_byte_string(value, note, *expand);
  else
    qv_ssz::for_each_byte_string(value, note);
  return seen;
}

TEST(ForEachByteString, ReachesEachByteStringInFieldOrderAndMayChangeIt) {
  Outer value;
  value.text = "t";
  value.inners = {named('a'), named('b')};
  value.maybe = named('m');
  value.texts = {Bytes{'x'}};
  value.shared = std::make_shared<const Inner>(named('s'));
  value.event = Alt<1, Inner>{named('e')};

  // There is no "s" between "x" and "e": the shared record is passed over.
  EXPECT_EQ(visited(value), (std::vector<std::string>{"t", "a", "b", "m", "x", "e"}));
  EXPECT_EQ(value.inners.at(1).name, (Bytes{'*'}));
  const auto& event = std::get<Alt<1, Inner>>(value.event);
  EXPECT_EQ(event.value.name, (Bytes{'*'}));
  EXPECT_EQ(value.shared->name, (Bytes{'s'})) << "a shared value is never changed";
}

TEST(ForEachByteString, ExpandFillsOutListsOptionalsAndTheChosenAlternative) {
  Outer second;
  // The five empty strings are the text, the name in the added list item, the name in the filled
  // optional, the added text and the name in the chosen alternative.
  EXPECT_EQ(visited(second, qv_ssz::Expand{.alternative = 1}),
            (std::vector<std::string>{"", "", "", "", ""}));
  EXPECT_EQ(second.inners.size(), 1U);
  EXPECT_TRUE(second.maybe.has_value());
  // This list gets an item too, although it adds no string to the result above.
  EXPECT_EQ(second.numbers.size(), 1U);
  EXPECT_TRUE((std::holds_alternative<Alt<1, Inner>>(second.event)));

  // Past the end: the last alternative, a list that gets an item too.
  Outer last;
  last.inners = {named('a'), named('b')};
  (void)visited(last, qv_ssz::Expand{.alternative = 99});
  EXPECT_EQ(last.inners.size(), 2U) << "a list with items keeps them";
  const auto* events = std::get_if<Alt<9, std::vector<Inner>>>(&last.event);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->value.size(), 1U);
}

}  // namespace
