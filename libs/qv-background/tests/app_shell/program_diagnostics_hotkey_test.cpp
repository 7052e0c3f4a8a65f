// The built qv-background program in the diagnostic modes that press the
// coding shortcut, under a private Xvfb: the verification shows the
// launcher, the latency measurement writes its lines, the idle measurement
// ends with its error, and a server without XTEST leaves the press to a
// person who never comes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app_shell/launcher_hotkeys.hpp"
#include "program_fixture.hpp"
#include "qv_background/diagnostics/audio_footprint.hpp"
#include "qv_base/text.hpp"
#include "qv_platform/ui/global_hotkeys.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own home and, once it asks, its own X server. The server is started from the
// test body and not from a SetUp, because one test needs it without XTEST. Runs are locals of the
// test body, so they are killed before the home and the server go.
class QvBackgroundProgramHotkeyModes : public ::testing::Test {
 protected:
  void start_server(const qv_testkit::XvfbOptions& options = {}) {
    auto started = qv_testkit::XvfbServer::start(options);
    // GTEST_SKIP returns from this helper only, not from the test that called it. Each test must
    // therefore check IsSkipped() straight after the call, or it would go on to dereference a null
    // server.
    if (!started)
      GTEST_SKIP() << "no private X server: " << started.error();
    server = std::move(*started);
  }

  std::unique_ptr<qv_testkit::XvfbServer> server;
  const ProgramHome home;
};

TEST_F(QvBackgroundProgramHotkeyModes, VerifyHotkeyX11ShowsTheLauncherFromASynthesisedPress) {
  start_server();
  if (IsSkipped())
    return;
  // The constructor has already started the program when it returns, so whatever the run needs
  // from the home or the server has to be in place before this line.
  ProgramRun run(home, {"--verify-hotkey-x11"}, server->display(), "verify");

  EXPECT_EQ(run.exit_status(), 0) << run.errors();
  // The whole of stderr is compared, so an extra line fails too. The order matters: the launcher
  // is hidden when the shortcut is registered and visible only after the press.
  EXPECT_EQ(lines_of(run.errors()),
            (std::vector<std::string>{"qv-background verify-hotkey-x11: registered "
                                      "hotkey=Cmd+Shift+Space hidden=true width=640",
                                      "qv-background verify-hotkey-x11: visible=true"}));
  EXPECT_EQ(run.output(), "");
  EXPECT_FALSE(fs::exists(home.lock_path())) << "a diagnostic mode takes no instance lock";
}

TEST_F(QvBackgroundProgramHotkeyModes, WithoutXtestVerifyHotkeyX11WaitsOutItsTimeout) {
  // Registering the shortcut works without the extension, so the first line below is the same as
  // in a normal run; only the synthesised press is missing. The 200 ms limit keeps the wait short
  // and comes back in the error text.
  start_server({.disabled_extensions = {"XTEST"}});
  if (IsSkipped())
    return;
  ProgramRun run(home, {"--verify-hotkey-x11-timeout-ms", "200"}, server->display(), "no-xtest");

  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(lines_of(run.errors()),
            (std::vector<std::string>{"qv-background verify-hotkey-x11: registered "
                                      "hotkey=Cmd+Shift+Space hidden=true width=640",
                                      "Error: global hotkey did not reach the hotkey handler "
                                      "within 200 ms"}));
}

TEST_F(QvBackgroundProgramHotkeyModes, MeasureTtfpWritesItsHeaderEachCycleAndTheSummary) {
  start_server();
  if (IsSkipped())
    return;
  ProgramRun run(home, {"--measure-ttfp-cycles", "3"}, server->display(), "ttfp");

  // Whether the median meets the target depends on the machine's load.
  const std::optional<int> status = run.exit_status();
  // An empty status equals neither number, so a run that hung or died from a signal stops the test
  // here.
  ASSERT_TRUE(status == 0 || status == 1) << run.errors();
  const std::vector<std::string> lines = lines_of(run.errors());
  const std::string prefix = "qv-background measure-ttfp: ";
  // These are regular expressions, hence the escaped plus signs in the shortcut's name. Values
  // that depend on the machine are matched by their character set only.
  std::vector<std::string> expected_shapes = {
      prefix +
          "registered hotkey=Cmd\\+Shift\\+Space backend=[a-z0-9-]+ hidden=true cycles=3 "
          "timeout_ms=5000 timestamp=[a-z0-9-]+",
      prefix + "limitation=[a-z0-9-]+",
      prefix + "manual_trigger_required=false limitation=[a-z0-9-]+",
  };
  // Two lines for each cycle make 3 + 2 * 3 + 1 = 10 expected lines with the summary.
  for (int cycle = 1; cycle <= 3; ++cycle) {
    const std::string number = std::to_string(cycle);
    expected_shapes.push_back(prefix + "cycle=" + number + " waiting_for_manual_hotkey=false");
    expected_shapes.push_back(prefix + "cycle=" + number + " hotkey_to_first_frame_us=[0-9]+");
  }
  expected_shapes.push_back(prefix + "cycles=3 median_us=[0-9]+ p95_us=[0-9]+ p99_us=[0-9]+");
  // More lines than expected are allowed here, because a missed target adds its error after the
  // summary. Fewer would make the loop below index past the end.
  ASSERT_GE(lines.size(), expected_shapes.size()) << run.errors();
  for (std::size_t index = 0; index < expected_shapes.size(); ++index)
    EXPECT_TRUE(std::regex_match(lines[index], std::regex(expected_shapes[index])))
        << lines[index] << "\n  does not match " << expected_shapes[index];
  // Status 1 is accepted only with the error about the median; any other failure is still caught.
  // With status 0 nothing may follow the ten lines.
  if (status == 1)
    EXPECT_TRUE(std::regex_search(
        run.errors(),
        std::regex("Error: TTFP median [0-9]+ us exceeds M12b L2b/L2c target <= 10000 us\n$")))
        << run.errors();
  else
    EXPECT_EQ(lines.size(), expected_shapes.size()) << run.errors();
}

TEST_F(QvBackgroundProgramHotkeyModes, MeasureIdleCpuEndsWithItsErrorAndLetsTheShortcutGo) {
  start_server();
  if (IsSkipped())
    return;
  ProgramRun run(home, {"--measure-idle-cpu-seconds", "1"}, server->display(), "idle-cpu");

  // Waiting for the exit first also matters for the end of the test: the program's connection to
  // the X server, and with it the key grab, is gone only once the process has ended.
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.errors(),
            "Error: failed to read initial CPU sample\n\nCaused by:\n"
            "    0: --measure-idle-cpu-seconds is currently implemented with Linux /proc\n"
            "    1: " +
                std::string(kIdleCpuSamplerLeftOut) + "\n");
  // The manager is given a pointer to this slot, so the slot is declared first and outlives it.
  qv_platform::ui::GlobalHotKeyHandlerSlot slot;
  auto manager = qv_platform::ui::GlobalHotKeyManager::create(
      {.display = server->display(), .handlers = &slot, .key_events = {}});
  ASSERT_TRUE(manager) << manager.error().message;
  // An X server grants a key combination to one client at a time, so this registration from the
  // test's own process succeeds only if the program no longer holds the shortcut.
  EXPECT_TRUE((*manager)->register_hotkey(kCoding));
}

}  // namespace
}  // namespace qv_background::testing
