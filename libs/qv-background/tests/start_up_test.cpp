// The start-up steps that need no window: where the daemon's neighbour
// files go, the application record, the single-instance lock, the always-on
// choice from the configuration, the help and login-item modes, and the
// exit report.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "environment_lookup.hpp"
#include "qv_background/app_shell/always_on_choice.hpp"
#include "qv_background/app_shell/command_modes.hpp"
#include "qv_background/app_shell/daemon_files.hpp"
#include "qv_background/app_shell/exit_report.hpp"
#include "qv_background/app_shell/full_app_record.hpp"
#include "qv_background/app_shell/instance_lock.hpp"
#include "qv_background/help_text.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background {
namespace {

namespace fs = std::filesystem;

using test_fixtures::lookup;
using test_fixtures::Variables;

// Runs the start-up functions on temporary directories, with the environment replaced by a lookup
// over a small map, and checks what they leave on disk, return or print. Each fixture builds its
// paths from its own directory and leaves the deeper levels missing, so the code under test has to
// create them. Failures are compared by their text and by the chain of causes behind it. Several
// tests rely on their order of steps, such as releasing a lock before taking it again. Reading a
// file that cannot be opened gives an empty string, which a comparison with expected content then
// catches.
std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

::mode_t permissions(const fs::path& path) {
  // Zeroed, so that a failed stat yields mode 0 after the reported failure instead of random bits.
  struct ::stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Drops the file type and keeps the permission, set-id and sticky bits: a directory's 040700
  // becomes 0700.
  return status.st_mode & 07777;
}

// Umask 0 for one scope, so that a mode seen on disk is the mode asked for.
class NoUmask {
 public:
  // The mask belongs to the whole process and can only be read by setting it, so one call both
  // clears it and yields the value to restore. Left at 077, it would make a directory requested
  // with 0777 look like 0700 and hide the wrong mode.
  NoUmask() : previous_(::umask(0)) {}
  ~NoUmask() { ::umask(previous_); }
  NoUmask(const NoUmask&) = delete;
  NoUmask& operator=(const NoUmask&) = delete;

 private:
  ::mode_t previous_;
};

// The real system calls, so the modes, locks and error causes seen in these tests come from the
// operating system.
qv_platform::HostCalls& host() {
  return *qv_platform::posix_host_calls();
}

// ---------------------------------------------------------------------------
// Files beside the daemon's pid file

TEST(DaemonFiles, ThePidFileAndTheLockVariableDecideWhereTheFilesGo) {
  struct Case {
    const char* name;
    Variables variables;
    fs::path lock;
    fs::path record;
  };
  // Both files go into the pid file's directory: /x/y/server.pid gives /x/y. The lock variable
  // moves the lock alone, and its value is used byte for byte, even when it is not UTF-8. The last
  // case takes its expectation from an empty lookup, so an empty pid variable must act like an
  // unset one.
  const Case cases[] = {
      {"PidFileGiven",
       {{"QV_DAEMON_PID_FILE", "/x/y/server.pid"}},
       "/x/y/qv-background.lock",
       "/x/y/qv-background-app-path"},
      {"EmptyLockVariableIsUnset",
       {{"QV_DAEMON_PID_FILE", "/x/y/server.pid"}, {"QV_BACKGROUND_INSTANCE_LOCK", ""}},
       "/x/y/qv-background.lock",
       "/x/y/qv-background-app-path"},
      {"LockVariableNamesTheFileItself",
       {{"QV_DAEMON_PID_FILE", "/x/y/server.pid"}, {"QV_BACKGROUND_INSTANCE_LOCK", "/l/\xff.lock"}},
       "/l/\xff.lock",
       "/x/y/qv-background-app-path"},
      {"EmptyPidFileIsTheDefault",
       {{"QV_DAEMON_PID_FILE", ""}, {"QV_HOME", "/ignored-by-the-lookup"}},
       tier1_daemon_pid_file_path(lookup({})).parent_path() / "qv-background.lock",
       tier1_daemon_pid_file_path(lookup({})).parent_path() / "qv-background-app-path"},
  };
  for (const Case& test : cases) {
    const auto environment = lookup(test.variables);
    EXPECT_EQ(instance_lock_path(environment), test.lock) << test.name;
    EXPECT_EQ(
        beside_daemon_pid_file(tier1_daemon_pid_file_path(environment), kFullAppRecordFileName),
        test.record)
        << test.name;
  }
}

// ---------------------------------------------------------------------------
// The application record

class FullAppRecord : public ::testing::Test {
 protected:
  // Neither state nor daemon exists at first, so writing the record has to create two levels.
  fs::path pid_file() const { return dir_.path() / "state" / "daemon" / "server.pid"; }
  fs::path record() const { return dir_.path() / "state" / "daemon" / "qv-background-app-path"; }
  EnvironmentLookup environment(const std::string& app_binary) const {
    return lookup(
        {{"QV_DAEMON_PID_FILE", pid_file().string()}, {"QV_BACKGROUND_APP_BIN", app_binary}});
  }

