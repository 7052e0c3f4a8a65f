/*
 * Tests how autostart runs system commands and which of them it refuses. The runner tests start
 * real programs such as sh, true and false, so they need a Unix-like system, and they pin the
 * exact error texts. The elevation tests only inspect command descriptions and never start them,
 * so the Windows and macOS commands can be checked on any platform.
 */
#include <gtest/gtest.h>

#include "qv_core/autostart/command.hpp"
#include "qv_core/autostart/elevation.hpp"

namespace qv_core::resident::autostart {
namespace {

TEST(SystemCommandRunner, CapturesOutputAndStatus) {
  const SystemCommandRunner runner;
  // The shell's printf turns \377 into the single byte 0xFF, which is never valid UTF-8 and so
  // becomes U+FFFD, the bytes EF BF BD. `read x` fails at the end of input, but the script goes on
  // to exit 3; with an inherited terminal it would wait instead.
  const auto output =
      runner.capture({"sh", {"-c", "printf 'out\\377'; printf 'err' >&2; read x; exit 3"}});
  ASSERT_TRUE(output) << output.error().with_causes();
  EXPECT_EQ(output->stdout_text, "out\xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_EQ(output->stderr_text, "err");
  EXPECT_EQ(output->status, 3);  // `read` met the end of an empty stdin
}

TEST(SystemCommandRunner, RunRequiresExitZero) {
  const SystemCommandRunner runner;
  EXPECT_TRUE(runner.run({"true", {}}));
  // The padded message on stderr checks trimming: the spaces and the newline from echo are gone in
  // the expected text, which ends in "no luck". The arguments appear there without the quotes a
  // shell would need.
  const auto failed = runner.run({"sh", {"-c", "echo '  no luck  ' >&2; exit 3"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "sh -c echo '  no luck  ' >&2; exit 3 exited with status "
            "Some(3): no luck");
  // `false` prints nothing, so the message ends right after the colon and space.
  const auto plain_false = runner.run({"false", {}});
  ASSERT_FALSE(plain_false);
  EXPECT_EQ(plain_false.error().text(), "false exited with status Some(1): ");
  // $$ is the shell's own process id, so it kills itself. A process ended by a signal has no exit
  // code, which shows as None.
  const auto killed = runner.run({"sh", {"-c", "kill -9 $$"}});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().text(), "sh -c kill -9 $$ exited with status None: ");
}

TEST(SystemCommandRunner, MissingProgramIsASpawnFailure) {
  const SystemCommandRunner runner;
  const auto output = runner.capture({"qv-no-such-program", {"--flag"}});
  ASSERT_FALSE(output);
  // The error has two layers: the text names the full command, and its cause is the system's error
  // 2, file not found.
  EXPECT_EQ(output.error().with_causes(),
            "failed to execute qv-no-such-program --flag: No such file or directory (os error 2)");
}

TEST(CommandSpec, Rendered) {
  EXPECT_EQ((CommandSpec{"reg", {}}).rendered(), "reg");
  // Arguments are joined with single spaces and not quoted, so "a b" looks like two arguments. The
  // rendering is fit for messages, not for running again.
  EXPECT_EQ((CommandSpec{"reg", {"query", "a b"}}).rendered(), "reg query a b");
}

// The rows also cover spelling: upper case, a directory in front, an .exe suffix, and the long
// form of the hive name must all be recognized. The comparison is with the exact reason, so
// changing a wording means changing it here too.
TEST(ElevationGuard, RefusesMachineWideCommands) {
  const struct {
    CommandSpec command;
    std::string reason;
  } refused[] = {
      {{"SUDO.EXE", {"x"}}, "sudo asks for another user's credentials"},
      {{"/usr/bin/pkexec", {}}, "pkexec asks for another user's credentials"},
      {{"sc", {"create"}}, "sc.exe registers a machine-wide service through the SCM"},
      {{"reg", {"add", "HKLM\\Software"}}, "HKLM is the machine hive and requires elevation"},
      {{"reg.exe", {"add", "hkey_local_machine\\x"}},
       "HKLM is the machine hive and requires elevation"},
      {{"schtasks", {"/ru", "SYSTEM"}},
       "a scheduled task running as SYSTEM is a machine-wide registration"},
      {{"osascript", {"-e", "do shell script \"x\" With Administrator Privileges"}},
       "osascript `with administrator privileges` raises the macOS authorization prompt"},
      {{"pwsh", {"Start-Process", "-Verb", "RunAs"}},
       "Start-Process -Verb RunAs raises the Windows UAC prompt"},
      {{"launchctl", {"bootstrap", "system/x"}}, "launchctl's system domain requires root"},
      {{"launchctl", {"print", "System"}}, "launchctl's system domain requires root"},
      {{"systemctl", {"daemon-reload"}},
       "systemctl without --user drives the system manager (or, with --global, the "
       "machine-wide user configuration), which requires root"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.command.rendered());
    EXPECT_EQ(elevation_reason(c.command), c.reason);
    // The guard must refuse with the same reason, wrapped in a sentence that shows the rendered
    // command.
    const auto guarded = guard_elevation(c.command);
    ASSERT_FALSE(guarded);
    EXPECT_EQ(guarded.error().text(),
              "refusing to run `" + c.command.rendered() + "` while activating a resident mode: " +
                  c.reason + ". Resident modes are per-user registrations and never escalate.");
  }
}

// Mostly near misses of the refused rows: "systemx" only begins like launchctl's system domain,
// sudoedit only begins like sudo, and HKCU is the user's own hive. Commands without arguments and
// the bare path "/", which has no file name, check that missing parts are tolerated.
TEST(ElevationGuard, LetsPerUserCommandsRun) {
  const CommandSpec allowed[] = {
      {"launchctl", {"print", "gui/501/dev.quorvel.background"}},
      {"launchctl", {"print", "systemx"}},
      {"systemctl", {"--user", "daemon-reload"}},
      {"reg", {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"}},
      {"reg", {}},
      {"schtasks", {}},
      {"osascript", {"-e", "display dialog \"hi\""}},
      {"/usr/bin/sudoedit", {}},
      {"/", {}},
  };
  for (const CommandSpec& command : allowed) {
    EXPECT_EQ(elevation_reason(command), std::nullopt) << command.rendered();
    EXPECT_TRUE(guard_elevation(command));
  }
}

}  // namespace
}  // namespace qv_core::resident::autostart
