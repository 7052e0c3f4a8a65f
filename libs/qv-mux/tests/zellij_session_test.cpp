// The zellij backend's session control against the fake "zellij": the
// settings every command reads, how a run becomes a result, the session
// listing, readiness and the background start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv_proc_contain/command.hpp"
#include "zellij_fixture.hpp"

namespace qv_mux_zellij_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_mux::zellij::ensure_session;
using qv_mux::zellij::list_windows_with_timeout;
using qv_mux::zellij::resolve_zellij_socket_dir;
using qv_mux::zellij::session_action;
using qv_mux::zellij::session_exists;
using qv_mux::zellij::wait_for_session_ready;
using qv_mux::zellij::zellij_command_timeout;
using qv_mux::zellij::zellij_output_with_timeout;
using qv_mux_core::MuxError;
using qv_testkit::ScopedEnv;
using Args = std::vector<std::string>;

TEST_F(ZellijTest, CommandTimeoutTakesWholePositiveSecondsOnly) {
  // Anything but a whole number above zero falls back to 30, including an empty value and a
  // leading blank; a plus sign is accepted. The last value is one more than 64 bits can hold and
  // must not wrap around to 0.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {nullptr, 30}, {"0", 30},  {"abc", 30},
      {"-5", 30},    {" 5", 30}, {"", 30},
      {"+5", 5},     {"7", 7},   {"18446744073709551616", 30},
  };
  for (const auto& [value, expected] : cases) {
    // A null value removes the variable, which covers the unset case whatever the surrounding
    // environment holds.
    const ScopedEnv setting("QV_ZELLIJ_COMMAND_TIMEOUT_SECS", value);
    EXPECT_EQ(zellij_command_timeout(), expected) << (value ? value : "unset");
  }
}

// ---------------------------------------------------------------------------
// Socket directory

TEST_F(ZellijTest, TheTestSocketDirectoryWinsOverNextestAndReachesEveryChild) {
  // Both settings are present at once, which is the only way to see which of them has priority.
  const ScopedEnv nextest("NEXTEST", "1");
  ASSERT_TRUE(list_windows_with_timeout(std::nullopt, 5));
  EXPECT_EQ(resolve_zellij_socket_dir().value(), std::optional(fs::path(kSocketDir)));
  // The isolated directory must not even be created when it loses, or each test process would
  // leave one behind.
  EXPECT_FALSE(fs::exists("/tmp/zt-nx-" + std::to_string(::getpid())));
  const auto call = zellij().calls().at(0);
  // A missing variable is a null pointer, so the test stops here before reading through it.
  ASSERT_NE(call.env_value("ZELLIJ_SOCKET_DIR"), nullptr);
  EXPECT_EQ(*call.env_value("ZELLIJ_SOCKET_DIR"), kSocketDir);
}

TEST_F(ZellijTest, WithoutTestSettingsTheChildKeepsTheUsersSocketDirectory) {
  const ScopedEnv test_dir("ZELLIJ_TEST_SOCKET_DIR", nullptr);
  const ScopedEnv inherited("ZELLIJ_SOCKET_DIR", "/run/user/zellij");
  // An empty result means that no directory is imposed. The child then simply inherits the
  // variable, as the last check shows.
  EXPECT_EQ(resolve_zellij_socket_dir().value(), std::optional<fs::path>());
  ASSERT_TRUE(list_windows_with_timeout(std::nullopt, 5));
  EXPECT_EQ(*zellij().calls().at(0).env_value("ZELLIJ_SOCKET_DIR"), "/run/user/zellij");
}

// The isolated directory of this process under NEXTEST, removed around each
// case.
class ZellijIsolatedDir : public ZellijTest {
 protected:
  // The directory is cleared beforehand as well, because process ids are reused and an earlier run
  // may have left one with this name. All members are initialised before this body runs, so dir_
  // is ready although it is declared further down.
  ZellijIsolatedDir() { remove(); }
  ~ZellijIsolatedDir() override { remove(); }

