/*
 * Checks the parts of login registration that do not hang on one platform's file format: what the
 * engine answers on an unsupported platform or for a missing, relative or non-UTF-8 program, and
 * the status text, change words, run description, file removal and path lookup. The engine cases
 * use EngineTest, which creates a program under a temporary home; apart from the unsupported
 * platform, they alter a copy of spec() and compare the exact text that comes back. The path cases
 * skip that fixture and set environment variables for their own scope, because from_env() and
 * resolve_real_user_home() depend on the process environment.
 */
#include <gmock/gmock.h>
#include <pwd.h>
#include <unistd.h>

#include "engine_fixture.hpp"
#include "qv_core/autostart/paths.hpp"
#include "qv_core/autostart/user_home.hpp"
#include "qv_trace/capture.hpp"

namespace qv_core::resident::autostart {
namespace {

TEST_F(EngineTest, UnsupportedPlatform) {
  const AutostartEngine unsupported = engine(Platform::Unsupported);
  const AutostartStatus status = unsupported.status(spec());
  EXPECT_EQ(status.state, AutostartState::Unsupported);
  EXPECT_EQ(status.summary(),
            "autostart: unsupported \u2014 macos offers no per-user login registration that "
            "works without administrator privileges");
  EXPECT_EQ(unsupported.registration_id(), std::nullopt);
  // status() reports the condition as an ordinary state, while enable() and disable() must both
  // fail, and with the same error.
  for (const auto& result : {unsupported.enable(spec()), unsupported.disable(spec())}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "start at startup is not available on macos: this platform has no per-user login "
              "registration that works without administrator privileges, and Quorvel will not "
              "request elevation for it");
    EXPECT_EQ(result.error().debug(), "UnsupportedPlatform { os: \"macos\" }");
  }
}

TEST_F(EngineTest, MissingProgramIsUnmanagedOnEveryPlatform) {
  AutostartSpec missing = spec();
  // The path is absolute, so it passes the check for relative paths and is turned down because
  // nothing exists there.
  missing.program = home_.path() / "nowhere" / "qv-background";
  const std::string shown = missing.program.string();
  for (const Platform platform : {Platform::MacOs, Platform::Linux, Platform::Windows}) {
    const AutostartEngine e = engine(platform);
    EXPECT_EQ(e.status(missing).summary(),
              "autostart: unmanaged \u2014 this build ships no "
              "resident unit: " +
                  shown + " is not present");
    const auto enabled = e.enable(missing);
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().message(), "start at startup is unmanaged on this install: " + shown +
                                             " is not present, so there is no resident unit to "
                                             "register");
  }
  // The absence has to be noticed before a tool is run: status() and enable() were called for
  // three platforms, yet these fakes recorded nothing.
  EXPECT_TRUE(calls_of(launchctl_).empty());
  EXPECT_TRUE(calls_of(systemctl_).empty());
  EXPECT_TRUE(calls_of(reg_).empty());
}

TEST_F(EngineTest, RelativeProgramPathIsRefused) {
  AutostartSpec relative = spec();
  // Unless the working directory happens to hold this file, it is missing too, so the expected
  // message also fixes the order: the absolute-path check comes before the presence check.
  relative.program = "bin/qv-background";
  const auto enabled = engine(Platform::Linux).enable(relative);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(),
            "a login registration needs an absolute program path, got bin/qv-background");
}

TEST_F(EngineTest, NonUtf8ProgramPathFailsRendering) {
  AutostartSpec odd = spec();
  // The byte 0xFF cannot occur in UTF-8. The file is created so that the presence check passes and
  // rendering is the step that fails; the message then shows the byte as U+FFFD, which is EF BF BD
  // in UTF-8.
  odd.program = home_.path() / "bad\xFFname";
  std::ofstream(odd.program) << "";
  const auto enabled = engine(Platform::MacOs).enable(odd);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), "autostart program path is not valid UTF-8: " +
                                           home_.path().string() + "/bad\xEF\xBF\xBDname");
}

TEST(AutostartStatus, SummaryPartsInOrder) {
  AutostartStatus status;
  // Nothing optional is set by default, so the summary is the bare state.
  EXPECT_EQ(status.summary(), "autostart: disabled");
  status.state = AutostartState::Enabled;
  status.registration_id = "/h/Library/LaunchAgents/x.plist";
  status.starts_at = StartsAt::Boot;
  status.managed_by = "brew";
  status.detail = "d";
  EXPECT_EQ(status.summary(),
            "autostart: enabled (/h/Library/LaunchAgents/x.plist) [starts at boot] [managed by "
            "brew] \u2014 d");
}

