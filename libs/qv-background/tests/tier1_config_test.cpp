#include "qv_background/tier1_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <variant>
#include <vector>

#include "qv_background/help_text.hpp"
#include "qv_background/number_values.hpp"
#include "qv_testkit/case_name.hpp"

namespace qv_background {
namespace {

using qv_voice::capture::AudioDeviceSelection;
using Environment = std::map<std::string, std::string, std::less<>>;
using Change = std::function<void(Tier1Config&)>;
// The messages of the expected error, outermost first.
using Chain = std::vector<std::string>;

// The innermost message of a refused count or boolean: the value as given,
// then the forms that would do.
std::string count_refused(std::string_view value) {
  return "got \"" + std::string(value) + "\"; a count is digits 0-9 alone, after at most one \"+\"";
}
std::string boolean_refused(std::string_view value) {
  return "got \"" + std::string(value) +
         "\"; one of 1, true, yes, on or 0, false, no, off is needed (any case)";
}

Tier1Config defaults_with(const Change& change) {
  Tier1Config config;
  change(config);
  return config;
}

Change mode(Tier1Mode mode) {
  return [mode](Tier1Config& config) { config.mode = mode; };
}

SettingResult<Tier1Config> parse(const std::vector<std::string>& options,
                                 const Environment& environment = {}) {
  std::vector<std::string> arguments{"qv-background"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return Tier1Config::from_args_and_lookup(
      arguments, [&](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end())
          return std::nullopt;
        return found->second;
      });
}

struct ParseCase {
  std::string label;
  std::vector<std::string> options;
  Environment environment;
  std::variant<Change, Chain> expected;
};
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.label;
}

class FromArgsAndEnv : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FromArgsAndEnv, GivesTheConfigurationOrTheFirstError) {
  const ParseCase& c = GetParam();
  const auto config = parse(c.options, c.environment);
  if (const auto* change = std::get_if<Change>(&c.expected)) {
    ASSERT_TRUE(config) << config.error().with_causes();
    EXPECT_EQ(*config, defaults_with(*change));
  } else {
    ASSERT_FALSE(config) << "parsed without error";
    EXPECT_EQ(config.error().chain(), std::get<Chain>(c.expected));
  }
}

const Change kDefaults = [](Tier1Config&) {};
const std::string kTooMany = "only one Tier-1 runtime mode may be selected";

std::vector<ParseCase> help_and_environment_cases() {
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
         c.tray.target_tokens_per_sec = 1000;
       }},
      {"negative tray target variable",
       {},
       {{"QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC", "-1"}},
       Chain{"QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC must be zero or a positive rate"}},
  };
}

