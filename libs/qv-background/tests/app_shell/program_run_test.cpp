// The built qv-background program, run as the user's session would run it:
// its exit status and what it says, without a display and under a private
// Xvfb, where the status-bar stand-in lets the test see the item and choose
// Quit from outside the process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_fixture.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

namespace fs = std::filesystem;

TEST(QvBackgroundProgram, WithoutADisplayItFailsNamingTheBackendSelection) {
  const ProgramHome home;
  ProgramRun run(home, {}, std::nullopt, "no-display");

  // exit_status() waits for the end of the program, so the files read after it are complete. This
  // order is kept in all the tests here.
  EXPECT_EQ(run.exit_status(), 1);
  const std::string errors = run.errors();
  // Only the beginning of the cause is compared; what follows the words about the display is left
  // open.
  EXPECT_NE(errors.find("Error: failed to select the native-window backend x11 for the launcher\n"
                        "\nCaused by:\n    cannot open the X display"),
            std::string::npos)
      << errors;
  EXPECT_EQ(run.output(), "");
  // Start-up took the lock before it failed; the failure let it go.
  EXPECT_TRUE(fs::exists(home.lock_path()));
  EXPECT_FALSE(lock_held(home.lock_path()));
}

TEST(QvBackgroundProgram, HelpGoesToStandardOutputOnly) {
  const ProgramHome home;
  ProgramRun run(home, {"--help"}, std::nullopt, "help");

  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_TRUE(run.output().starts_with("Quorvel Background Process")) << run.output();
  EXPECT_EQ(run.errors(), "");
  // No lock file at all, unlike in the run without a display: help is answered before start-up
  // gets as far as the lock.
  EXPECT_FALSE(fs::exists(home.lock_path()));
}

TEST(QvBackgroundProgram, AnUnreadableCommandLineOrVariablePointsAtHelp) {
  const struct {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string errors;
  } cases[] = {
      {"bogus-option",
       {"--bogus"},
       {},
       "Error: unsupported argument: --bogus\n\nFor more information, try '--help'.\n"},
      {"bad-hotkey-variable",
       {},
       {"QV_BACKGROUND_CODING_HOTKEY=Nope+Space"},
       "Error: QV_BACKGROUND_CODING_HOTKEY names no usable shortcut\n\nCaused by:\n"
       "    0: invalid hotkey 'Nope+Space'\n"
       "    1: 'Nope+Space': unknown modifier 'Nope'\n"
       "\nFor more information, try '--help'.\n"},
  };
  for (const auto& test : cases) {
    // Each case has a fresh home, so a missing lock file says something about this run and cannot
    // be affected by the case before.
    const ProgramHome home;
    ProgramRun run(home, test.arguments, std::nullopt, test.name, test.environment);
    EXPECT_EQ(run.exit_status(), 1) << test.name;
    // The runs have no display, yet the error is about the option or the variable, so both are
    // read before a backend is selected.
    EXPECT_EQ(run.errors(), test.errors) << test.name;
    EXPECT_EQ(run.output(), "") << test.name;
    EXPECT_FALSE(fs::exists(home.lock_path())) << test.name;
  }
}

TEST(QvBackgroundProgram, RunsOnceHoldsTheLockAndQuitsFromTheStatusBar) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const ProgramHome home;
  ProgramRun first(home, {}, (*server)->display(), "first");
  // The second run may start only after this. Without the wait the two would race for the lock and
  // either could be the one turned away.
  ASSERT_TRUE(started_resident(home, first)) << first.errors();
  EXPECT_TRUE(lock_held(home.lock_path()));

  // The same home means the same lock path. Finding it held is not treated as a failure: the
  // second run says so and exits with 0.
  ProgramRun second(home, {}, (*server)->display(), "second");
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(second.errors(),
            "qv-background is already running (instance lock " + home.lock_path().string() + ")\n");
  EXPECT_TRUE(first.running());

  // The answer only confirms the choice. The program ends afterwards, so the test waits for its
  // exit status before it looks at the lock.
  EXPECT_EQ(choose_quit(home), R"({"ok":true})");
  EXPECT_EQ(first.exit_status(), 0) << first.errors();
  EXPECT_FALSE(lock_held(home.lock_path()));
}

TEST(QvBackgroundProgram, AShortcutHeldByAnotherClientEndsStartUpAndFreesItsLock) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const ProgramHome home;
  ProgramRun holder(home, {}, (*server)->display(), "holder");
  // The holder must have finished starting, or the run below could be the first to grab the
  // shortcut.
  ASSERT_TRUE(started_resident(home, holder)) << holder.errors();

  // A lock of its own lets it past the single-instance check to the grabs.
  const fs::path other_lock = home.dir.path() / "other" / "qv-background.lock";
  // Both runs share one display, and an X server lets only one client hold a key combination, so
  // the second grab is refused.
  ProgramRun refused(home, {}, (*server)->display(), "refused",
                     {"QV_BACKGROUND_INSTANCE_LOCK=" + other_lock.string()});
  EXPECT_EQ(refused.exit_status(), 1);
  EXPECT_NE(refused.errors().find("Error: failed to register coding hotkey"), std::string::npos)
      << refused.errors();
  // The lock file exists, which shows that the refused run got past the lock and failed at the
  // shortcut.
  EXPECT_TRUE(fs::exists(other_lock));
  EXPECT_FALSE(lock_held(other_lock));
  EXPECT_TRUE(holder.running());
}

}  // namespace
}  // namespace qv_background::testing