TEST(AutostartChange, Words) {
  // A new enumerator needs its own row here, since the loop cannot notice one that is left out.
  const std::pair<AutostartChange, std::string_view> words[] = {
      {AutostartChange::Installed, "installed"},
      {AutostartChange::Unchanged, "unchanged"},
      {AutostartChange::Rewritten, "rewritten"},
      {AutostartChange::Uninstalled, "uninstalled"},
      {AutostartChange::AlreadyAbsent, "already-absent"},
      {AutostartChange::ManagedElsewhere, "managed-elsewhere"},
  };
  for (const auto& [change, word] : words)
    EXPECT_EQ(change_word(change), word);
}

TEST(DescribeRun, PresentPartsOnly) {
  EXPECT_EQ(describe_run({"failed", "exit-code", 3, true}),
            "state: failed, result: exit-code, exit status 3");
  // -1 is printed like other exit statuses and does not mean "absent"; the two empty parts leave
  // neither a label nor a comma behind.
  EXPECT_EQ(describe_run({std::nullopt, std::nullopt, -1, true}), "exit status -1");
  EXPECT_EQ(describe_run({}), "");
}

TEST(RemoveFileIfExists, MissingIsSuccessOtherFailuresAreNot) {
  qv_testkit::TempDir dir;
  EXPECT_TRUE(remove_file_if_exists(dir.path() / "absent"));
  std::ofstream(dir.path() / "present") << "x";
  EXPECT_TRUE(remove_file_if_exists(dir.path() / "present"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "present"));
  EXPECT_FALSE(remove_file_if_exists(dir.path()));  // a directory is not a file
  // The explicit length keeps the NUL inside the string. A system call would read just "a", so the
  // path must be refused instead of being taken for a missing file, which counts as success.
  EXPECT_FALSE(remove_file_if_exists(std::string("a\0b", 3)));
}

TEST(AutostartPaths, TestHomeIsolatesFromTheMachine) {
  qv_testkit::TempDir home;
  qv_testkit::ScopedEnv test_home("_QV_TEST_HOME", home.path().string());
  // Set to a different place on purpose: with a test home in force the variable must be ignored,
  // so the unit directory below falls back to .config under that home.
  qv_testkit::ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere");
  EXPECT_EQ(user_home::resolve_real_user_home(), home.path());
  const AutostartPaths paths = AutostartPaths::from_env().value();
  EXPECT_EQ(paths.home, home.path());
  EXPECT_TRUE(paths.system_unit_dirs.empty());
  EXPECT_EQ(paths.xdg_config_home, std::nullopt);
  EXPECT_EQ(paths.macos_plist_path("a.b"), home.path() / "Library/LaunchAgents/a.b.plist");
  EXPECT_EQ(paths.linux_user_unit_dir(), home.path() / ".config/systemd/user");
}

TEST(AutostartPaths, WithoutTestHomeReadsXdgAndSystemDirectories) {
  qv_testkit::ScopedEnv test_home("_QV_TEST_HOME", "");  // empty: ignored
  qv_testkit::ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
  const AutostartPaths paths = AutostartPaths::from_env().value();
  // The real home differs between machines, so the test asks just that one was found.
  EXPECT_FALSE(paths.home.empty());
  EXPECT_EQ(paths.xdg_config_home, "/xdg");
  EXPECT_EQ(paths.linux_user_unit_dir(), "/xdg/systemd/user");
  EXPECT_THAT(paths.system_unit_dirs,
              ::testing::ElementsAre("/etc/systemd/user", "/usr/local/lib/systemd/user",
                                     "/usr/lib/systemd/user"));
}

}  // namespace
}  // namespace qv_core::resident::autostart

namespace qv_core::user_home {
namespace {

// The password database wins over HOME, which a sandbox or a harness may
// have changed for this process.
TEST(ResolveRealUserHome, PrefersThePasswordDatabaseOverHome) {
  const passwd* entry = ::getpwuid(::getuid());
  // Containers often run under a user id without a usable entry, and then there is nothing to
  // compare with.
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
    GTEST_SKIP() << "this user has no home directory in the password database";
  }
  qv_testkit::ScopedEnv test_home("_QV_TEST_HOME", nullptr);
  qv_testkit::ScopedEnv home("HOME", "/somewhere/else");
  qv_trace::CaptureSubscriber capture;
  // The capture must be in place before the lookup, which is expected to log exactly one debug
  // event naming passwd as its source.
  const qv_trace::ScopedSubscriber installed(capture);
  EXPECT_EQ(resolve_real_user_home(), std::filesystem::path(entry->pw_dir));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, qv_trace::Level::debug);
  EXPECT_EQ(events[0].message, "resolved real user home from passwd");
}

}  // namespace
}  // namespace qv_core::user_home
