// The launcher's command line: the voice input's and the tray's options and
// variables.

#include "qv_background/tier1_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_testkit/case_name.hpp"
#include "tier1_config_fixture.hpp"

namespace qv_background {
namespace {

using qv_voice::capture::AudioDeviceSelection;
using test_fixtures::boolean_refused;
using test_fixtures::Chain;
using test_fixtures::count_refused;
using test_fixtures::FromArgsAndEnv;
using test_fixtures::kDefaults;
using test_fixtures::ParseCase;

// Cases for the options that set the voice input and the tray, some with a variable present that
// the option has to override. They are run by the FromArgsAndEnv body in tier1_config_test.cpp.
// Between them they fix which switches may stand bare, which values are trimmed, and how numbers
// at the edge of their range are treated.
std::vector<ParseCase> voice_and_tray_cases() {
  // A bare --always-on-audio means true and does not consume the next argument, so "yes" after it
  // is unsupported, while --tray-animation needs its equals form. Save-audio switches apply in
  // order and the last one counts. For the rate, text that is no number and a number out of range
  // have different messages: "fast" and "+-1" get the first, "-1", "NaN" and "inf" the second.
  // 1e400 is refused like infinity, 1e-400 becomes 0, and "-0" is accepted as zero.
  return {
      {"always on bare",
       {"--always-on-audio"},
       {},
       [](Tier1Config& c) {
         c.voice.always_on = true;
         // Records that the option was given, whatever its value. With "=No" over a variable of
         // "1" this flag is the one difference from the defaults, because always_on ends up false
         // again.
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
         // Stored without the surrounding blanks. A suffix of blanks alone is an error, not an
         // empty setting.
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
         // One leading plus is allowed, so "+250" is 250, while "-5" fails as an invalid digit
         // before the check against zero is reached.
         c.voice.silence_timeout_ms = 250;
         // Blanks around this value are dropped, unlike for --measure-ttfp-cycles, where " 5" is
         // refused.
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
         // The expected selection is built from the same text through from_str, so the case
         // compares the parsed selections and does not spell out what "name:" turns into.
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

INSTANTIATE_TEST_SUITE_P(VoiceAndTray, FromArgsAndEnv, ::testing::ValuesIn(voice_and_tray_cases()),
                         qv_testkit::NameFromLabel{});

}  // namespace
}  // namespace qv_background