  qv_testkit::TempDir dir_{"qv-app-record"};
};

TEST_F(FullAppRecord, HoldsTheValueByteForByteInOwnerOnlyDirectories) {
  // Must be in place before the write, since the mask applies when the directories are created.
  const NoUmask no_umask;
  ASSERT_TRUE(write_full_app_record(environment("/Applications/Quorvel.app"), host()));
  EXPECT_EQ(read(record()), "/Applications/Quorvel.app");
  EXPECT_EQ(permissions(record().parent_path()), 0700u);
  EXPECT_EQ(permissions(record().parent_path().parent_path()), 0700u);

  // This value is 6 bytes against the earlier 25, so a write that did not replace the whole
  // content would leave 19 old bytes behind it.
  ASSERT_TRUE(write_full_app_record(environment("/A.app"), host()));
  EXPECT_EQ(read(record()), "/A.app") << "the earlier, longer content is replaced";
}

TEST_F(FullAppRecord, UnsetOrEmptyWritesNothing) {
  ASSERT_TRUE(write_full_app_record(lookup({{"QV_DAEMON_PID_FILE", pid_file().string()}}), host()));
  ASSERT_TRUE(write_full_app_record(environment(""), host()));
  // Looks for the directory, not just the record: with nothing to remember, not even the
  // directories are made, and the call still succeeds.
  EXPECT_FALSE(fs::exists(record().parent_path()));
}

TEST_F(FullAppRecord, ANonUtf8ValueLeavesTheRecordAndIsReported) {
  // Leaves a good record first, so the test can tell an untouched file from one emptied by the
  // failed attempt.
  ASSERT_TRUE(write_full_app_record(environment("/Before.app"), host()));

  ::testing::internal::CaptureStderr();
  // This variant hands back no result, so the failure can be seen only on standard error, where
  // the invalid byte appears as U+FFFD.
  record_full_app_binary(environment("/Qu\xff.app"), host());
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(diagnostics,
            "qv-background could not remember the app location: app path is not valid UTF-8: "
            "/Qu\uFFFD.app\n");
  EXPECT_EQ(read(record()), "/Before.app");
}

TEST_F(FullAppRecord, ADirectoryThatCannotBeMadeIsTheFailure) {
  // The temporary stream closes at the end of the statement, so a regular file already blocks the
  // path when the directories are to be made.
  std::ofstream(dir_.path() / "state") << "a file where a directory should be";
  const auto written = write_full_app_record(environment("/A.app"), host());
  ASSERT_FALSE(written);
  // The message names the full directory that was wanted, not the level at which creation stopped.
  EXPECT_EQ(written.error().text(), "creating " + (dir_.path() / "state" / "daemon").string());
  EXPECT_EQ(written.error().chain().size(), 2u) << "the system's error is the cause";
}

// ---------------------------------------------------------------------------
// The single-instance lock

class InstanceLockTest : public ::testing::Test {
 protected:
  fs::path lock_path() const { return dir_.path() / "missing" / "qv-background.lock"; }
  qv_testkit::TempDir dir_{"qv-instance-lock"};
};

TEST_F(InstanceLockTest, OwnerOnlyFileAndDirectoriesWhateverTheUmask) {
  const NoUmask no_umask;
  const auto taken = acquire_instance_lock(lock_path(), host());
  ASSERT_TRUE(taken) << taken.error().with_causes();
  // There are two layers: the outer result tells whether the attempt itself failed, the variant
  // inside whether the lock was taken or another instance has it.
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(*taken));
  EXPECT_EQ(permissions(lock_path()), 0600u);
  EXPECT_EQ(permissions(lock_path().parent_path()), 0700u);
}

