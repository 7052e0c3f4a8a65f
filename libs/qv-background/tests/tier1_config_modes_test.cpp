// The launcher's command line: the runtime modes (checks of the hotkey,
// measurements, captures, previews) and the install and uninstall commands.

#include "qv_background/tier1_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_testkit/case_name.hpp"
#include "tier1_config_fixture.hpp"

namespace qv_background {
namespace {

using test_fixtures::boolean_refused;
using test_fixtures::Chain;
using test_fixtures::count_refused;
using test_fixtures::FromArgsAndEnv;
using test_fixtures::kTooMany;
using test_fixtures::mode;
using test_fixtures::parse;
using test_fixtures::ParseCase;

// Tables of command lines, with what parsing them must yield: a change applied to the default
// configuration, or the full chain of error messages. The first table covers the diagnostic modes
// and the second the install and uninstall commands. The instantiations at the end feed both
// tables to the FromArgsAndEnv suite, whose test body stands in tier1_config_test.cpp, so this
// file has to be linked into the same test binary for its cases to run.
std::vector<ParseCase> mode_cases() {
  using M = Tier1Mode;
  // An option that tunes a mode also selects it: a timeout of 250 alone gives VerifyHotkeyX11 with
  // 250 ms, and a second one of 300 replaces it. The bare switch must come first, because after
  // its own timeout it counts as a second mode. For ttfp the values start at 100 cycles and 5000
  // ms, so 20 cycles keep the 5000 ms and a timeout of 800 keeps the 100 cycles. Zero parses and
  // then fails the minimum, with one message, whereas "-2", " 5" and 18446744073709551616 (2 to
  // the 64th) fail as integers, with three.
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

// The command word counts where an option could stand. What precedes it is read as ordinary
// options and kept, and what follows belongs to the command: "--coding-hotkey" after install is
// refused as an install argument, though it is valid on its own. After "--preview" the word
// "install" is that option's value, so the result is a preview of that name. A command is a mode
// as well, which is why one that follows a diagnostic option gives the error for two modes.
std::vector<ParseCase> command_cases() {
  using M = Tier1Mode;
  // Giving --binary twice is an error even in two spellings, "--binary /a" and then "--binary=/b",
  // unlike the verify timeout, where the last value wins. A command skips the check of the
  // shortcuts but not the reading of the environment: "Hyper+K" passes through, while "sometimes"
  // for a boolean variable still stops install.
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
         // An option before the command has to survive it, so the expected configuration differs
         // from the defaults in two fields, the animation and the mode.
         c.tray.animation = false;
         c.mode = M::Install{};
       }},
      {"install after a diagnostic option", {"--preview", "a", "install"}, {}, Chain{kTooMany}},
      {"install skips the shortcut checks",
       {"install"},
       {{"QV_BACKGROUND_CODING_HOTKEY", "Hyper+K"}},
       [](Tier1Config& c) {
         // The text is kept unparsed. Without a command the same variable fails with the unknown
         // modifier 'Hyper', as a case in tier1_config_test.cpp shows.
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
         // This is also the default hold-to-talk shortcut, so the two collide. With "--preview x"
         // the same option is refused for that reason; uninstall lets the pair stand.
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

// GoogleTest requires test names to be unique within one instantiation, so labels in a table must
// stay distinct.
INSTANTIATE_TEST_SUITE_P(Modes, FromArgsAndEnv, ::testing::ValuesIn(mode_cases()),
                         qv_testkit::NameFromLabel{});
// The prefix becomes part of the test names and keeps these cases apart from the other
// instantiations of the suite.
INSTANTIATE_TEST_SUITE_P(Commands, FromArgsAndEnv, ::testing::ValuesIn(command_cases()),
                         qv_testkit::NameFromLabel{});

}  // namespace
}  // namespace qv_background
