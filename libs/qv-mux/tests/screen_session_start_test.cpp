// start_session on a private socket directory: outside screen with and
// without a terminal to reattach, and from inside a screen session.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux/command_text.hpp"
#include "qv_mux_testing/stdin_from_null.hpp"
#include "qv_testkit/pty_child.hpp"
#include "screen_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_mux::screen::ScreenMultiplexer;
using qv_mux::utils::shell_single_quote;
using qv_mux_core::MuxError;
using qv_mux_screen_tests::ScreenTest;
using qv_mux_testing::StdinFromNull;
using qv_testkit::ScopedEnv;

// Caret and backslash are special to screen's stuff command, while $HOME and the quotes are
// special to a shell, so the text arrives intact only if both layers are escaped.
constexpr std::string_view kAwkwardStartText = R"(a^b\c$HOME 'q')";

// A command that writes its working directory and kAwkwardStartText to `out`.
std::string marker_command(const fs::path& out) {
  // The window writes to "<out>.part" and then renames it, so a test that waits for `out` to
  // appear cannot read a half-written file.
  const std::string part = shell_single_quote(out.string() + ".part");
  // $PWD is left for the window's shell to expand. Started in /tmp/x, the file holds /tmp/x, a
  // bar, then the text, with no newline at the end.
  return "printf '%s|%s' \"$PWD\" " + shell_single_quote(kAwkwardStartText) + " > " + part +
         " && mv " + part + " " + shell_single_quote(out.string());
}

class ScreenSessionStart : public ScreenTest {
 protected:
  // The "<pid>.<name>" of the session called exactly `name`, or empty.
  [[nodiscard]] std::string session_named(std::string_view name) const {
    for (const std::string& session : screen_.sessions()) {
      // The pid ends at the first dot, so "123.work" is compared as "work". Without a dot, npos +
      // 1 wraps to 0 and the whole string is compared.
      if (session.substr(session.find('.') + 1) == name)
        return session;
    }
    return {};
  }
};

TEST_F(ScreenSessionStart, WithoutATerminalTheSessionIsMadeAndGivenItsCommandButNotAttached) {
  const StdinFromNull no_terminal;
  const fs::path out = files_.path() / "started";

  // Attaching is the step that fails here. The session and its command are already in place by
  // then, as the next two checks show.
  EXPECT_EQ(backend().start_session("work", marker_command(out), {.cwd = &files_.path()}),
            std::unexpected(MuxError::command_failed("screen -d -r work failed")));
  EXPECT_FALSE(session_named("work").empty());
  EXPECT_EQ(file_written_by_window(out),
            files_.path().string() + "|" + std::string(kAwkwardStartText));
}

TEST_F(ScreenSessionStart, OnlyASessionOfExactlyThatNameCountsAsExisting) {
  const StdinFromNull no_terminal;
  // "s2" begins with "s", so a lookup by prefix would wrongly take it for the session asked for
  // below.
  ASSERT_FALSE(screen_.start_session("s2").empty());
  const ScopedEnv outside("STY", nullptr);
  const fs::path first = files_.path() / "first";
  const fs::path second = files_.path() / "second";

  // With no terminal to attach, the call reports failure even though it made the session.
  EXPECT_FALSE(backend().start_session("s", marker_command(first), {}));
  ASSERT_FALSE(session_named("s").empty());
  EXPECT_FALSE(file_written_by_window(first).empty());

  // Recording starts after the first start, so its creating and typing calls are not counted
  // against the second one.
  record_screen_calls();
  EXPECT_FALSE(backend().start_session("s", marker_command(second), {}));
  for (const auto& args : screen_calls()) {
    EXPECT_EQ(std::ranges::count(args, "-m"), 0) << "created again";
    EXPECT_EQ(std::ranges::count(args, "stuff"), 0) << "typed again";
  }
}

TEST_F(ScreenSessionStart, InsideScreenTheCommandGoesToTheCurrentSessionAndNeverFails) {
  const std::string sty = screen_.start_session();
  ASSERT_FALSE(sty.empty());
  const fs::path out = files_.path() / "typed";

  EXPECT_TRUE(backend().start_session("ignored", marker_command(out), {}));
  // No directory was asked for, so only the part after the bar is compared.
  EXPECT_EQ(file_written_by_window(out).substr(file_written_by_window(out).find('|') + 1),
            kAwkwardStartText);
  EXPECT_TRUE(session_named("ignored").empty());

  // STY now names a session that does not exist. Typing into it fails, which is logged but still
  // returned as success.
  const ScopedEnv gone("STY", sty + "-gone");
  EXPECT_TRUE(backend().start_session("ignored", "true", {}));
  EXPECT_TRUE(logged("screen -X stuff returned non-zero"));
}

TEST_F(ScreenSessionStart, OnATerminalItStaysAttachedUntilTheUserDetaches) {
  const fs::path out = files_.path() / "attached";
  const auto screen = backend();
  // The call blocks while attached, so it runs in a child with a terminal of its own and hands its
  // result back as the exit status.
  qv_testkit::PtyChild user([&] {
    const auto started = screen.start_session("desk", marker_command(out), {});
    return started ? 0 : 1;
  });

  ASSERT_FALSE(file_written_by_window(out).empty());
  // The command's file can appear before the terminal is attached, and a detach sent that early
  // would have nothing to act on.
  ASSERT_TRUE(qv_testkit::eventually([&] {
    const auto listed = screen_.screen({"-list", "desk"});
    return listed.out.find("(Attached)") != std::string::npos;
  })) << user.output();
  ASSERT_TRUE(screen_.screen({"-S", session_named("desk"), "-X", "detach"}).ok());

  const auto status = user.wait_for_exit(10s);
  ASSERT_TRUE(status) << user.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << user.output();
}

}  // namespace