TEST_F(InstanceLockTest, ASecondHolderIsToldTheFirstRunsUntilItLetsGo) {
  // Wrapped in an optional so that the lock can be released in mid-test by reset. One star reaches
  // the result, two the variant inside it.
  std::optional first = acquire_instance_lock(lock_path(), host());
  ASSERT_TRUE(*first) << (*first).error().with_causes();
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(**first));

  // flock belongs to the open file: a second open contends like another process.
  const auto second = acquire_instance_lock(lock_path(), host());
  // A lock held elsewhere is an ordinary answer, not an error, so the attempt itself must succeed.
  ASSERT_TRUE(second) << second.error().with_causes();
  const auto* running = std::get_if<InstanceAlreadyRunning>(&*second);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->diagnostic(),
            "qv-background is already running (instance lock " + lock_path().string() + ")");

  first.reset();  // the first instance ends
  const auto third = acquire_instance_lock(lock_path(), host());
  ASSERT_TRUE(third) << third.error().with_causes();
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*third));
  // A lock is tied to the open file, not to its name. If the name were removed on release, a
  // process still holding the old file and one creating a new file could both believe they have
  // the lock.
  EXPECT_TRUE(fs::exists(lock_path())) << "the lock file stays on disk";
}

TEST_F(InstanceLockTest, AnExistingFileIsNeverTruncated) {
  // The stream below does not create directories, and without this the file to be preserved would
  // never exist.
  fs::create_directories(lock_path().parent_path());
  std::ofstream(lock_path()) << "kept";
  const auto taken = acquire_instance_lock(lock_path(), host());
  ASSERT_TRUE(taken) << taken.error().with_causes();
  EXPECT_EQ(read(lock_path()), "kept");
}

TEST_F(InstanceLockTest, FailuresNameTheirPath) {
  std::ofstream(dir_.path() / "file") << "";
  fs::create_directories(dir_.path() / "a-directory");
  struct Case {
    fs::path lock;
    std::string message;
  };
  // The two ways to fail: a regular file stands where a directory is needed, so creating the
  // parent fails and is named; or the lock path is itself a directory, so its parent is fine and
  // opening it fails.
  const Case cases[] = {
      {dir_.path() / "file" / "sub" / "qv-background.lock",
       "creating " + (dir_.path() / "file" / "sub").string()},
      {dir_.path() / "a-directory",
       "opening the instance lock " + (dir_.path() / "a-directory").string()},
  };
  for (const Case& test : cases) {
    const auto taken = acquire_instance_lock(test.lock, host());
    ASSERT_FALSE(taken) << test.lock;
    EXPECT_EQ(taken.error().text(), test.message);
    EXPECT_EQ(taken.error().chain().size(), 2u) << "the system's error is the cause";
  }
}

// ---------------------------------------------------------------------------
// Always-on listening from the configuration

class AlwaysOnChoice : public ::testing::Test {
 protected:
  config_core::paths::Paths paths() const {
    config_core::paths::Paths paths;
    paths.system = dir_.path() / "system.toml";
    paths.user = dir_.path() / "user.toml";
    return paths;
  }
  // Opening truncates the file, so each case replaces the text of the one before. An empty text
  // leaves an empty file, not a missing one.
  void write(const char* file, const char* text) const {
    std::ofstream(dir_.path() / file) << text;
  }

  qv_testkit::TempDir dir_{"qv-always-on"};
};

TEST_F(AlwaysOnChoice, ConfigurationDecidesWhenPinnedOrWhenNothingElseSpoke) {
  struct Case {
    const char* name;
    const char* system_file;
    const char* user_file;
    // No value means that neither was given, which differs from an explicit false.
    std::optional<bool> option;  // --always-on-audio or its variable
    ConfiguredAlwaysOn configured;
    bool always_on;
  };
  // The configured pair is the value found, then whether it is pinned. A pinned value wins over
  // the option: {true, true} with option false gives true. Unpinned, the option wins: {true,
  // false} with option false gives false. A pin without a value decides nothing, so the option
  // stands, and with no word from either side the answer is off.
  const Case cases[] = {
      {"NothingAnywhere", "", "", std::nullopt, {}, false},
      {"UserFileTrue",
       "",
       "[background]\nalways-on-voice = true\n",
       std::nullopt,
       {true, false},
       true},
      {"OptionOverridesTheUserFile",
       "",
       "[background]\nalways-on-voice = true\n",
       false,
       {true, false},
       false},
      {"OptionWhenTheFileIsSilent", "", "", true, {}, true},
      {"PinWinsOverTheOption",
       "enforced = [\"background\"]\n[background]\nalways-on-voice = true\n",
       "",
       false,
       {true, true},
       true},
      {"PinWithoutAValueLeavesTheOption",
       "enforced = [\"background.always-on-voice\"]\n",
       "",
       true,
       {std::nullopt, true},
       true},
      {"NotABooleanCountsAsAbsent",
       "",
       "[background]\nalways-on-voice = \"yes\"\n",
       std::nullopt,
       {},
       false},
  };
  for (const Case& test : cases) {
    write("system.toml", test.system_file);
    write("user.toml", test.user_file);
    audio::VoiceDesktopConfig voice;
    // The flag has to travel beside the value, because always_on is false both when the option
    // said so and when it said nothing.
    voice.always_on_explicit = test.option.has_value();
    voice.always_on = test.option.value_or(false);

    const ConfiguredAlwaysOn configured = read_configured_always_on(paths());
    // Reading and resolving are checked apart, so a failure shows which of the two went wrong.
    EXPECT_EQ(configured, test.configured) << test.name;
    EXPECT_EQ(resolve_always_on(voice, configured), test.always_on) << test.name;
  }
}

