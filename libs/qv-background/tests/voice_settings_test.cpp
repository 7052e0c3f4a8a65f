/*
 * Checks how voice settings are read from environment variables, from single option strings and
 * through the setters. Each table row pairs a map of variables with either an expected
 * configuration or an expected error text, and one parameterised test hands the map to from_lookup
 * through a callback, so the rows do not depend on the environment of the test process. The two
 * plain tests at the end call the parsers and setters directly, to pin the option names in their
 * messages and what a refused value leaves behind.
 */
#include "qv_background/audio/voice_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "qv_testkit/case_name.hpp"

namespace qv_background::audio {
namespace {

using qv_voice::capture::AudioDeviceSelection;
using Environment = std::map<std::string, std::string, std::less<>>;

// The callback edits a default-constructed configuration, so a row names only the fields its
// variables should change and follows along when a default changes.
VoiceDesktopConfig defaults_with(const std::function<void(VoiceDesktopConfig&)>& change) {
  VoiceDesktopConfig config;
  change(config);
  return config;
}

// The alternative held by `expected` picks the outcome: a configuration means the lookup must
// succeed, a string means it must fail with that text.
struct EnvCase {
  std::string label;
  Environment environment;
  // The configuration, or the error's full chain.
  std::variant<VoiceDesktopConfig, std::string> expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row.
void PrintTo(const EnvCase& c, std::ostream* out) {
  *out << c.label;
}

class VoiceSettingsFromEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(VoiceSettingsFromEnvironment, AppliesTheVariablesOrReportsTheFirstFailure) {
  const Environment& environment = GetParam().environment;
  const auto config =
      VoiceDesktopConfig::from_lookup([&](std::string_view name) -> std::optional<std::string> {
        // The map's std::less<> comparator lets find take the string_view directly, without
        // building a std::string key.
        const auto found = environment.find(name);
        // An unset variable and one set to an empty string are different answers: with no
        // variables the defaults stand, while an empty leader suffix is an error.
        if (found == environment.end())
          return std::nullopt;
        return found->second;
      });
  // get_if gives null when the row holds an error text, which sends the row to the failure branch.
  if (const auto* expected = std::get_if<VoiceDesktopConfig>(&GetParam().expected)) {
    // The assertion ends the test before an error result could be dereferenced below, and prints
    // the reason for the refusal.
    ASSERT_TRUE(config) << config.error().with_causes();
    EXPECT_EQ(*config, *expected);
  } else {
    ASSERT_FALSE(config);
    // The full chain is compared as one string, so a missing or reworded inner cause fails the row
    // too.
    EXPECT_EQ(config.error().with_causes(), std::get<std::string>(GetParam().expected));
  }
}

// The rows wrap this in std::string because a string_view does not convert implicitly to the map's
// key type.
constexpr std::string_view kSilence = "QV_BACKGROUND_VOICE_SILENCE_TIMEOUT_MS";
// Ends in a colon and a space because each row appends the parse failure, the quoted value and
// then kCountForm.
const std::string kSilenceNotInteger =
    "QV_BACKGROUND_VOICE_SILENCE_TIMEOUT_MS must be an integer number of milliseconds: ";
// What the refusals add after the value they were given.
const std::string kCountForm = "; a count is digits 0-9 alone, after at most one \"+\"";
// Near misses get this list as well: "y" and "enabled" are both refused in the rows below.
const std::string kBooleanForms =
    "; one of 1, true, yes, on or 0, false, no, off is needed (any case)";

// GoogleTest needs test names that are unique and made of letters, digits and underscores, so give
// a new row a label of that form. Rows worth knowing before changing the parser: a lone no-break
// space counts as blank, a value with the byte 0xff is ignored instead of refused, and a blank
// count is quoted as "" because it is trimmed first. For counts, 18446744073709551615 (2^64 - 1)
// is accepted and one more is refused as too large.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceSettingsFromEnvironment,
    ::testing::Values(
        EnvCase{"no_variables", {}, VoiceDesktopConfig{}},
        EnvCase{"always_on_yes_with_blanks",
                {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", " Yes\t"}},
                defaults_with([](auto& c) { c.always_on = c.always_on_explicit = true; })},
        EnvCase{"always_on_upper_case",
                {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", "TRUE"}},
                defaults_with([](auto& c) { c.always_on = c.always_on_explicit = true; })},
        EnvCase{"always_on_one",
                {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", "1"}},
                defaults_with([](auto& c) { c.always_on = c.always_on_explicit = true; })},
        EnvCase{"always_on_false_is_explicit",
                {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", "false"}},
                defaults_with([](auto& c) { c.always_on_explicit = true; })},
        EnvCase{"always_on_y",
                {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", "y"}},
                "QV_BACKGROUND_ALWAYS_ON_AUDIO must be true or false: got \"y\"" + kBooleanForms},
        EnvCase{
            "always_on_enabled",
            {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", "enabled"}},
            "QV_BACKGROUND_ALWAYS_ON_AUDIO must be true or false: got \"enabled\"" + kBooleanForms},
        EnvCase{"not_utf8_is_ignored",
                {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", "on\xff"}},
                VoiceDesktopConfig{}},
        EnvCase{"blank_hotkey_keeps_the_default",
                {{"QV_BACKGROUND_HOLD_TO_TALK_HOTKEY", "  "}},
                VoiceDesktopConfig{}},
        EnvCase{"hotkey_trimmed",
                {{"QV_BACKGROUND_HOLD_TO_TALK_HOTKEY", " Ctrl+M\n"}},
                defaults_with([](auto& c) { c.hold_to_talk_hotkey = "Ctrl+M"; })},
        EnvCase{"blank_leader",
                {{"QV_BACKGROUND_VOICE_LEADER", " \u00a0"}},
                "voice leader must not be empty"},
        EnvCase{"leader_trimmed",
                {{"QV_BACKGROUND_VOICE_LEADER", "  Computer "}},
                defaults_with([](auto& c) { c.leader = "Computer"; })},
        EnvCase{"blank_leader_suffix",
                {{"QV_BACKGROUND_VOICE_LEADER_SUFFIX", ""}},
                "voice leader suffix must not be empty"},
        EnvCase{"silence_with_plus", {{std::string(kSilence), "+250"}}, defaults_with([](auto& c) {
                  // One leading plus is allowed, so "+250" gives 250, while "+" alone and "-3" are
                  // refused as invalid digits.
                  c.silence_timeout_ms = 250;
                })},
        EnvCase{"silence_zero",
                {{std::string(kSilence), "0"}},
                "QV_BACKGROUND_VOICE_SILENCE_TIMEOUT_MS must be greater than zero"},
        EnvCase{"silence_fraction",
                {{std::string(kSilence), "1.5"}},
                kSilenceNotInteger + "invalid digit found in string: got \"1.5\"" + kCountForm},
        EnvCase{"silence_negative",
                {{std::string(kSilence), "-3"}},
                kSilenceNotInteger + "invalid digit found in string: got \"-3\"" + kCountForm},
        EnvCase{"silence_lone_plus",
                {{std::string(kSilence), "+"}},
                kSilenceNotInteger + "invalid digit found in string: got \"+\"" + kCountForm},
        EnvCase{
            "silence_blank",
            {{std::string(kSilence), " "}},
            kSilenceNotInteger + "cannot parse integer from empty string: got \"\"" + kCountForm},
        EnvCase{"silence_two_to_the_64",
                {{std::string(kSilence), "18446744073709551616"}},
                kSilenceNotInteger +
                    "number too large to fit in target type: got \"18446744073709551616\"" +
                    kCountForm},
        EnvCase{"max_capture",
                {{"QV_BACKGROUND_VOICE_MAX_CAPTURE_SECONDS", "30"}},
                defaults_with([](auto& c) { c.max_capture_seconds = 30; })},
        EnvCase{"max_capture_largest",
                {{"QV_BACKGROUND_VOICE_MAX_CAPTURE_SECONDS", "18446744073709551615"}},
                defaults_with([](auto& c) { c.max_capture_seconds = 18446744073709551615u; })},
        EnvCase{
            "microphone_by_name",
            {{"QV_BACKGROUND_VOICE_MICROPHONE_DEVICE", "name:USB Mic"}},
            defaults_with([](auto& c) { c.microphone = AudioDeviceSelection::name("USB Mic"); })},
        EnvCase{"microphone_unsupported",
                {{"QV_BACKGROUND_VOICE_MICROPHONE_DEVICE", "usb"}},
                "QV_BACKGROUND_VOICE_MICROPHONE_DEVICE must be default, id:<device-id>, or "
                "name:<device-name>: Configuration error: unsupported audio device selection "
                "\"usb\"; expected default, id:<device-id>, or name:<device-name>"},
        EnvCase{"save_audio_off",
                {{"QV_BACKGROUND_VOICE_SAVE_AUDIO", "off"}},
                defaults_with([](auto& c) { c.save_audio = false; })},
        EnvCase{
            "only_the_first_failure",
            {{"QV_BACKGROUND_ALWAYS_ON_AUDIO", "maybe"},
             {"QV_BACKGROUND_VOICE_SAVE_AUDIO", "maybe"}},
            "QV_BACKGROUND_ALWAYS_ON_AUDIO must be true or false: got \"maybe\"" + kBooleanForms}),
    qv_testkit::NameFromLabel{});

// The parsers put the option name they are given into the message, so command-line options and
// environment variables share them. text() is compared with the outermost message alone.
TEST(VoiceSettingParsers, NameTheOptionTheyParse) {
  EXPECT_EQ(parse_bool("--voice-save-audio", "sometimes").error().text(),
            "--voice-save-audio must be true or false");
  // A unit suffix is not understood: the 2 is a digit, the m is not, so the whole value is
  // refused.
  EXPECT_EQ(parse_seconds("--voice-max-capture-seconds", "2m").error().with_causes(),
            "--voice-max-capture-seconds must be an integer number of seconds: invalid digit "
            "found in string: got \"2m\"" +
                kCountForm);
  // The "id:" prefix is recognised, so the cause is the empty id and not the unsupported selection
  // that "usb" gives. chain() keeps the two messages as separate elements.
  EXPECT_EQ(parse_audio_device_selection("--voice-microphone-device", "id:").error().chain(),
            (std::vector<std::string>{"--voice-microphone-device must be default, "
                                      "id:<device-id>, or name:<device-name>",
                                      "Configuration error: audio device selection "
                                      "id:<device-id> must include a non-empty device id"}));
}

// " now " is stored trimmed as "now"; the tab is blank once trimmed, so the second call fails and
// "now" must survive it.
TEST(VoiceSettingSetters, AFailedSetterLeavesTheFieldAlone) {
  VoiceDesktopConfig config;
  ASSERT_TRUE(config.set_leader_suffix(" now "));
  EXPECT_FALSE(config.set_leader_suffix("\t"));
  EXPECT_EQ(config.leader_suffix, "now");
  // The phrase is leader, comma, space, suffix. The leader was never set here, so this line also
  // pins its default.
  EXPECT_EQ(config.leader_phrase(), "Belmor, now");
}

}  // namespace
}  // namespace qv_background::audio