  void remove() {
    // Taking the error as a value keeps remove() from throwing, which matters in the destructor. A
    // missing path is no error, and a symbolic link is removed without touching its target.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The path is spelled out here instead of being asked from the backend, so a changed naming
  // scheme makes the tests fail.
  const fs::path dir_ = "/tmp/zt-nx-" + std::to_string(::getpid());
  // The test socket directory would win over NEXTEST, so it has to be unset for the isolated path
  // to be taken at all.
  const ScopedEnv test_dir_{"ZELLIJ_TEST_SOCKET_DIR", nullptr};
  const ScopedEnv nextest_{"NEXTEST", "1"};
};

mode_t mode_of(const fs::path& path) {
  // lstat does not follow links, so the mode belongs to the entry itself. The mask drops the file
  // type and keeps the permission bits, which makes the result comparable with 0700.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(ZellijIsolatedDir, IsCreatedForThisUserAloneAndHandedToZellij) {
  ASSERT_TRUE(list_windows_with_timeout(std::nullopt, 5));
  // Whoever can reach the sockets can drive the sessions, so group and others get no access.
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(*zellij().calls().at(0).env_value("ZELLIJ_SOCKET_DIR"), dir_.string());
  EXPECT_TRUE(logged(
      "zellij socket requested under NEXTEST without ZELLIJ_TEST_SOCKET_DIR; using an isolated "
      "socket directory so that the user's own sessions are never touched"));
}

TEST_F(ZellijIsolatedDir, AnOwnDirectoryLeftOpenIsClosedToOthers) {
  fs::create_directory(dir_);
  // Permissions are set explicitly because the mode of a new directory depends on the umask. A
  // directory of one's own is tightened and reused, not refused.
  fs::permissions(dir_, fs::perms::all);
  ASSERT_TRUE(resolve_zellij_socket_dir());
  EXPECT_EQ(mode_of(dir_), 0700u);
}

struct PlantedCase {
  std::string name;
  // Creates the unwanted entry at the path it is given, which must be free at that moment.
  std::function<void(const fs::path&)> plant;
  // The closing words of the expected error, after the directory's path.
  std::string why;
};

TEST_F(ZellijIsolatedDir, APlantedEntryIsRefusedBeforeZellijRuns) {
  const qv_testkit::TempDir elsewhere("qv-zellij-elsewhere");
  std::vector<PlantedCase> cases{
      {"link", [&](const fs::path& dir) { fs::create_directory_symlink(elsewhere.path(), dir); },
       "it is a symbolic link"},
      {"file", [](const fs::path& dir) { std::ofstream(dir) << "x"; }, "it is not a directory"},
  };
  // Giving a directory to another user takes root, so this case joins the list only then.
  if (::geteuid() == 0) {
    cases.push_back({"another user's",
                     [](const fs::path& dir) {
                       fs::create_directory(dir);
                       ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
                     },
                     "it belongs to another user"});
  }
  for (const PlantedCase& c : cases) {
    // Each case needs the path free, since planting over the previous entry would fail.
    remove();
    c.plant(dir_);
    EXPECT_EQ(
        list_windows_with_timeout(std::nullopt, 5),
        std::unexpected(MuxError::configuration_error(
            "cannot use the isolated zellij socket directory " + dir_.string() + ": " + c.why)))
        << c.name;
  }
  // Checked once for all cases: a refusal has to come before any client could use the directory.
  EXPECT_TRUE(zellij().calls().empty());
}

// ---------------------------------------------------------------------------
// How a run becomes a result

TEST_F(ZellijTest, AMissingProgramIsNotAvailable) {
  const ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(list_windows_with_timeout(std::nullopt, 5),
            std::unexpected(MuxError::not_available("zellij")));
  // The existence check has no way to return an error, so a failed listing counts as absent and
  // leaves a log line.
  EXPECT_FALSE(session_exists("dev"));
  EXPECT_TRUE(logged("Failed to check zellij sessions"));
}

TEST_F(ZellijTest, ATimeOutCarriesWhatTheCommandWroteTrimmed) {
  qv_proc_contain::Command command("sh");
  // The shell writes to both streams and then becomes the sleeping process through exec, so no
  // separate child outlives the timeout. Both texts must survive it, trimmed: ' partial ' is
  // reported as "partial".
  command.arg("-c").arg("echo ' partial '; echo err >&2; exec sleep 30");
  EXPECT_EQ(zellij_output_with_timeout(std::move(command), "list-sessions --short", 1),
            std::unexpected(MuxError::command_failed(
                "zellij list-sessions --short timed out after 1s; stdout: partial; stderr: err")));
}

TEST_F(ZellijTest, AnyOtherRunnerFailureIsOther) {
  const qv_testkit::TempDir dir("qv-zellij-noexec");
  const fs::path not_executable = dir.path() / "zellij";
  // The file exists but has no execute permission. That differs from a program that is not found,
  // so the error must not be NotAvailable.
  std::ofstream(not_executable) << "#!/bin/sh\n";
  const auto output =
      zellij_output_with_timeout(qv_proc_contain::Command(not_executable), "--version", 5);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind(), MuxError::Kind::Other);
  // Only the beginning is compared, because the rest of the message depends on the system.
  EXPECT_TRUE(output.error().text().starts_with("failed to run zellij --version: failed to spawn"))
      << output.error().text();
}