TEST_F(AlwaysOnChoice, ABrokenFileIsOneDiagnosticAndCountsAsUnset) {
  // The table header is never closed, so the file cannot be parsed at all.
  write("user.toml", "[background\n");
  ::testing::internal::CaptureStderr();
  const ConfiguredAlwaysOn configured = read_configured_always_on(paths());
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(configured, ConfiguredAlwaysOn{});
  EXPECT_TRUE(diagnostics.starts_with("qv-background could not read background.always-on-voice: "))
      << diagnostics;
  // The parser's own wording is left open; only the fixed beginning, the file's name and the
  // single line break are required.
  EXPECT_NE(diagnostics.find("user.toml"), std::string::npos) << diagnostics;
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;

  audio::VoiceDesktopConfig voice;
  // An explicit option must still take effect although the configuration could not be read.
  voice.always_on_explicit = true;
  voice.always_on = true;
  EXPECT_TRUE(resolve_always_on(voice, configured));
}

// ---------------------------------------------------------------------------
// Help, the login-item commands and the exit report

TEST(HelpMode, TheTextGoesToStandardOutputAlone) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto printed = print_usage(stdout);
  // Both captures end before the first assertion, so a failure message is printed and not
  // swallowed by them.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(printed);
  EXPECT_EQ(out, help_text());
  EXPECT_EQ(err, "");
}

TEST(HelpMode, AFullOutputIsTheFlushFailure) {
  // This device accepts being opened but refuses data with "no space left". Output is buffered, so
  // the error can surface as late as the flush, and ignoring that result would pass for success.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr)
    GTEST_SKIP() << "/dev/full is missing";
  const auto printed = print_usage(full);
  // Closed before the assertions, as a failed one would return and leave the stream open.
  std::fclose(full);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().with_causes(),
            "failed to flush qv-background usage to stdout: No space left on device (os error 28)");
}

class LoginItemModes : public ::testing::Test {
 protected:
  LoginItemModes() {
    host_.environment = lookup({{"QV_DAEMON_PID_FILE", (dir_.path() / "server.pid").string()},
                                {"QV_BACKGROUND_APP_BIN", "/Applications/Quorvel.app"}});
    // Fails on purpose, so both modes end with this known error and do not go on to change the
    // login items of the machine running the test.
    host_.autostart.resolve_paths =
        []() -> std::expected<autostart::AutostartPaths, autostart::Failure> {
      return std::unexpected(
          autostart::Failure::caused_by("could not resolve the home directory", "HOME is not set"));
    };
  }
  fs::path record() const { return dir_.path() / "qv-background-app-path"; }

  qv_testkit::TempDir dir_{"qv-login-modes"};
  CommandModeHost host_;
};

TEST_F(LoginItemModes, InstallRecordsTheAppBeforeInstallingAndUninstallNever) {
  // Has to come before the install, which writes the record and would make the absence check
  // meaningless.
  const auto uninstalled = run_uninstall_mode(host_);
  EXPECT_FALSE(fs::exists(record())) << "uninstall never writes the record";

  const auto installed = run_install_mode(Tier1Mode::Install{}, host_);
  // The install fails at resolving its paths, yet the record is there, which shows that it is
  // written before that step.
  EXPECT_EQ(read(record()), "/Applications/Quorvel.app");

  for (const auto& outcome : {installed, uninstalled}) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(
        outcome.error().chain(),
        (std::vector<std::string>{"could not resolve the home directory", "HOME is not set"}));
  }
}

TEST(ExitReport, SuccessIsSilentAndAnErrorIsReportedWithItsCauses) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(report_exit_status({}), 0);
  // Fetching the text also ends the capture, which must happen before the next one for the same
  // stream can start.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const auto failure =
      qv_base::ErrorChain::caused_by("invalid coding hotkey 'Cmd+'", "missing key");
  ::testing::internal::CaptureStderr();
  // An error gives status 1. The outermost message follows "Error: ", and after a blank line its
  // cause stands under its own heading, indented by four spaces.
  EXPECT_EQ(report_exit_status(std::unexpected(failure)), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: invalid coding hotkey 'Cmd+'\n\nCaused by:\n    missing key\n");
}

}  // namespace
}  // namespace qv_background
