// The layer under every screen step: escaping for screen's command parser,
// the time-out setting, the socket directory the child sees, and how a run
// that fails becomes a MuxError.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_mux/screen_command.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_mux::screen::escape_screen_command_arg;
using qv_mux::screen::screen_checked_output;
using qv_mux::screen::screen_command;
using qv_mux::screen::screen_command_timeout;
using qv_mux::screen::screen_output;
using qv_mux_core::MuxError;
using qv_testkit::ScopedEnv;

// Each special character gets its own backslash, so two backslashes become four. Quotes, the UTF-8
// bytes, the newline and the tab come back unchanged.
TEST(EscapeScreenCommandArg, PutsABackslashBeforeBackslashDollarAndCaretOnly) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {R"(a$b^c\d)", R"(a\$b\^c\\d)"},
      {"$HOME", R"(\$HOME)"},
      {R"(\\)", R"(\\\\)"},
      {"it's \"quoted\" caf\xC3\xA9\n\t", "it's \"quoted\" caf\xC3\xA9\n\t"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape_screen_command_arg(c.text), c.escaped) << c.text;
}

// A value counts only when it is all digits after at most one plus and is above zero. The last row
// is 2^64, one more than a uint64_t can hold, and it gives the default of 10 like any other bad
// value.
TEST(ScreenCommandTimeout, TakesWholeSecondsWithAnOptionalPlusAndFallsBackToTen) {
  const struct {
    const char* value;
    std::uint64_t secs;
  } cases[] = {
      {nullptr, 10},
      {"+5", 5},
      {"7", 7},
      {"0", 10},
      {"-5", 10},
      {" 5", 10},
      {"5s", 10},
      {"", 10},
      {"++5", 10},
      {"\xff", 10},
      {"18446744073709551616", 10},
  };
  for (const auto& c : cases) {
    const ScopedEnv timeout("QV_SCREEN_COMMAND_TIMEOUT_SECS", c.value);
    EXPECT_EQ(screen_command_timeout(), c.secs) << (c.value == nullptr ? "(unset)" : c.value);
  }
}

class ScreenCommand : public qv_mux_testing::FakeToolTest {};

// SCREEN_TEST_DIR wins whenever it is set, even to an empty string: in the third row the child
// gets an empty SCREENDIR, not the user's directory. Only when it is unset does SCREENDIR pass
// through.
TEST_F(ScreenCommand, TheChildSeesScreenDirFromTheTestDirectoryFirst) {
  const struct {
    const char* test_dir;
    const char* screen_dir;
    const char* seen;  // nullptr: unset
  } cases[] = {
      {"/tmp/test-sockets", "/tmp/user-sockets", "/tmp/test-sockets"},
      {nullptr, "/tmp/user-sockets", "/tmp/user-sockets"},
      {"", "/tmp/user-sockets", ""},
      {nullptr, nullptr, nullptr},
  };
  fake_tool("screen");
  for (const auto& c : cases) {
    const ScopedEnv test_dir("SCREEN_TEST_DIR", c.test_dir);
    const ScopedEnv screen_dir("SCREENDIR", c.screen_dir);
    const std::vector<std::string> args{"-ls"};
    ASSERT_TRUE(screen_output(screen_command(args), "list"));
    // One fake serves all rows and keeps its record, so the last call is the one this row made.
    const auto calls = fake_tool("screen").calls();
    const std::string* seen = calls.back().env_value("SCREENDIR");
    // A null pointer means the child has no SCREENDIR at all, which is a different result from the
    // empty string of the third row.
    if (c.seen == nullptr) {
      EXPECT_EQ(seen, nullptr);
    } else {
      ASSERT_NE(seen, nullptr) << c.seen;
      EXPECT_EQ(*seen, c.seen);
    }
  }
}

TEST_F(ScreenCommand, ANonZeroExitIsOutputUncheckedAndAnErrorChecked) {
  fake_tool("screen").otherwise(
      {.out = "  \n", .err = "No screen session found.\n", .exit_status = 1});
  const std::vector<std::string> args{"-S", "x", "-X", "split"};

  // The unchecked form treats exit status 1 as an ordinary result and leaves stderr as written,
  // with its newline, for the caller to judge.
  const auto unchecked = screen_output(screen_command(args), "split region");
  ASSERT_TRUE(unchecked);
  EXPECT_NE(unchecked->status, 0);
  EXPECT_EQ(unchecked->standard_error, "No screen session found.\n");

  // The checked form turns the same run into an error and trims both streams: the blank stdout "
  // \n" shrinks to nothing, hence "stdout: ; ".
  EXPECT_EQ(screen_checked_output(screen_command(args), "split region"),
            std::unexpected(MuxError::command_failed(
                "screen split region failed with status exit status: 1; stdout: ; "
                "stderr: No screen session found.")));
}

TEST_F(ScreenCommand, AMissingProgramIsNotAvailable) {
  // PATH now holds only the fakes directory, and this test put no screen there.
  const ScopedEnv path("PATH", fake_bin().dir().string());
  EXPECT_EQ(screen_output(screen_command({}), "--version"),
            std::unexpected(MuxError::not_available("screen")));
}

TEST_F(ScreenCommand, AProgramThatCannotBeStartedIsOtherNamingTheStep) {
  const qv_testkit::TempDir dir;
  std::ofstream(dir.path() / "screen") << "#!/bin/sh\n";
  // Readable but not executable: the program is found, yet starting it fails, which must not be
  // reported as a missing screen.
  std::filesystem::permissions(dir.path() / "screen", std::filesystem::perms::owner_read);
  const ScopedEnv path("PATH", dir.path().string());

  const auto output = screen_output(screen_command({}), "--version");
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind(), MuxError::Kind::Other);
  // Only the prefix is fixed, since the rest is the reason the start failed.
  EXPECT_TRUE(output.error().text().starts_with("failed to run screen --version: "))
      << output.error().text();
}

TEST_F(ScreenCommand, ATimeOutCarriesWhatTheChildWroteTrimmed) {
  // Both streams are written before the wait, so there is partial output to report. With exec,
  // sleep takes over the shell's process, so no separate child is left holding the output open
  // once that process is stopped.
  fake_tool("screen").run("printf ' partial\\n'; printf 'oops\\n' >&2; exec sleep 30");
  // The limit keeps the test short and is the "1s" in the expected message.
  const ScopedEnv timeout("QV_SCREEN_COMMAND_TIMEOUT_SECS", "1");

  EXPECT_EQ(screen_output(screen_command({}), "query windows"),
            std::unexpected(MuxError::command_failed(
                "screen query windows timed out after 1s; stdout: partial; stderr: oops")));
  EXPECT_TRUE(logged("screen command timed out"));
}

}  // namespace
