// start_session of the zellij backend: typing into the current session from
// inside zellij, and attaching this process's terminal from outside.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux_testing/stdin_from_null.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "zellij_fixture.hpp"

namespace qv_mux_zellij_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_testkit::ScopedEnv;
using Args = std::vector<std::string>;

class ZellijSessionStart : public ZellijTest {
 protected:
  // The attaching client gets this process's standard input: a terminal
  // when a person runs the tests, which the fake would otherwise wait on.
  const qv_mux_testing::StdinFromNull no_terminal_;
  // A fresh directory per test, used to tell where the attaching client was started.
  const qv_testkit::TempDir cwd_{"qv-zellij-start"};
};

TEST_F(ZellijSessionStart, InsideZellijTheCommandIsOnlyTypedAndFailureIsNoError) {
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
  // With no command there is nothing to type, and this terminal already shows a session, so the
  // requested name "anything" is not acted on.
  EXPECT_EQ(backend().start_session("anything", std::nullopt, {}), MuxResult<void>{});
  EXPECT_TRUE(zellij().calls().empty());

  // A failed typing is only logged. Returning an error would make the caller treat the session it
  // is running in as not started.
  zellij().on("action write-chars *", {.err = "lost", .exit_status = 1});
  EXPECT_EQ(backend().start_session("anything", "make test", {}), MuxResult<void>{});
  // The line break is part of the typed text, so one call both writes and enters the command. As
  // with new-tab, no session is named from inside.
  EXPECT_EQ(zellij_calls(), (std::vector<Args>{{"action", "write-chars", "make test\n"}}));
  EXPECT_TRUE(logged("write-chars returned non-zero, command may not have been sent"));
}

TEST_F(ZellijSessionStart, AnExistingSessionIsAttachedInTheGivenDirectoryWithoutTyping) {
  add_session("dev");
  // The command is dropped for an existing session; typing it could disturb whatever is running
  // there.
  EXPECT_EQ(backend().start_session("dev", "make test", {.cwd = &cwd_.path()}), MuxResult<void>{});
  const auto calls = zellij().calls();
  // One listing settles that the session exists. The exact count rules out a readiness wait or a
  // typed command.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls.at(0).args(), (Args{"list-sessions", "--short"}));
  EXPECT_EQ(calls.at(1).args(), (Args{"attach", "dev"}));
  // The client reports its directory with links resolved, so the expected path has to be resolved
  // as well.
  EXPECT_EQ(calls.at(1).cwd, fs::canonical(cwd_.path()));
  EXPECT_EQ(*calls.at(1).env_value("ZELLIJ_SOCKET_DIR"), kSocketDir);
  EXPECT_TRUE(logged("Detached from Zellij session"));
}

TEST_F(ZellijSessionStart, WithoutACommandAMissingSessionIsCreatedByTheAttach) {
  EXPECT_EQ(backend().start_session("dev", std::nullopt, {}), MuxResult<void>{});
  // Nothing must be typed beforehand, so a single attach can both create the session and show it.
  // No background start is needed.
  EXPECT_EQ(zellij_calls().back(), (Args{"attach", "dev", "--create"}));

  // An attached client writes to the terminal itself, so the error names the command and the
  // session but has no zellij text to quote.
  zellij().on("attach dev2 --create", {.exit_status = 1});
  EXPECT_EQ(backend().start_session("dev2", std::nullopt, {}),
            std::unexpected(MuxError::command_failed("zellij attach --create 'dev2' failed")));
}

TEST_F(ZellijSessionStart, WithACommandAMissingSessionIsStartedTypedIntoThenAttached) {
  EXPECT_EQ(backend().start_session("dev", "make test", {.cwd = &cwd_.path()}), MuxResult<void>{});
  const auto calls = zellij_calls();
  // The subtraction below is unsigned and would wrap around for a shorter list, so the length is
  // asserted first.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_NE(std::ranges::find(calls, Args{"attach", "--create-background", "dev"}), calls.end());
  // Attaching blocks until the user detaches, so the command must already be typed by then. The
  // attach is therefore the very last call.
  EXPECT_EQ(calls.at(calls.size() - 2),
            (Args{"--session", "dev", "action", "write-chars", "make test\n"}));
  EXPECT_EQ(calls.back(), (Args{"attach", "dev"}));

  // The first half left "dev" running, so this start attaches directly, and its failure is worded
  // without --create.
  zellij().on("attach dev", {.exit_status = 2});
  add_session("other");
  EXPECT_EQ(backend().start_session("dev", "ls", {}),
            std::unexpected(MuxError::command_failed("zellij attach 'dev' failed")));
}

TEST_F(ZellijSessionStart, AFailingBackgroundStartTypesNothing) {
  knob("attach_fails", "no");
  EXPECT_EQ(backend().start_session("dev", "make test", {}),
            std::unexpected(
                MuxError::command_failed("zellij attach --create-background 'dev' failed: no\n")));
  EXPECT_TRUE(calls_with("write-chars").empty());
  // The failed start is the last run: there is no wait for readiness and no attempt to attach.
  EXPECT_EQ(zellij_calls().back(), (Args{"attach", "--create-background", "dev"}));
}

TEST_F(ZellijSessionStart, AMissingProgram) {
  const ScopedEnv path("PATH", "/nonexistent");
  // Without a command the attach is what fails to start, and it is reported as an Io error.
  const auto attached = backend().start_session("dev", std::nullopt, {});
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().kind(), MuxError::Kind::Io);
  // With a command an ordinary zellij run comes first, and a missing program is NotAvailable
  // there.
  EXPECT_EQ(backend().start_session("dev", "ls", {}),
            std::unexpected(MuxError::not_available("zellij")));
  // From inside, the same missing program is no error at all and only reaches the log.
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
  EXPECT_EQ(backend().start_session("dev", "ls", {}), MuxResult<void>{});
  EXPECT_TRUE(logged("Failed to send command to current session"));
}

}  // namespace
}  // namespace qv_mux_zellij_tests
