// The zellij backend's Multiplexer operations against the stateful fake
// "zellij": the command lines and client environments they produce, which
// session they address, and what they answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zellij_fixture.hpp"

namespace qv_mux_zellij_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_mux::zellij::ZellijMultiplexer;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneLocation;
using qv_mux_core::SplitDirection;
using qv_testkit::ScopedEnv;
using Args = std::vector<std::string>;

// The values are distinctive so that a search of the captured logs for "s3cret" can only hit a
// real leak.
const std::vector<EnvVar> kSecretEnv{{"QV_TOKEN", "s3cret"}, {"QV_MODE", "fast"}};

class ZellijOperations : public ZellijTest {
 protected:
  // Whether any event or span field captured so far shows `text`.
  [[nodiscard]] bool logs_show(std::string_view text) const {
    // A text counts as shown in the message, in the event's own fields or in the fields of a span
    // around it. Leaving out the spans would miss a secret recorded once on an enclosing
    // operation.
    for (const auto& event : logs().events()) {
      if (event.message.contains(text))
        return true;
      for (const auto& field : event.fields) {
        if (field.value.to_string().contains(text))
          return true;
      }
      for (const auto& span : event.spans) {
        for (const auto& field : span.fields) {
          if (field.value.to_string().contains(text))
            return true;
        }
      }
    }
    return false;
  }

  // Whether every call so far was handed the test socket directory.
  [[nodiscard]] bool every_call_has_the_socket_dir() {
    // all_of is true for an empty list, so this check means something only after the test has run
    // a command. The null test must precede the comparison because a variable that was not handed
    // over comes back as a null pointer.
    const auto calls = zellij().calls();
    return std::ranges::all_of(calls, [](const qv_testkit::Call& call) {
      const std::string* dir = call.env_value("ZELLIJ_SOCKET_DIR");
      return dir != nullptr && *dir == kSocketDir;
    });
  }
};

// ---------------------------------------------------------------------------
// Construction, availability and version

TEST_F(ZellijOperations, ConstructionRunsTheVersionCommand) {
  const auto mux = ZellijMultiplexer::create(clock_);
  ASSERT_TRUE(mux) << mux.error().to_string();
  EXPECT_EQ(mux->id(), "zellij");
  EXPECT_TRUE(mux->is_available());
  EXPECT_EQ(mux->version(), "0.41.2");
  // The three runs belong to create, is_available and version, in that order. The version is asked
  // for anew each time and not remembered.
  EXPECT_EQ(zellij_calls(), std::vector<Args>(3, Args{"--version"}));

  // Because nothing is remembered, the backend built above changes its answers as soon as the
  // program starts to fail.
  zellij().on("--version", {.err = "broken", .exit_status = 1});
  EXPECT_EQ(ZellijMultiplexer::create(clock_).error(), MuxError::not_available("zellij"));
  EXPECT_FALSE(mux->is_available());
  EXPECT_EQ(mux->version(), std::nullopt);
  EXPECT_TRUE(logged("Zellij is not available"));
}

TEST_F(ZellijOperations, AMissingProgramLeavesNoBackend) {
  // Here the program cannot be started at all, whereas the test above had it exit with an error.
  // Callers get the same result, and only the log tells the two apart.
  const ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(ZellijMultiplexer::create(clock_).error(), MuxError::not_available("zellij"));
  EXPECT_FALSE(backend().is_available());
  EXPECT_TRUE(logged("Failed to run zellij --version"));
}

TEST_F(ZellijOperations, VersionDropsEveryLeadingProgramName) {
  // Surrounding blanks go first, then each leading "zellij" that has something after it. "zellij
  // zellij 0.41\n" loses both words, while " zellij\n" keeps its only word and does not become an
  // empty version.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"zellij zellij 0.41\n", "0.41"}, {" zellij\n", "zellij"}, {"0.40.1", "0.40.1"}};
  for (const auto& [printed, expected] : cases) {
    // A reply given through then() answers the next call, so each round of the loop reads its own
    // text.
    zellij().then({.out = printed});
    EXPECT_EQ(backend().version(), expected) << printed;
  }
}

// ---------------------------------------------------------------------------
// open_window