std::vector<ParseCase> shortcut_cases() {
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

std::vector<ParseCase> voice_and_tray_cases() {
  return {
      {"always on bare",
       {"--always-on-audio"},
       {},
       [](Tier1Config& c) {
         c.voice.always_on = true;
         c.voice.always_on_explicit = true;
       }},
      {"always on off",
       {"--always-on-audio=No"},
       {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", "1"}},
       [](Tier1Config& c) { c.voice.always_on_explicit = true; }},
      {"always on not a boolean",
       {"--always-on-audio=maybe"},
       {},
       Chain{"--always-on-audio must be true or false", boolean_refused("maybe")}},
      {"always on takes no next value",
       {"--always-on-audio", "yes"},
       {},
       Chain{"unsupported argument: yes"}},
      {"voice leader trimmed",
       {"--voice-leader", " Hey ", "--voice-leader-suffix=now"},
       {},
       [](Tier1Config& c) {
         c.voice.leader = "Hey";
         c.voice.leader_suffix = "now";
       }},
      {"blank voice leader suffix",
       {"--voice-leader-suffix", " "},
       {},
       Chain{"voice leader suffix must not be empty"}},
      {"voice durations",
       {"--voice-silence-timeout-ms=+250", "--voice-max-capture-seconds", " 30 "},
       {},
       [](Tier1Config& c) {
         c.voice.silence_timeout_ms = 250;
         c.voice.max_capture_seconds = 30;
       }},
      {"zero silence timeout",
       {"--voice-silence-timeout-ms", "0"},
       {},
       Chain{"--voice-silence-timeout-ms must be greater than zero"}},
      {"capture seconds not a number",
       {"--voice-max-capture-seconds", "ten"},
       {},
       Chain{"--voice-max-capture-seconds must be an integer number of seconds",
             "invalid digit found in string", count_refused("ten")}},
      {"negative silence timeout",
       {"--voice-silence-timeout-ms", "-5"},
       {},
       Chain{"--voice-silence-timeout-ms must be an integer number of milliseconds",
             "invalid digit found in string", count_refused("-5")}},
      {"microphone by name",
       {"--voice-microphone-device", "name:Desk Mic"},
       {},
       [](Tier1Config& c) {
         c.voice.microphone = AudioDeviceSelection::from_str("name:Desk Mic").value();
       }},
      {"save audio forms",
       {"--voice-save-audio=off", "--voice-save-audio", "--no-voice-save-audio"},
       {},
       [](Tier1Config& c) { c.voice.save_audio = false; }},
      {"save audio bare turns it back on",
       {"--no-voice-save-audio", "--voice-save-audio"},
       {},
       kDefaults},
      {"tray animation bare",
       {"--tray-animation"},
       {},
       Chain{"unsupported argument: --tray-animation"}},
      {"tray animation YES",
       {"--tray-animation=YES"},
       {{"QV_BACKGROUND_TRAY_ANIMATION", "off"}},
       kDefaults},
      {"tray animation empty",
       {"--tray-animation="},
       {},
       Chain{"--tray-animation must be true or false", boolean_refused("")}},
      {"no tray animation",
       {"--no-tray-animation"},
       {},
       [](Tier1Config& c) { c.tray.animation = false; }},
      {"rate negative zero",
       {"--tray-target-tokens-per-sec", "-0"},
       {},
       [](Tier1Config& c) { c.tray.target_tokens_per_sec = 0; }},
      {"rate trimmed",
       {"--tray-target-tokens-per-sec= 2500 "},
       {},
       [](Tier1Config& c) { c.tray.target_tokens_per_sec = 2500; }},
      {"rate minus one",
       {"--tray-target-tokens-per-sec", "-1"},
       {},
       Chain{"--tray-target-tokens-per-sec must be zero or a positive rate"}},
      {"rate inf",
       {"--tray-target-tokens-per-sec", "inf"},
       {},
       Chain{"--tray-target-tokens-per-sec must be zero or a positive rate"}},
      {"rate NaN",
       {"--tray-target-tokens-per-sec", "NaN"},
       {},
       Chain{"--tray-target-tokens-per-sec must be zero or a positive rate"}},
      {"rate overflowing to infinity",
       {"--tray-target-tokens-per-sec", "1e400"},
       {},
       Chain{"--tray-target-tokens-per-sec must be zero or a positive rate"}},
      {"rate underflowing to zero",
       {"--tray-target-tokens-per-sec", "1e-400"},
       {},
       [](Tier1Config& c) { c.tray.target_tokens_per_sec = 0; }},
      {"rate fast",
       {"--tray-target-tokens-per-sec", "fast"},
       {},
       Chain{"--tray-target-tokens-per-sec must be a number of tokens per second"}},
      {"rate blank option",
       {"--tray-target-tokens-per-sec="},
       {},
       Chain{"--tray-target-tokens-per-sec must be a number of tokens per second"}},
      {"rate with two signs",
       {"--tray-target-tokens-per-sec", "+-1"},
       {},
       Chain{"--tray-target-tokens-per-sec must be a number of tokens per second"}},
  };
}

std::vector<ParseCase> mode_cases() {
  using M = Tier1Mode;
  return {
      {"verify hotkey", {"--verify-hotkey-x11"}, {}, mode(M::VerifyHotkeyX11{Millis{5000}})},
      {"verify hotkey then timeout",
       {"--verify-hotkey-x11", "--verify-hotkey-x11-timeout-ms", "250"},
       {},
       mode(M::VerifyHotkeyX11{Millis{250}})},
      {"two verify timeouts keep the last",
       {"--verify-hotkey-x11-timeout-ms", "250", "--verify-hotkey-x11-timeout-ms", "300"},
       {},
       mode(M::VerifyHotkeyX11{Millis{300}})},
      {"verify switch after its timeout",
       {"--verify-hotkey-x11-timeout-ms", "250", "--verify-hotkey-x11"},
       {},
       Chain{kTooMany}},
      {"verify timeout with another mode",
       {"--preview", "x", "--verify-hotkey-x11-timeout-ms", "5"},
       {},
       Chain{"--verify-hotkey-x11-timeout-ms cannot be combined with another diagnostic mode"}},
      {"verify timeout has no equals form",
       {"--verify-hotkey-x11-timeout-ms=5"},
       {},
       Chain{"unsupported argument: --verify-hotkey-x11-timeout-ms=5"}},
      {"verify timeout zero",
       {"--verify-hotkey-x11-timeout-ms", "0"},
       {},
       Chain{"--verify-hotkey-x11-timeout-ms must be at least 1 ms"}},
      {"idle cpu", {"--measure-idle-cpu-seconds", "3"}, {}, mode(M::MeasureIdleCpu{Seconds{3}})},
      {"idle cpu zero",
       {"--measure-idle-cpu-seconds", "0"},
       {},
       Chain{"--measure-idle-cpu-seconds must be at least 1 s"}},
      {"audio footprint",
       {"--measure-audio-footprint-seconds", "+2"},
       {},
       mode(M::MeasureAudioFootprint{Seconds{2}})},
      {"audio footprint negative",
       {"--measure-audio-footprint-seconds", "-2"},
       {},
       Chain{"--measure-audio-footprint-seconds must be an integer number of seconds",
             "invalid digit found in string", count_refused("-2")}},
      {"two measurements",
       {"--measure-idle-cpu-seconds", "1", "--measure-audio-footprint-seconds", "1"},
       {},
       Chain{kTooMany}},
      {"ttfp", {"--measure-ttfp"}, {}, mode(M::MeasureTtfp{100, Millis{5000}})},
      {"ttfp then cycles",
       {"--measure-ttfp", "--measure-ttfp-cycles", "20"},
       {},
       mode(M::MeasureTtfp{20, Millis{5000}})},
      {"ttfp timeout alone",
       {"--measure-ttfp-timeout-ms", "800"},
       {},
       mode(M::MeasureTtfp{100, Millis{800}})},
      {"ttfp cycles and timeout",
       {"--measure-ttfp-cycles", "7", "--measure-ttfp-timeout-ms", "800"},
       {},
       mode(M::MeasureTtfp{7, Millis{800}})},
      {"ttfp switch after cycles",
       {"--measure-ttfp-cycles", "20", "--measure-ttfp"},
       {},
       Chain{kTooMany}},
      {"ttfp cycles with another mode",
       {"--preview", "x", "--measure-ttfp-cycles", "2"},
       {},
       Chain{"--measure-ttfp-cycles cannot be combined with another diagnostic mode"}},
      {"ttfp timeout with another mode",
       {"--verify-hotkey-x11", "--measure-ttfp-timeout-ms", "2"},
       {},
       Chain{"--measure-ttfp-timeout-ms cannot be combined with another diagnostic mode"}},
      {"ttfp cycles zero",
       {"--measure-ttfp-cycles", "0"},
       {},
       Chain{"--measure-ttfp-cycles must be at least 1"}},
      {"ttfp timeout zero",
       {"--measure-ttfp-timeout-ms", "0"},
       {},
       Chain{"--measure-ttfp-timeout-ms must be at least 1 ms"}},
      {"ttfp cycles are not trimmed",
       {"--measure-ttfp-cycles", " 5"},
       {},
       Chain{"--measure-ttfp-cycles must be an integer", "invalid digit found in string",
             count_refused(" 5")}},
      {"ttfp cycles too large",
       {"--measure-ttfp-cycles", "18446744073709551616"},
       {},
       Chain{"--measure-ttfp-cycles must be an integer", "number too large to fit in target type",
             count_refused("18446744073709551616")}},
      {"ttfp timeout empty",
       {"--measure-ttfp-timeout-ms", ""},
       {},
       Chain{"--measure-ttfp-timeout-ms must be an integer number of milliseconds",
             "cannot parse integer from empty string", count_refused("")}},
      {"capture visuals", {"--capture-visuals", "out"}, {}, mode(M::CaptureVisuals{"out"})},
      {"capture visuals empty", {"--capture-visuals="}, {}, mode(M::CaptureVisuals{""})},
      {"capture visuals missing",
       {"--capture-visuals"},
       {},
       Chain{"--capture-visuals requires an output directory"}},
      {"tray gallery",
       {"--capture-tray-gallery", "g.png"},
       {},
       mode(M::CaptureTrayGallery{"g.png"})},
      {"tray gallery missing",
       {"--capture-tray-gallery"},
       {},
       Chain{"--capture-tray-gallery requires an output PNG path"}},
      {"preview", {"--preview", "submit-error"}, {}, mode(M::Preview{"submit-error"})},
      {"preview missing", {"--preview"}, {}, Chain{"--preview requires a scenario slug"}},
      {"two previews", {"--preview", "a", "--preview", "b"}, {}, Chain{kTooMany}},
      {"preview notification",
       {"--preview-notification", "quorvel://task/1"},
       {},
       mode(M::PreviewNotification{"quorvel://task/1"})},
      {"preview notification missing",
       {"--preview-notification"},
       {},
       Chain{"--preview-notification requires a link"}},
      {"a mode still checks the shortcuts",
       {"--preview", "x", "--chat-hotkey", "Cmd+Alt+Space"},
       {},
       Chain{"web chat and hold-to-talk hotkeys must be different; both resolve to "
             "Cmd+Alt+Space"}},
  };
}

std::vector<ParseCase> command_cases() {
  using M = Tier1Mode;
  return {
      {"install", {"install"}, {}, mode(M::Install{})},
      {"install binary", {"install", "--binary", "/a"}, {}, mode(M::Install{"/a"})},
      {"install binary equals", {"install", "--binary=rel/b"}, {}, mode(M::Install{"rel/b"})},
      {"install binary equals empty", {"install", "--binary="}, {}, mode(M::Install{""})},
      {"install binary twice",
       {"install", "--binary", "/a", "--binary=/b"},
       {},
       Chain{"install --binary may only be provided once"}},
      {"install binary missing",
       {"install", "--binary"},
       {},
       Chain{"install --binary requires a value"}},
      {"install force", {"install", "--force"}, {}, Chain{"unsupported install argument: --force"}},
      {"install then an option",
       {"install", "--coding-hotkey", "X"},
       {},
       Chain{"unsupported install argument: --coding-hotkey"}},
      {"options before install apply",
       {"--no-tray-animation", "install"},
       {},
       [](Tier1Config& c) {
         c.tray.animation = false;
         c.mode = M::Install{};
       }},
      {"install after a diagnostic option", {"--preview", "a", "install"}, {}, Chain{kTooMany}},
      {"install skips the shortcut checks",
       {"install"},
       {{"QV_BACKGROUND_CODING_HOTKEY", "Hyper+K"}},
       [](Tier1Config& c) {
         c.coding_hotkey = "Hyper+K";
         c.mode = M::Install{};
       }},
      {"install still reads the environment",
       {"install"},
       {{"QV_BACKGROUND_VOICE_SAVE_AUDIO", "sometimes"}},
       Chain{"QV_BACKGROUND_VOICE_SAVE_AUDIO must be true or false", boolean_refused("sometimes")}},
      {"uninstall", {"uninstall"}, {}, mode(M::Uninstall{})},
      {"uninstall with an argument",
       {"uninstall", "now"},
       {},
       Chain{"uninstall does not accept arguments: now"}},
      {"uninstall skips the shortcut checks",
       {"--chat-hotkey", "Cmd+Alt+Space", "uninstall"},
       {},
       [](Tier1Config& c) {
         c.chat_hotkey = "Cmd+Alt+Space";
         c.mode = M::Uninstall{};
       }},
      {"uninstall after a diagnostic option", {"--measure-ttfp", "uninstall"}, {}, Chain{kTooMany}},
      {"install as an option value is no command",
       {"--preview", "install"},
       {},
       mode(M::Preview{"install"})},
  };
}

INSTANTIATE_TEST_SUITE_P(HelpAndEnvironment, FromArgsAndEnv,
                         ::testing::ValuesIn(help_and_environment_cases()),
                         qv_testkit::NameFromLabel{});
INSTANTIATE_TEST_SUITE_P(Shortcuts, FromArgsAndEnv, ::testing::ValuesIn(shortcut_cases()),
                         qv_testkit::NameFromLabel{});
INSTANTIATE_TEST_SUITE_P(VoiceAndTray, FromArgsAndEnv, ::testing::ValuesIn(voice_and_tray_cases()),
                         qv_testkit::NameFromLabel{});
INSTANTIATE_TEST_SUITE_P(Modes, FromArgsAndEnv, ::testing::ValuesIn(mode_cases()),
                         qv_testkit::NameFromLabel{});
INSTANTIATE_TEST_SUITE_P(Commands, FromArgsAndEnv, ::testing::ValuesIn(command_cases()),
                         qv_testkit::NameFromLabel{});

const std::string kNotUtf8 = "\xFF";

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
    const auto config = parse({std::string(option), kNotUtf8, "--bogus"});
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().chain(), Chain{std::string(option) + " value must be valid UTF-8"});
  }
}

