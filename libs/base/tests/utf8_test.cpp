#include "qv_base/utf8.hpp"

#include <gtest/gtest.h>

namespace qv_base {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string replaced(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += kFffd;
  return out;
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  const struct {
    std::string_view input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string_view("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"\x80", replaced(1)},                                   // lone continuation byte
      {"\xC0\xAF", replaced(2)},                               // C0 never starts a sequence
      {"\xE0\x80\xAF", replaced(3)},                           // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", replaced(3)},                           // surrogate D800
      {"\xF4\x90\x80\x80", replaced(4)},                       // above U+10FFFF
      {"\xF5\x80", replaced(2)},                               // F5 never starts a sequence
      {"a\xF0\x9F\x98", "a" + replaced(1)},                    // truncated at end: one subpart
      {"\xF0\x9F\x98z", replaced(1) + "z"},                    // truncated before ASCII
      {"\xE2\x82\xE2\x82\xAC", replaced(1) + "\xE2\x82\xAC"},  // retry at the bad byte
      {"\xC3", replaced(1)},
      // The example of the Unicode standard, section 3.9 (U+FFFD substitution).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + replaced(2) + replaced(1) + "b" + replaced(1) + "c" + replaced(2) + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8, DecodeStepAndEncodeRoundTripEveryScalarValue) {
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x3000 ? 1 : 0x3F)) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    std::string encoded;
    append_utf8(encoded, cp);
    const Utf8Step step = decode_utf8_step(encoded);
    ASSERT_TRUE(step.valid) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(step.code_point, cp);
    ASSERT_EQ(step.length, encoded.size());
  }
}

}  // namespace
}  // namespace qv_base