TEST_F(ZellijOperations, InsideZellijATabOpensInTheCurrentSession) {
  add_session("dev");
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
  // Inside zellij the title names the tab only. The window that comes back is the session "dev",
  // because sessions play the part of windows in this backend.
  EXPECT_EQ(backend().open_window({.title = "agent"}), "dev");
  const auto opened = calls_with("new-tab");
  ASSERT_EQ(opened.size(), 1u);
  // The command carries no --session: the client runs inside the session it is meant for.
  EXPECT_EQ(opened.at(0).args(), (Args{"action", "new-tab", "--name", "agent"}));
  EXPECT_TRUE(calls_with("list-sessions").empty()) << "inside, the session is not looked up";
  EXPECT_TRUE(calls_with("attach").empty());
}

TEST_F(ZellijOperations, OutsideAListedSessionGetsANewTabWithItsWindowOptions) {
  add_session("qv-session");
  const fs::path cwd = "/work/a b";
  // No title is given, so the session falls back to "qv-session" and the tab gets no --name.
  EXPECT_EQ(backend().open_window({.cwd = &cwd, .init_command = "make test", .env = kSecretEnv}),
            "qv-session");
  const auto opened = calls_with("new-tab");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.at(0).args(), (Args{"--session", "qv-session", "action", "new-tab", "--cwd",
                                       "/work/a b", "--", "sh", "-c", "make test"}));
  // The variables travel in the environment of the client process and not as arguments, so they do
  // not appear on the command line compared above.
  EXPECT_EQ(*opened.at(0).env_value("QV_TOKEN"), "s3cret");
  EXPECT_EQ(*opened.at(0).env_value("QV_MODE"), "fast");
  // The single new-tab call is told apart by its arguments. The other runs, such as the session
  // listing, must not receive the caller's variables.
  for (const auto& call : zellij().calls()) {
    if (call.args() != opened.at(0).args()) {
      EXPECT_EQ(call.env_value("QV_TOKEN"), nullptr) << "only the new tab's client gets the env";
    }
  }
  EXPECT_TRUE(every_call_has_the_socket_dir());
  EXPECT_FALSE(logs_show("s3cret"));
  EXPECT_FALSE(logs_show("make test"));
}

TEST_F(ZellijOperations, TheDefaultLayoutGoesWithADirectoryOnlyWithoutACommand) {
  add_session("work");
  const fs::path cwd = "/srv";
  // Outside zellij the title has two uses: it selects the session and it names the tab.
  EXPECT_EQ(backend().open_window({.title = "work", .cwd = &cwd}), "work");
  // With a directory and no command the layout is named explicitly. The command tab in the test
  // above has --cwd without --layout, so the two expected command lines must stay different.
  EXPECT_EQ(calls_with("new-tab").at(0).args(),
            (Args{"--session", "work", "action", "new-tab", "--layout", "default", "--cwd", "/srv",
                  "--name", "work"}));
}

TEST_F(ZellijOperations, AMissingSessionIsStartedInTheBackgroundAndGetsTheCommandTab) {
  const fs::path cwd = "/srv";
  EXPECT_EQ(backend().open_window(
                {.title = "agents", .cwd = &cwd, .init_command = "claude", .env = kSecretEnv}),
            "agents");
  const auto calls = zellij_calls();
  // Other listings may stand between the two calls, so the test looks each one up and compares
  // positions instead of expecting a fixed sequence.
  const auto started = std::ranges::find(calls, Args{"attach", "--create-background", "agents"});
  const auto opened =
      std::ranges::find(calls, Args{"--session", "agents", "action", "new-tab", "--cwd", "/srv",
                                    "--name", "agents", "--", "sh", "-c", "claude"});
  // Both lookups must succeed before the order is compared. A missing new-tab call would give
  // end(), and every found position lies before that.
  ASSERT_NE(started, calls.end());
  ASSERT_NE(opened, calls.end());
  EXPECT_LT(started, opened);
  EXPECT_EQ(*calls_with("new-tab").at(0).env_value("QV_TOKEN"), "s3cret");
  // The session's first pane was in the snapshot, so the tab's pane is
  // recognised and awaited as the active one: nothing waited in vain.
  EXPECT_FALSE(logged("zellij listed no new pane in time"));
  EXPECT_FALSE(logged("zellij did not report the new tab as active in time"));
}

