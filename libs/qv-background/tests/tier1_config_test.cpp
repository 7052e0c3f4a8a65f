// The launcher's command line: help, the environment's variables and the
// shortcuts, the configuration's own rules and the help text.

#include "qv_background/tier1_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_background/help_text.hpp"
#include "qv_background/number_values.hpp"
#include "qv_testkit/case_name.hpp"
#include "tier1_config_fixture.hpp"

namespace qv_background {
namespace {

using test_fixtures::boolean_refused;
using test_fixtures::Chain;
using test_fixtures::Change;
using test_fixtures::defaults_with;
using test_fixtures::FromArgsAndEnv;
using test_fixtures::kDefaults;
using test_fixtures::kTooMany;
using test_fixtures::mode;
using test_fixtures::parse;
using test_fixtures::ParseCase;

// Runs one parsed command line against its expected outcome, for the tables in this file and for
// those the modes and voice files instantiate on the same suite. The tables here cover help, the
// environment's variables and the shortcuts. Separate tests then call what the command line
// reaches only indirectly: the parsing of the hold-to-talk setting, the rule that the first mode
// stays, the exclusive minimum of a duration, and the help text against its golden file.
TEST_P(FromArgsAndEnv, GivesTheConfigurationOrTheFirstError) {
  const ParseCase& c = GetParam();
  // The lookup sees the case's own map, and a name missing there reads as unset, so variables of
  // the machine running the tests cannot affect the outcome.
  const auto config = parse(c.options, c.environment);
  // The alternative held by the variant decides the direction: a Change means the parse must
  // succeed, a Chain that it must fail.
  if (const auto* change = std::get_if<Change>(&c.expected)) {
    // An assertion rather than an expectation, since the next line dereferences the result. On
    // failure it prints the error with its causes.
    ASSERT_TRUE(config) << config.error().with_causes();
    // The change is applied to fresh defaults and the whole configuration is compared, so a field
    // the case does not mention must still hold its default.
    EXPECT_EQ(*config, defaults_with(*change));
  } else {
    ASSERT_FALSE(config) << "parsed without error";
    // The full list is compared, so a missing, extra or reordered cause fails just as a changed
    // wording does.
    EXPECT_EQ(config.error().chain(), std::get<Chain>(c.expected));
  }
}

// These cases fix which source is heard first. Help wins over an unknown option before it and over
// a bad variable, and it is found even where "-h" would be the value of --hotkey. An unknown
// argument is reported before an invalid coding variable, and a valid --coding-hotkey makes that
// variable irrelevant: with Hyper+K in the environment and Cmd+J as the option, the result is
// Cmd+J.
std::vector<ParseCase> help_and_environment_cases() {
  // A blank variable is not treated alike everywhere: for the voice leader it is an error, for the
  // two tray settings it counts as unset, and for the coding shortcut it hands over to
  // QV_BACKGROUND_HOTKEY. After that fallback the error names the variable that supplied the text,
  // here the generic one with "Nope+Space".
  return {
      {"no arguments", {}, {}, kDefaults},
      {"help beats a bad variable and an unknown option",
       {"--bogus", "--help"},
       {{"QV_BACKGROUND_VOICE_LEADER", "   "}},
       mode(Tier1Mode::Help{})},
      {"short help after a value-taking option", {"--hotkey", "-h"}, {}, mode(Tier1Mode::Help{})},
      {"unknown option", {"--bogus"}, {}, Chain{"unsupported argument: --bogus"}},
      {"blank voice leader variable",
       {},
       {{"QV_BACKGROUND_VOICE_LEADER", "   "}},
       Chain{"voice leader must not be empty"}},
      {"blank coding variable falls back to the generic one",
       {},
       {{"QV_BACKGROUND_CODING_HOTKEY", "  "}, {"QV_BACKGROUND_HOTKEY", "Cmd+K"}},
       [](Tier1Config& c) { c.coding_hotkey = "Cmd+K"; }},
      {"coding variable wins over the generic one",
       {},
       {{"QV_BACKGROUND_CODING_HOTKEY", " Cmd+J "}, {"QV_BACKGROUND_HOTKEY", "Cmd+K"}},
       [](Tier1Config& c) { c.coding_hotkey = "Cmd+J"; }},
      {"invalid coding variable fails after the arguments",
       {"--no-tray-animation"},
       {{"QV_BACKGROUND_CODING_HOTKEY", "Hyper+K"}},
       Chain{"QV_BACKGROUND_CODING_HOTKEY names no usable shortcut", "invalid hotkey 'Hyper+K'",
             "'Hyper+K': unknown modifier 'Hyper'"}},
      {"an invalid generic variable is named",
       {},
       {{"QV_BACKGROUND_CODING_HOTKEY", " "}, {"QV_BACKGROUND_HOTKEY", "Nope+Space"}},
       Chain{"QV_BACKGROUND_HOTKEY names no usable shortcut", "invalid hotkey 'Nope+Space'",
             "'Nope+Space': unknown modifier 'Nope'"}},
      {"an invalid chat variable is named",
       {},
       {{"QV_BACKGROUND_CHAT_HOTKEY", "Ctrl+Nokey"}},
       Chain{"QV_BACKGROUND_CHAT_HOTKEY names no usable shortcut", "invalid hotkey 'Ctrl+Nokey'",
             "'Ctrl+Nokey': unknown key 'Nokey'"}},
      {"an invalid hold-to-talk variable is named",
       {},
       {{"QV_BACKGROUND_HOLD_TO_TALK_HOTKEY", "Ctrl+"}},
       Chain{"QV_BACKGROUND_HOLD_TO_TALK_HOTKEY names no usable shortcut", "invalid hotkey 'Ctrl+'",
             "'Ctrl+' has an empty part"}},
      {"an argument error comes before the invalid coding variable",
       {"--bogus"},
       {{"QV_BACKGROUND_CODING_HOTKEY", "Hyper+K"}},
       Chain{"unsupported argument: --bogus"}},
      {"the option replaces an invalid coding variable",
       {"--coding-hotkey", "Cmd+J"},
       {{"QV_BACKGROUND_CODING_HOTKEY", "Hyper+K"}},
       [](Tier1Config& c) { c.coding_hotkey = "Cmd+J"; }},
      {"chat variable",
       {},
       {{"QV_BACKGROUND_CHAT_HOTKEY", "Ctrl+Space"}},
       [](Tier1Config& c) { c.chat_hotkey = "Ctrl+Space"; }},
      {"chat variable equal to hold to talk",
       {},
       {{"QV_BACKGROUND_CHAT_HOTKEY", "Alt+Cmd+Space"}},
       Chain{"web chat and hold-to-talk hotkeys must be different; both resolve to "
             "Alt+Cmd+Space"}},
      {"option overrides the voice variable",
       {"--voice-leader", "Opt"},
       {{"QV_BACKGROUND_VOICE_LEADER", "Env"}},
       [](Tier1Config& c) { c.voice.leader = "Opt"; }},
      {"invalid tray animation variable",
       {},
       {{"QV_BACKGROUND_TRAY_ANIMATION", "maybe"}},
       Chain{"QV_BACKGROUND_TRAY_ANIMATION must be true or false", boolean_refused("maybe")}},
      {"blank tray variables are ignored",
       {},
       {{"QV_BACKGROUND_TRAY_ANIMATION", " "}, {"QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC", " "}},
       kDefaults},
      {"tray variables",
       {},
       {{"QV_BACKGROUND_TRAY_ANIMATION", "off"},
        {"QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC", " 1e3 "}},
       [](Tier1Config& c) {
         c.tray.animation = false;
         // The rate is trimmed and may have an exponent, so " 1e3 " is read as 1 times 10 cubed.
         // Counts such as the ttfp cycles accept digits alone after an optional plus.
         c.tray.target_tokens_per_sec = 1000;
       }},
      {"negative tray target variable",
       {},
       {{"QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC", "-1"}},
       Chain{"QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC must be zero or a positive rate"}},
  };
}

// Shortcuts are compared by meaning but stored as typed, apart from trimming. "command+shift+k"
// and "Shift+Super+K" therefore collide, and the message quotes the coding shortcut's spelling,
// while "Shift+Cmd+Space" stays in that order in the configuration.
std::vector<ParseCase> shortcut_cases() {
  // --hotkey and --coding-hotkey write the same field, so Cmd+J followed by Cmd+L leaves Cmd+L. An
  // option that needs a value takes the next argument whatever it looks like: "--chat-hotkey"
  // after "--hotkey" is parsed as a shortcut and fails as an unknown key.
  return {
      {"coding option trimmed",
       {"--coding-hotkey", "  Cmd+J  "},
       {},
       [](Tier1Config& c) { c.coding_hotkey = "Cmd+J"; }},
      {"hotkey equals form",
       {"--hotkey=Ctrl+F5"},
       {},
       [](Tier1Config& c) { c.coding_hotkey = "Ctrl+F5"; }},
      {"coding default in another order",
       {"--coding-hotkey", "Shift+Cmd+Space"},
       {},
       [](Tier1Config& c) { c.coding_hotkey = "Shift+Cmd+Space"; }},
      {"chat equal to the default coding",
       {"--chat-hotkey", "Cmd+Shift+Space"},
       {},
       Chain{"coding and web chat hotkeys must be different; both resolve to Cmd+Shift+Space"}},
      {"chat equal to coding in another spelling",
       {"--coding-hotkey", "command+shift+k", "--chat-hotkey", "Shift+Super+K"},
       {},
       Chain{"coding and web chat hotkeys must be different; both resolve to command+shift+k"}},
      {"hold to talk equal to coding",
       {"--hold-to-talk-hotkey=Cmd+Shift+Space"},
       {},
       Chain{"coding and hold-to-talk hotkeys must be different; both resolve to "
             "Cmd+Shift+Space"}},
      {"hold to talk option",
       {"--hold-to-talk-hotkey", " Ctrl+Alt+H "},
       {},
       [](Tier1Config& c) { c.voice.hold_to_talk_hotkey = "Ctrl+Alt+H"; }},
      {"hotkey as the last argument", {"--hotkey"}, {}, Chain{"--hotkey requires a value"}},
      {"hotkey takes the next option as its value",
       {"--hotkey", "--chat-hotkey"},
       {},
       Chain{"invalid hotkey '--chat-hotkey'", "'--chat-hotkey': unknown key '--chat-hotkey'"}},
      {"empty hotkey", {"--chat-hotkey="}, {}, Chain{"hotkey must not be empty"}},
      {"later option wins",
       {"--hotkey", "Cmd+J", "--coding-hotkey", "Cmd+L"},
       {},
       [](Tier1Config& c) { c.coding_hotkey = "Cmd+L"; }},
  };
}

// GoogleTest calls the table function when it registers the parameterised tests, after static
// initialisation, so the cases may copy constants such as kDefaults.
INSTANTIATE_TEST_SUITE_P(HelpAndEnvironment, FromArgsAndEnv,
                         ::testing::ValuesIn(help_and_environment_cases()),
                         qv_testkit::NameFromLabel{});
INSTANTIATE_TEST_SUITE_P(Shortcuts, FromArgsAndEnv, ::testing::ValuesIn(shortcut_cases()),
                         qv_testkit::NameFromLabel{});

TEST(Tier1Config, HoldToTalkHotkeyParsesTheVoiceSetting) {
  Tier1Config config;
  // This default explains why the cases that give web chat Cmd+Alt+Space, in whatever order,
  // expect a clash with hold-to-talk.
  EXPECT_EQ(config.hold_to_talk_hotkey().value().display(), "Cmd+Alt+Space");
  // The setting is plain text that is parsed when asked for, so a bad value can be assigned and
  // shows up at the next call. Splitting "Cmd+" at the plus leaves nothing after it, hence the
  // empty part.
  config.voice.hold_to_talk_hotkey = "Cmd+";
  const auto refused = config.hold_to_talk_hotkey();
  ASSERT_FALSE(refused);
  // The parentheses around the Chain are needed: the preprocessor would otherwise take the comma
  // inside the braces as a separator of macro arguments.
  EXPECT_EQ(refused.error().chain(),
            (Chain{"invalid hold-to-talk hotkey 'Cmd+'", "'Cmd+' has an empty part"}));
}

TEST(Tier1Config, SetModeKeepsTheFirstMode) {
  Tier1Config config;
  ASSERT_TRUE(config.set_mode(Tier1Mode::Preview{"a"}));
  // A different kind of mode than the first, which complements the case with two previews on one
  // command line.
  const auto second = config.set_mode(Tier1Mode::Uninstall{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kTooMany);
  // The refused call must leave the stored mode untouched, not merely return an error.
  EXPECT_EQ(config.mode, Tier1Mode(Tier1Mode::Preview{"a"}));
}

TEST(ParseDurationSeconds, AnExclusiveMinimumRefusesTheMinimumItself) {
  // With an exclusive minimum of 2 s the value 2 is itself refused, and 3 is the smallest whole
  // number that passes.
  EXPECT_EQ(parse_duration_seconds("--n", "2", Seconds{2}, MinimumBound::Exclusive).error().text(),
            "--n must be greater than 2 s");
  EXPECT_EQ(parse_duration_seconds("--n", "1", Seconds{2}, MinimumBound::Exclusive).error().text(),
            "--n must be at least 2 s");
  EXPECT_EQ(parse_duration_seconds("--n", "3", Seconds{2}, MinimumBound::Exclusive), Seconds{3});
}

TEST(HelpText, MatchesTheGoldenFile) {
  // Binary mode keeps the line ends as they are in the file, so the comparison is byte for byte on
  // platforms that translate them too.
  std::ifstream file(QV_BACKGROUND_TEST_DATA_DIR "/help.txt", std::ios::binary);
  ASSERT_TRUE(file) << "cannot open the golden help text";
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(help_text(), golden.str());

  const std::string_view text = help_text();
  // Checked apart from the golden file, so a line lost from both the text and a regenerated golden
  // file is still noticed.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 81);
  EXPECT_TRUE(text.ends_with(".\n"));
}

}  // namespace
}  // namespace qv_background