TEST_F(ZellijTest, ASessionActionThatFailsMeansZellijCannotAct) {
  add_session("dev");
  // The session itself is listed, so the failure can only come from the action.
  zellij().on("--session dev action focus-pane-id terminal_9",
              {.err = "no pane\n", .exit_status = 1});
  EXPECT_EQ(session_action("dev", {"focus-pane-id", "terminal_9"}),
            std::unexpected(MuxError::not_available("zellij")));
  EXPECT_TRUE(logged("zellij action failed; treating it as not available"));

  // A successful action returns its output untouched, including the blanks and the line break that
  // other callers trim.
  zellij().on("--session dev action dump-layout", {.out = "  layout {}\n"});
  EXPECT_EQ(session_action("dev", {"dump-layout"}), "  layout {}\n");
  EXPECT_EQ(zellij_calls().back(), (Args{"--session", "dev", "action", "dump-layout"}));
}

// ---------------------------------------------------------------------------
// Session listing and existence

struct ListingCase {
  std::string name;
  qv_testkit::Reply reply;
  std::optional<std::string> filter;
  // Holds either the sessions or the whole error, so one comparison covers both outcomes.
  qv_mux_core::MuxResult<std::vector<std::string>> expected;
};

TEST_F(ZellijTest, SessionListing) {
  // A non-zero exit with one of the no-session messages is an empty listing, whichever stream
  // carries it. Any other failure is an error that quotes both streams unchanged. Carriage returns
  // are trimmed like blanks, so " b \r\n" gives "b".
  const ListingCase cases[] = {
      {"lines trimmed, blanks skipped, order kept",
       {.out = " b \r\n\na\n"},
       std::nullopt,
       std::vector<std::string>{"b", "a"}},
      {"filter keeps substrings",
       {.out = "dev2\nprod\ndev\n"},
       "dev",
       std::vector<std::string>{"dev2", "dev"}},
      {"no sessions on stderr",
       {.err = "No active zellij sessions found.\n", .exit_status = 1},
       std::nullopt,
       std::vector<std::string>{}},
      {"older wording",
       {.err = "No active sessions found", .exit_status = 2},
       std::nullopt,
       std::vector<std::string>{}},
      {"wording on stdout",
       {.out = "No sessions found\n", .exit_status = 1},
       std::nullopt,
       std::vector<std::string>{}},
      {"other failure",
       {.out = "o\n", .err = "boom\n", .exit_status = 1},
       std::nullopt,
       std::unexpected(
           MuxError::command_failed("zellij list-sessions failed (stdout: o\n, stderr: boom\n)"))},
  };
  for (const ListingCase& c : cases) {
    zellij().then(c.reply);
    EXPECT_EQ(list_windows_with_timeout(c.filter, 5), c.expected) << c.name;
  }
  EXPECT_EQ(zellij_calls().front(), (Args{"list-sessions", "--short"}));
}

TEST_F(ZellijTest, OnlyASessionOfExactlyThatNameExists) {
  // "dev2" contains "dev", so an existence check built on the substring filter would wrongly
  // succeed here.
  add_session("dev2");
  EXPECT_FALSE(session_exists("dev"));
  add_session("dev");
  EXPECT_TRUE(session_exists("dev"));
}

// ---------------------------------------------------------------------------
// Readiness