TEST_F(ZellijOperations, AFailingNewTabCarriesZellijsWords) {
  add_session("qv-session");
  // Only the new-tab command is overridden; the session listing before it still comes from the
  // fake's own state. The error keeps zellij's text as written, including the line break.
  zellij().on("--session qv-session action new-tab*", {.err = "no layout\n", .exit_status = 1});
  EXPECT_EQ(backend().open_window({}),
            std::unexpected(MuxError::command_failed("zellij action new-tab failed: no layout\n")));
  EXPECT_TRUE(logged("zellij action new-tab failed"));
}

TEST_F(ZellijOperations, ATabThatNeverBecomesActiveEndsTheWaitButNotTheWindow) {
  LeapingClock clock(10s);
  add_session("dev");
  // The fake creates the tab but leaves the old one active, so the wait for the new tab cannot be
  // met.
  knob("new_tabs_inactive");
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
  // The tab does exist by the time the wait gives up, so the call answers with the session and the
  // timeout goes to the log.
  EXPECT_EQ(ZellijMultiplexer(clock).open_window({}), "dev");
  EXPECT_TRUE(logged("zellij did not report the new tab as active in time"));
  // Nine leaps of 10s reach the limit. The exact total also shows that no other wait was paid for
  // on this path.
  EXPECT_EQ(clock.elapsed(), 90s);
}

// ---------------------------------------------------------------------------
// split_pane

struct SplitCase {
  SplitDirection direction;
  // The word expected after --direction. Vertical puts the new pane beside the old one and
  // Horizontal puts it below; Auto gives the same word as Horizontal.
  std::string zellij_direction;
};

TEST_F(ZellijOperations, ASplitRunsAShellBesideOrBelowAndNamesThePrintedPane) {
  add_session("dev");
  const fs::path cwd = "/srv";
  for (const SplitCase& c :
       {SplitCase{SplitDirection::Vertical, "right"}, SplitCase{SplitDirection::Horizontal, "down"},
        SplitCase{SplitDirection::Auto, "down"}}) {
    // The size of 30 has no counterpart in the command line expected below.
    const auto pane = backend().split_pane("dev", "dev.terminal_0", c.direction, 30,
                                           {.cwd = &cwd, .env = kSecretEnv}, "make test");
    ASSERT_TRUE(pane) << pane.error().to_string();
    const auto run = calls_with("run").back();
    // The seeded session already has pane 0 and each split adds one pane, so the first round
    // expects "dev.terminal_1" and the third "dev.terminal_3".
    EXPECT_EQ(*pane, "dev.terminal_" + std::to_string(calls_with("run").size()));
    // A split runs its command through a login shell with "sh -lc", whereas open_window uses "sh
    // -c".
    EXPECT_EQ(run.args(), (Args{"--session", "dev", "run", "--direction", c.zellij_direction,
                                "--cwd", "/srv", "--", "sh", "-lc", "make test"}));
    EXPECT_EQ(*run.env_value("QV_TOKEN"), "s3cret");
  }
  EXPECT_TRUE(every_call_has_the_socket_dir());
  EXPECT_FALSE(logs_show("s3cret"));
  EXPECT_FALSE(logs_show("make test"));
}

TEST_F(ZellijOperations, WithoutASessionTheSplitIsZellijsAndThePaneNameBare) {
  // The reply ends in a line break, which must not become part of the pane name.
  zellij().on("run *", {.out = "terminal_12\n"});
  EXPECT_EQ(backend().split_pane(std::nullopt, std::nullopt, SplitDirection::Auto, std::nullopt, {},
                                 std::nullopt),
            "terminal_12");
  // With no session named or current, the split is the only run: there is no session to wait for
  // and no listing to compare. Without a command the pane gets a plain shell.
  EXPECT_EQ(zellij_calls(), (std::vector<Args>{{"run", "--direction", "down", "--", "sh"}}));
}

TEST_F(ZellijOperations, APrintThatNamesNoPaneFallsBackToTheWindow) {
  // A pane name is "terminal_" followed by digits and nothing else. The three replies have no
  // name, no digits and a trailing letter.
  for (const char* printed : {"", "terminal_\n", "terminal_1a\n"}) {
    zellij().then({.out = printed});
    // The fallback has the form "zellij-pane-" plus the window, with "default" standing in for the
    // absent session.
    EXPECT_EQ(backend().split_pane(std::nullopt, std::nullopt, SplitDirection::Vertical,
                                   std::nullopt, {}, std::nullopt),
              "zellij-pane-default")
        << printed;
  }
}