TEST(FromArgsAndEnvBytes, VariablesThatAreNotUtf8AreUnset) {
  const auto config = parse({}, {{"QV_BACKGROUND_CODING_HOTKEY", kNotUtf8},
                                 {"QV_BACKGROUND_HOTKEY", "Cmd+K"},
                                 {"QV_BACKGROUND_CHAT_HOTKEY", kNotUtf8},
                                 {"QV_BACKGROUND_TRAY_ANIMATION", kNotUtf8},
                                 {"QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC", kNotUtf8}});
  ASSERT_TRUE(config) << config.error().with_causes();
  EXPECT_EQ(*config, defaults_with([](Tier1Config& c) { c.coding_hotkey = "Cmd+K"; }));
}

TEST(Tier1Config, HoldToTalkHotkeyParsesTheVoiceSetting) {
  Tier1Config config;
  EXPECT_EQ(config.hold_to_talk_hotkey().value().display(), "Cmd+Alt+Space");
  config.voice.hold_to_talk_hotkey = "Cmd+";
  const auto refused = config.hold_to_talk_hotkey();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            (Chain{"invalid hold-to-talk hotkey 'Cmd+'", "'Cmd+' has an empty part"}));
}

TEST(Tier1Config, SetModeKeepsTheFirstMode) {
  Tier1Config config;
  ASSERT_TRUE(config.set_mode(Tier1Mode::Preview{"a"}));
  const auto second = config.set_mode(Tier1Mode::Uninstall{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kTooMany);
  EXPECT_EQ(config.mode, Tier1Mode(Tier1Mode::Preview{"a"}));
}

TEST(ParseDurationSeconds, AnExclusiveMinimumRefusesTheMinimumItself) {
  EXPECT_EQ(parse_duration_seconds("--n", "2", Seconds{2}, MinimumBound::Exclusive).error().text(),
            "--n must be greater than 2 s");
  EXPECT_EQ(parse_duration_seconds("--n", "1", Seconds{2}, MinimumBound::Exclusive).error().text(),
            "--n must be at least 2 s");
  EXPECT_EQ(parse_duration_seconds("--n", "3", Seconds{2}, MinimumBound::Exclusive), Seconds{3});
}

TEST(HelpText, MatchesTheGoldenFile) {
  std::ifstream file(QV_BACKGROUND_TEST_DATA_DIR "/help.txt", std::ios::binary);
  ASSERT_TRUE(file) << "cannot open the golden help text";
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(help_text(), golden.str());

  const std::string_view text = help_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 81);
  EXPECT_TRUE(text.ends_with(".\n"));
}

}  // namespace
}  // namespace qv_background