TEST_F(ZellijTest, ASessionIsReadyOnlyWhenTwoListingsInARowShowIt) {
  // The first sighting is undone by the empty listing, and the count starts again. Only the third
  // and fourth replies form a pair, so four listings with three pauses are needed.
  for (const char* listing : {"dev\n", "", "dev\n", "dev\n"})
    zellij().then({.out = listing});
  const auto start = clock_.now();
  EXPECT_EQ(wait_for_session_ready("dev", clock_), (qv_mux_core::MuxResult<void>{}));
  EXPECT_EQ(zellij().calls().size(), 4u);
  EXPECT_EQ(clock_.now() - start, 3 * 150ms);
}

TEST_F(ZellijTest, ReadinessEndsAtItsDeadlineWithTheLastReason) {
  LeapingClock clock(10s);
  // The listed name contains the wanted one without being equal to it, so it must not count as a
  // sighting.
  zellij().on("list-sessions*", {.out = "dev-old\n"});
  EXPECT_EQ(wait_for_session_ready("dev", clock),
            std::unexpected(MuxError::command_failed(
                "zellij session 'dev' was not ready before action timeout: session not listed in "
                "[\"dev-old\"]")));
  EXPECT_EQ(clock.elapsed(), 30s);
  // The code asks for 150ms each time, while the clock moves 10s per pause; three pauses thus
  // reach the 30s limit.
  EXPECT_EQ(clock.pauses(), std::vector<std::chrono::nanoseconds>(3, 150ms));
}

TEST_F(ZellijTest, AFailingListingIsTheReasonAndBreaksTheSighting) {
  LeapingClock clock(10s);
  // One sighting is followed by failures only, so the required pair never forms. The message gives
  // the listing's error as the last reason, not the earlier success.
  zellij().then({.out = "dev\n"});
  zellij().on("list-sessions*", {.err = "boom", .exit_status = 1});
  EXPECT_EQ(wait_for_session_ready("dev", clock),
            std::unexpected(MuxError::command_failed(
                "zellij session 'dev' was not ready before action timeout: command failed: zellij "
                "list-sessions failed (stdout: , stderr: boom)")));
}

// ---------------------------------------------------------------------------
// Ensuring a session

TEST_F(ZellijTest, AListedSessionIsOnlyAwaited) {
  add_session("dev");
  EXPECT_EQ(ensure_session("dev", clock_), (qv_mux_core::MuxResult<void>{}));
  // The first listing finds the session and the next two are the sightings in a row that readiness
  // asks for. No attach appears among them.
  EXPECT_EQ(zellij_calls(), std::vector<Args>(3, Args{"list-sessions", "--short"}));
}

TEST_F(ZellijTest, TheSessionThisProcessRunsInIsTrustedWithoutStartingIt) {
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
  // The listing does not show "dev", yet the environment says this process runs in it. That is
  // accepted after one listing, without a start and without a readiness wait.
  EXPECT_EQ(ensure_session("dev", clock_), (qv_mux_core::MuxResult<void>{}));
  EXPECT_EQ(zellij_calls(), (std::vector<Args>{{"list-sessions", "--short"}}));
  EXPECT_TRUE(logged("ZELLIJ_SESSION_NAME matches target session; assuming it exists"));
}

TEST_F(ZellijTest, AMissingSessionIsStartedInTheBackgroundAndAwaited) {
  // Another session keeps the listing from being empty, so "dev" is missing from a listing that
  // otherwise succeeds.
  add_session("other");
  EXPECT_EQ(ensure_session("dev", clock_), (qv_mux_core::MuxResult<void>{}));
  const auto calls = zellij_calls();
  // One listing to look, one start and two listings for readiness.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.at(1), (Args{"attach", "--create-background", "dev"}));
  EXPECT_TRUE(session_exists("dev"));
}

TEST_F(ZellijTest, AFailingBackgroundStartIsReportedWithZellijsWords) {
  // The fake writes this text to its error stream with a line break, which the reported error
  // keeps.
  knob("attach_fails", "cannot create");
  EXPECT_EQ(ensure_session("dev", clock_),
            std::unexpected(MuxError::command_failed(
                "zellij attach --create-background 'dev' failed: cannot create\n")));
  EXPECT_TRUE(logged("zellij attach --create-background returned non-zero"));
}

}  // namespace
}  // namespace qv_mux_zellij_tests