TEST_F(ZellijOperations, AQuietSplitIsRecognisedFromTheListingUnlessAnotherPaneAppeared) {
  add_session("dev");
  // The fake now prints nothing after a split, so the new pane can only be found by comparing the
  // listings taken before and after it.
  knob("quiet_run");
  EXPECT_EQ(backend().split_pane("dev", std::nullopt, SplitDirection::Auto, std::nullopt, {},
                                 std::nullopt),
            "dev.terminal_1");
  // A pane from elsewhere now appears together with the split. Which of the new panes belongs to
  // the caller is then undecidable, so the window is answered instead of a guess that could send
  // later commands to a foreign pane.
  knob("foreign_pane");
  EXPECT_EQ(backend().split_pane("dev", std::nullopt, SplitDirection::Auto, std::nullopt, {},
                                 std::nullopt),
            "zellij-pane-dev");
}

TEST_F(ZellijOperations, APrintedPaneThatIsNeverListedIsStillAnswered) {
  // The session must be sighted twice in a row before the split, which costs one leap; the wait
  // for the listing then takes nine more.
  LeapingClock clock(10s);
  add_session("dev");
  // This canned reply goes past the fake's state: a pane name is printed, but no such pane is ever
  // added to the listing.
  zellij().on("--session dev run *", {.out = "terminal_9\n"});
  // The printed name is the better evidence, so it is returned even though the listing never
  // confirms it.
  EXPECT_EQ(ZellijMultiplexer(clock).split_pane("dev", std::nullopt, SplitDirection::Auto,
                                                std::nullopt, {}, std::nullopt),
            "dev.terminal_9");
  EXPECT_TRUE(logged("zellij did not list the new pane in time"));
  // One pause of the readiness wait before the listing wait.
  EXPECT_EQ(clock.elapsed(), 10s + 90s);
}

TEST_F(ZellijOperations, ASplitInsideZellijAddressesTheCurrentSession) {
  add_session("dev");
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
  // The current session replaces the missing one and also prefixes the returned pane, which keeps
  // the identifier usable from outside. Unlike new-tab, the split names the session explicitly
  // even from inside.
  EXPECT_EQ(backend().split_pane(std::nullopt, std::nullopt, SplitDirection::Vertical, std::nullopt,
                                 {}, "top"),
            "dev.terminal_1");
  EXPECT_EQ(calls_with("run").at(0).args(),
            (Args{"--session", "dev", "run", "--direction", "right", "--", "sh", "-lc", "top"}));
}

TEST_F(ZellijOperations, AFailingSplitCarriesZellijsWords) {
  add_session("dev");
  // The readiness listings still succeed, so the error has to come from the split itself and
  // carries its text unchanged.
  zellij().on("--session dev run *", {.err = "too small\n", .exit_status = 1});
  EXPECT_EQ(backend().split_pane("dev", std::nullopt, SplitDirection::Auto, std::nullopt, {},
                                 std::nullopt),
            std::unexpected(MuxError::command_failed("zellij run failed: too small\n")));
}

// ---------------------------------------------------------------------------
// Typing

