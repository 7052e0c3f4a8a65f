// The launcher's command line: bytes that are not UTF-8, in arguments,
// option values and variables.

#include "qv_background/tier1_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tier1_config_fixture.hpp"

namespace qv_background {
namespace {

using test_fixtures::Chain;
using test_fixtures::Change;
using test_fixtures::defaults_with;
using test_fixtures::mode;
using test_fixtures::parse;

// Feeds a byte that can never occur in valid UTF-8 to the parser as an argument, as an option's
// value and as a variable. The tests call parse directly instead of joining the parameterised
// suite. Bad arguments are mostly refused with a message that tells where they stood, whereas bad
// variables are treated as if they were unset.
const std::string kNotUtf8 = "\xFF";

// Position decides the outcome. A later --help still wins over the bad byte, and the tray
// gallery's path keeps it unchanged. Uninstall reports the argument with a placeholder instead of
// echoing the raw byte.
TEST(FromArgsAndEnvBytes, ByteFFInEveryArgumentPosition) {
  const struct {
    std::vector<std::string> options;
    std::variant<Change, Chain> expected;
  } cases[] = {
      {{kNotUtf8}, Chain{"arguments must be valid UTF-8"}},
      {{"--no-tray-animation", kNotUtf8}, Chain{"arguments must be valid UTF-8"}},
      {{"--hotkey=" + kNotUtf8}, Chain{"arguments must be valid UTF-8"}},
      {{kNotUtf8, "--help"}, mode(Tier1Mode::Help{})},
      {{"--capture-tray-gallery", kNotUtf8}, mode(Tier1Mode::CaptureTrayGallery{kNotUtf8})},
      {{"install", kNotUtf8}, Chain{"install arguments must be valid UTF-8"}},
      {{"install", "--binary", kNotUtf8}, Chain{"install --binary value must be valid UTF-8"}},
      {{"uninstall", kNotUtf8}, Chain{"uninstall does not accept arguments: <non-utf8>"}},
  };
  for (const auto& c : cases) {
    // Names the options of the current row in a failure, since the rows share one test.
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const auto config = parse(c.options);
    if (const auto* change = std::get_if<Change>(&c.expected)) {
      ASSERT_TRUE(config) << config.error().with_causes();
      EXPECT_EQ(*config, defaults_with(*change));
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().chain(), std::get<Chain>(c.expected));
    }
  }
}

TEST(FromArgsAndEnvBytes, EveryValueTakenFromTheNextArgumentMustBeUtf8) {
  // --capture-tray-gallery is absent because it accepts such bytes, as the test above expects.
  const std::string_view options[] = {
      "--coding-hotkey",
      "--hotkey",
      "--chat-hotkey",
      "--hold-to-talk-hotkey",
      "--voice-leader",
      "--voice-leader-suffix",
      "--voice-silence-timeout-ms",
      "--voice-max-capture-seconds",
      "--voice-microphone-device",
      "--tray-target-tokens-per-sec",
      "--verify-hotkey-x11-timeout-ms",
      "--measure-idle-cpu-seconds",
      "--measure-audio-footprint-seconds",
      "--measure-ttfp-cycles",
      "--measure-ttfp-timeout-ms",
      "--capture-visuals",
      "--preview",
      "--preview-notification",
  };
  for (const std::string_view option : options) {
    SCOPED_TRACE(option);
    // The trailing unknown option shows the order: the bad value must be reported before the
    // parser gets to "--bogus". For numeric options the encoding error also replaces the one about
    // integers.
    const auto config = parse({std::string(option), kNotUtf8, "--bogus"});
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().chain(), Chain{std::string(option) + " value must be valid UTF-8"});
  }
}

TEST(FromArgsAndEnvBytes, VariablesThatAreNotUtf8AreUnset) {
  // The unreadable coding variable gives way to the generic one, just as a blank one does.
  const auto config = parse({}, {{"QV_BACKGROUND_CODING_HOTKEY", kNotUtf8},
                                 {"QV_BACKGROUND_HOTKEY", "Cmd+K"},
                                 {"QV_BACKGROUND_CHAT_HOTKEY", kNotUtf8},
                                 {"QV_BACKGROUND_TRAY_ANIMATION", kNotUtf8},
                                 {"QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC", kNotUtf8}});
  ASSERT_TRUE(config) << config.error().with_causes();
  // Cmd+K is the sole difference from the defaults, so the chat and tray variables must have left
  // no trace.
  EXPECT_EQ(*config, defaults_with([](Tier1Config& c) { c.coding_hotkey = "Cmd+K"; }));
}

}  // namespace
}  // namespace qv_background
