/*
 * Drives the autostart engine for Windows against a fake reg command and checks what it reports,
 * what it passes to reg and how it words failures. The fixture's constructor installs a shell
 * script that keeps the value in a file, so an enable in one step is what the next query reads
 * back. The tests then walk through install, rewrite and removal, or break one piece of that
 * setup: the add call, the environment or the command itself.
 */
#include <gmock/gmock.h>

#include "engine_fixture.hpp"

namespace qv_core::resident::autostart {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kRun = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";

class WindowsEngineTest : public EngineTest {
 protected:
  // Positions in the script follow the argument order the engine uses: for query and add, $4 is
  // the value name after /v, and for add $8 is the data after /d. If the engine reorders its
  // arguments, the fake stores or prints the wrong word.
  WindowsEngineTest() {
    // A registry of one value: add stores the data, query prints it as reg.exe does.
    reg_.run(R"sh(
      db="$QV_FAKE_STATE/value"
      case "$1" in
        query)
          if [ ! -f "$db" ]; then
            echo "ERROR: The system was unable to find the specified registry key or value." >&2
            exit 1
          fi
          printf '\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n'
          printf '    %s    REG_SZ    %s\r\n\r\n' "$4" "$(/bin/cat "$db")" ;;
        add) printf '%s' "$8" >"$db"; echo "The operation completed successfully." ;;
        delete) /bin/rm -f "$db"; echo "The operation completed successfully." ;;
        *) exit 2 ;;
      esac
    )sh");
  }
};

TEST_F(WindowsEngineTest, InstallUnchangedRewrittenUninstalledAlreadyAbsent) {
  const AutostartEngine e = engine(Platform::Windows);
  // The identifier is the key path, a backslash and the value name.
  const std::string id = std::string(kRun) + "\\Quorvel Background Process";
  EXPECT_EQ(e.registration_id(), id);
  EXPECT_EQ(e.status(spec()).summary(), "autostart: disabled");

  // The argument ends in a backslash, which must be doubled before the closing quote; a single one
  // would escape the quote and run the word into whatever follows.
  const auto installed = e.enable(spec({"--serve", "C:\\dir with space\\"}));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->change, AutostartChange::Installed);
  EXPECT_EQ(installed->status.summary(), "autostart: enabled (" + id + ") [starts at login]");
  EXPECT_FALSE(installed->status.stale);  // the trailing backslash reads back unchanged
  EXPECT_EQ(installed->status.program, program_.string());
  EXPECT_EQ(calls_of(reg_).at(2),  // after two status queries
            (std::vector<std::string>{
                "add", std::string(kRun), "/v", "Quorvel Background Process", "/t", "REG_SZ", "/d",
                "\"" + program_.string() + "\" \"--serve\" \"C:\\dir with space\\\\\"", "/f"}));

  EXPECT_EQ(e.enable(spec({"--serve", "C:\\dir with space\\"}))->change,
            AutostartChange::Unchanged);
  // The default spec carries only --serve, so the stored command line differs and is replaced.
  EXPECT_EQ(e.enable(spec())->change, AutostartChange::Rewritten);

  const auto removed = e.disable(spec());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->change, AutostartChange::Uninstalled);
  EXPECT_EQ(removed->status.state, AutostartState::Disabled);
  // Counted after the first removal, so the difference below belongs to the second disable alone.
  const std::size_t calls = calls_of(reg_).size();
  EXPECT_EQ(e.disable(spec())->change, AutostartChange::AlreadyAbsent);
  EXPECT_EQ(calls_of(reg_).size(), calls + 2);  // the queries before and after, no delete
}

TEST_F(WindowsEngineTest, EnvironmentCannotBeRegisteredAndSaysSo) {
  AutostartSpec with_env = spec();
  with_env.environment = {{"A", "1"}, {"B", "2"}};
  // Enable still succeeds; the dropped variables show up only as a note that gives their number.
  const auto installed = engine(Platform::Windows).enable(with_env);
  ASSERT_TRUE(installed);
  EXPECT_THAT(installed->status.notes,
              ElementsAre(std::string(kRun) +
                          " holds a command line and no environment, so the 2 variables this "
                          "session would have passed are not part of the registration; the "
                          "daemon will inherit the login session's environment"));
}

TEST_F(WindowsEngineTest, FailedRegAddFailsEnable) {
  // The trailing CR LF of the error output does not appear in the message expected below.
  reg_.on("add *", {.err = "ERROR: Access is denied.\r\n", .exit_status = 1});
  const auto enabled = engine(Platform::Windows).enable(spec());
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(),
            "reg add " + std::string(kRun) + " /v Quorvel Background Process /t REG_SZ /d \"" +
                program_.string() +
                "\" \"--serve\" /f exited with status Some(1): ERROR: Access is denied.");
  EXPECT_THAT(enabled.error().debug(), ::testing::StartsWith("Other(\"reg add "));
}

TEST_F(WindowsEngineTest, MissingRegReportsDisabledWithANote) {
  // With the executable gone, starting it fails with error 2. Status has no error result, so the
  // cause has to travel in the notes.
  std::filesystem::remove(reg_.path());
  const AutostartStatus status = engine(Platform::Windows).status(spec());
  EXPECT_EQ(status.state, AutostartState::Disabled);
  EXPECT_THAT(status.notes,
              ElementsAre("could not read " + std::string(kRun) + " (failed to execute reg query " +
                          std::string(kRun) +
                          " /v Quorvel Background Process: No such file or directory (os error "
                          "2)); reporting disabled"));
}

}  // namespace
}  // namespace qv_core::resident::autostart