TEST_F(ZellijOperations, ACommandIsTypedAsOneQuotedWordAndEntered) {
  add_session("dev");
  const fs::path cwd = "/ignored";
  // Only the session part of the identifier reaches the command lines below; the pane name does
  // not appear in them.
  EXPECT_EQ(backend().run_command("dev.terminal_2", "echo hi; echo 'x'",
                                  {.cwd = &cwd, .env = kSecretEnv}),
            MuxResult<void>{});
  const auto typed = calls_with("write-chars");
  // The lookup takes the action as a whole word. Otherwise "write" would also find the write-chars
  // call and the count of one would fail.
  const auto entered = calls_with("write");
  ASSERT_EQ(typed.size(), 1u);
  ASSERT_EQ(entered.size(), 1u);
  // Inside single quotes a quote is written by closing the string, adding an escaped quote and
  // opening it again. So 'x' turns into '\''x'\'' and the shell in the pane sees one word after
  // "sh -lc".
  EXPECT_EQ(typed.at(0).args(), (Args{"--session", "dev", "action", "write-chars",
                                      R"(sh -lc 'echo hi; echo '\''x'\''')"}));
  // Enter is a call of its own and follows the text, which lets a failed typing be stopped before
  // anything is executed.
  EXPECT_EQ(entered.at(0).args(), (Args{"--session", "dev", "action", "write", "13"}));
  for (const auto& call : {typed.at(0), entered.at(0)}) {
    EXPECT_EQ(*call.env_value("QV_TOKEN"), "s3cret");
    // The given directory is not applied to the typing clients: the command runs in the shell
    // already open in the pane.
    EXPECT_NE(call.cwd, cwd);
  }
  EXPECT_FALSE(logs_show("s3cret"));
  EXPECT_FALSE(logs_show("echo hi"));
}

TEST_F(ZellijOperations, TypingGoesToTheCurrentSessionBeforeThePanes) {
  add_session("other");
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "other");
  // The environment wins over the session in the identifier, so text meant for a pane of "dev" is
  // typed into "other". Unlike run_command, send_text passes its text unwrapped and adds no Enter.
  EXPECT_EQ(backend().send_text("dev.terminal_2", "y\n"), MuxResult<void>{});
  EXPECT_EQ(calls_with("write-chars").at(0).args(),
            (Args{"--session", "other", "action", "write-chars", "y\n"}));
}

TEST_F(ZellijOperations, AFailedTypingSendsNoEnter) {
  add_session("dev");
  // Only write-chars fails. An Enter sent in spite of that would succeed and be recorded, so its
  // absence below is a real check.
  zellij().on("--session dev action write-chars *", {.err = "gone\n", .exit_status = 1});
  EXPECT_EQ(backend().run_command("dev.terminal_0", "ls", {}),
            std::unexpected(MuxError::command_failed("zellij action write-chars failed: gone\n")));
  // An Enter after a failed typing would run whatever already stood at the prompt.
  EXPECT_TRUE(calls_with("write").empty());
  EXPECT_EQ(backend().send_text("dev.terminal_0", "ls"),
            std::unexpected(MuxError::command_failed("zellij action write-chars failed: gone\n")));
}

TEST_F(ZellijOperations, TypingIntoAMissingSessionStartsItFirst) {
  // The session name comes out of the window form of the identifier: "zellij-pane-fresh" leads to
  // "fresh".
  EXPECT_EQ(backend().send_text("zellij-pane-fresh", "ls"), MuxResult<void>{});
  const auto calls = zellij_calls();
  EXPECT_NE(std::ranges::find(calls, Args{"attach", "--create-background", "fresh"}), calls.end());
  // The text has to be the last call, after the start and the readiness listings, or it would go
  // to a session that does not yet take input.
  EXPECT_EQ(calls.back(), (Args{"--session", "fresh", "action", "write-chars", "ls"}));
}

// ---------------------------------------------------------------------------
// Focus

TEST_F(ZellijOperations, FocusingAWindowAttachesUnlessAlreadyThere) {
  add_session("dev");
  {
    // The block ends the setting, so the calls after it run as if outside zellij.
    const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
    EXPECT_EQ(backend().focus_window("dev"), MuxResult<void>{});
    // Being in the session already counts as focused, so no client is started.
    EXPECT_TRUE(zellij().calls().empty());
  }
  EXPECT_EQ(backend().focus_window("dev"), MuxResult<void>{});
  EXPECT_EQ(zellij_calls(), (std::vector<Args>{{"attach", "dev"}}));
  EXPECT_EQ(backend().focus_window("nope"),
            std::unexpected(
                MuxError::command_failed("zellij attach failed: Session 'nope' not found\n")));
}

TEST_F(ZellijOperations, FocusingAPaneNeedsItsSession) {
  add_session("dev");
  // A window identifier holds no pane, and a bare pane name lacks a session outside zellij. Both
  // are refused before any command runs.
  EXPECT_EQ(backend().focus_pane("zellij-pane-dev"),
            std::unexpected(MuxError::not_available("zellij")));
  EXPECT_EQ(backend().focus_pane("terminal_3"), std::unexpected(MuxError::not_available("zellij")));
  EXPECT_TRUE(zellij().calls().empty());

  EXPECT_EQ(backend().focus_pane("dev.terminal_3"), MuxResult<void>{});
  // With a current session the bare name that was refused above becomes usable, and the command
  // still names the session.
  const ScopedEnv inside("ZELLIJ_SESSION_NAME", "dev");
  EXPECT_EQ(backend().focus_pane("terminal_4"), MuxResult<void>{});
  EXPECT_EQ(zellij_calls(),
            (std::vector<Args>{{"--session", "dev", "action", "focus-pane-id", "terminal_3"},
                               {"--session", "dev", "action", "focus-pane-id", "terminal_4"}}));

  // A failed focus is reported as NotAvailable, without zellij's text. Callers therefore see the
  // same error as for an unusable identifier.
  zellij().on("--session dev action focus-pane-id *", {.exit_status = 1});
  EXPECT_EQ(backend().focus_pane("dev.terminal_3"),
            std::unexpected(MuxError::not_available("zellij")));
}

// ---------------------------------------------------------------------------
// Listing and where this process runs

TEST_F(ZellijOperations, PanesAreListedActiveTabFirstThenByTabDownAndFocusFirst) {
  // Tab 1 is active and comes first, with its focused pane 3 ahead of pane 5; tab 2 follows with
  // pane 4. Pane 6 has exited and pane 1 is a plugin, so neither is listed.
  seed_session("dev", {1, 2}, 1,
               {{.id = 5, .tab = 1},
                {.id = 3, .tab = 1, .focused = true},
                {.id = 4, .tab = 2},
                {.id = 6, .tab = 2, .exited = true},
                {.id = 1, .tab = 2, .plugin = true}});
  EXPECT_EQ(backend().list_panes("dev"),
            (std::vector<std::string>{"dev.terminal_3", "dev.terminal_5", "dev.terminal_4"}));
  // Without the tab listing the active tab is unknown and the higher tab number goes first. Pane 4
  // of tab 2 now leads, followed by panes 3 and 5 of tab 1.
  knob("no_tabs");
  // A pane identifier is accepted in place of a window and stands for its session.
  EXPECT_EQ(backend().list_panes("dev.terminal_3"),
            (std::vector<std::string>{"dev.terminal_4", "dev.terminal_3", "dev.terminal_5"}));
}

TEST_F(ZellijOperations, WindowsAreSessions) {
  add_session("dev");
  add_session("prod");
  // The filter matches any part of a name, so "de" finds "dev"; no filter returns every session in
  // listing order.
  EXPECT_EQ(backend().list_windows("de"), (std::vector<std::string>{"dev"}));
  EXPECT_EQ(backend().list_windows(std::nullopt), (std::vector<std::string>{"dev", "prod"}));
}

TEST_F(ZellijOperations, CurrentPaneAndWindowComeFromTheEnvironmentAlone) {
  // Running outside zellij is a successful answer with nothing in it. An error here would make
  // value() throw.
  EXPECT_EQ(backend().current_pane().value(), std::nullopt);
  EXPECT_EQ(backend().current_window().value(), std::nullopt);
  const ScopedEnv pane("ZELLIJ_PANE_ID", "3");
  const ScopedEnv session("ZELLIJ_SESSION_NAME", "dev");
  // The pane comes back exactly as the environment holds it, without the "terminal_" prefix used
  // in the other identifiers.
  EXPECT_EQ(backend().current_pane().value(), "3");
  EXPECT_EQ(backend().current_window().value(), "dev");
  EXPECT_TRUE(zellij().calls().empty());
}

TEST_F(ZellijOperations, OperationsZellijLacksKeepTheirDefaults) {
  // Respawning is refused, while balancing reports success, so a caller may balance after each
  // split without handling an error.
  EXPECT_EQ(backend().respawn_pane("dev.terminal_0", "ls", {}),
            std::unexpected(MuxError::not_available("zellij")));
  EXPECT_EQ(backend().balance_panes("dev"), MuxResult<void>{});
  EXPECT_FALSE(backend().pane_markers_replace_window_titles());
}

}  // namespace
}  // namespace qv_mux_zellij_tests
