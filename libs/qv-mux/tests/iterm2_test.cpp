// The iTerm2 backend against a fake "osascript": the exact scripts each
// operation sends, the escaping that keeps values inside their AppleScript
// strings, the identifier counters, and the runner's time-outs and failure
// texts.

#include "qv_mux/iterm2.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iterm2_golden_scripts.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_mux_iterm2_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux::iterm2::ITerm2Multiplexer;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_testkit::ScopedEnv;

// `script` with each placeholder replaced by its value.
std::string filled(std::string_view script,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> fills) {
  // Each placeholder is replaced once, at its first occurrence, and must be present: find would
  // give npos otherwise and replace throws std::out_of_range, so a renamed placeholder fails the
  // test loudly. The fills run in order on the same text, so a value that contains a later
  // placeholder would be hit by the later search.
  std::string text(script);
  for (const auto& [placeholder, value] : fills)
    text.replace(text.find(placeholder), placeholder.size(), value);
  return text;
}

// What "osascript -e" receives for `script` with the default time-out.
std::string wrapped(std::string_view script, int timeout_secs = 15) {
  // The scripts are compared byte for byte, so the leading newline, the indentation and the
  // trailing blanks all have to match what the backend sends.
  return "\n            with timeout of " + std::to_string(timeout_secs) +
         " seconds\n                " + std::string(script) +
         "\n            end timeout\n            ";
}

class ITerm2 : public qv_mux_testing::FakeToolTest {
 protected:
  // Called for its effect: the fake is in place before a test body can reach the multiplexer.
  ITerm2() { osascript(); }

  qv_testkit::FakeTool& osascript() { return fake_tool("osascript"); }
  ITerm2Multiplexer& mux() { return mux_; }

  // The script text of every call so far, in order.
  std::vector<std::string> scripts() {
    // Also checks the shape of each call, so a test that compares scripts need not do it again.
    // The checks are EXPECTs because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value; with a missing argument at() throws instead.
    std::vector<std::string> texts;
    for (const auto& call : osascript().calls()) {
      EXPECT_EQ(call.args().size(), 2u);
      EXPECT_EQ(call.args().at(0), "-e");
      texts.push_back(call.args().at(1));
    }
    return texts;
  }

  // Must stay declared before mux_, which is built from it. The tests read this same clock to see
  // how long the backend paused.
  qv_testkit::ManualClock clock_;
  ITerm2Multiplexer mux_{clock_};
};

TEST_F(ITerm2, ANewTabIsAScriptAndPauseThenTheDirectoryAndTheFirstCommand) {
  // With neither a directory nor a command, the new-tab script is the only call.
  EXPECT_EQ(mux().open_window({}), "iterm2-window-0");
  EXPECT_EQ(scripts(), std::vector<std::string>{wrapped(golden::kNewTab)});

  // The blank and the apostrophe take the path through both quotings. As a shell word it is
  // '/work/it'\''s here'; the AppleScript escaping then doubles the one backslash and leaves the
  // apostrophes alone.
  const fs::path cwd = "/work/it's here";
  // Read after the first tab was opened, so that only the second call's pause is measured.
  const auto start = clock_.now();
  EXPECT_EQ(mux().open_window({.cwd = &cwd, .init_command = "claude --model \"x\""}),
            "iterm2-window-1");
  // The comparison can be exact because the clock is a manual one: the time the fake really takes
  // does not enter into it.
  EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(300));
  const auto sent = scripts();
  // One script from the first tab and three from the second: tab, directory, command. It is an
  // ASSERT because the elements are indexed below.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1], wrapped(golden::kNewTab));
  // The directory is one shell word, then escaped for AppleScript.
  EXPECT_EQ(sent[2],
            wrapped(filled(golden::kDirectory, {{"<directory>", R"('/work/it'\\''s here')"}})));
  EXPECT_EQ(sent[3], wrapped(filled(golden::kWrite, {{"<session>", "current session"},
                                                     {"<text>", R"(claude --model \"x\")"}})));
}

TEST_F(ITerm2, SplitsAreOneScriptWithTheInitialCommandWrittenIntoTheSecondSession) {
  const fs::path cwd = "/w";
  // Auto splits horizontally. The 40 leaves no trace, since the script is the same template that
  // the second call fills without a size. The directory alone sends nothing either: without a
  // command the block that would carry the "cd" is left out.
  EXPECT_EQ(mux().split_pane(std::nullopt, std::nullopt, SplitDirection::Auto, 40, {.cwd = &cwd},
                             std::nullopt),
            "iterm2-pane-0");
  // With a command, the directory goes in front of it in the same text, "cd /w && codex". The
  // window and pane identifiers do not change the script, only the direction and the command do.
  EXPECT_EQ(mux().split_pane("iterm2-window-0", "iterm2-pane-0", SplitDirection::Vertical,
                             std::nullopt, {.cwd = &cwd}, "codex"),
            "iterm2-pane-1");
  const auto sent = scripts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], wrapped(filled(golden::kSplit, {{"<direction>", "horizontally"}}) +
                             std::string(golden::kClosing)));
  EXPECT_EQ(sent[1], wrapped(filled(golden::kSplit, {{"<direction>", "vertically"}}) +
                             filled(golden::kInitialCommand, {{"<text>", "cd /w && codex"}}) +
                             std::string(golden::kClosing)));
}

TEST_F(ITerm2, ThePaneChoosesTheSession) {
  // The last digit does not decide by itself: "iterm2-pane-0" ends in 0 and is the second session,
  // while "w0t0p0:ABC.0" is the current one. The cases cover the identifiers this backend hands
  // out as well as those in iTerm2's own shape.
  const std::pair<std::string, std::string> cases[] = {
      {"iterm2-window-3", "current session"},
      {"w0t0p0:ABC.0", "current session"},
      {"iterm2-pane-0", "second session"},
      {"w0t0p1:DEF", "second session"},
  };
  for (const auto& [pane, session] : cases)
    EXPECT_EQ(qv_mux::iterm2::session_for_pane(pane), session) << pane;

  const fs::path cwd = "/tmp/a dir";
  // The directory and the command are typed as one line joined with "&&", so make does not run if
  // the cd fails. The path has a blank and is therefore quoted for the shell.
  ASSERT_TRUE(mux().run_command("iterm2-pane-2", "make", {.cwd = &cwd}));
  EXPECT_EQ(scripts().back(),
            wrapped(filled(golden::kWrite, {{"<session>", "second session"},
                                            {"<text>", "cd '/tmp/a dir' && make"}})));
}

TEST_F(ITerm2, NoValueCanLeaveItsAppleScriptString) {
  // A backslash goes before each quote and each backslash, and a newline stays as it is. In a\"b
  // the backslash becomes two and the quote becomes \", which gives a\\\"b. The value that ends in
  // a backslash matters most: unescaped, it would turn the closing quote of the AppleScript string
  // into text.
  const std::pair<std::string, std::string> cases[] = {
      {R"(say "hi")", R"(say \"hi\")"},      {R"(C:\dir)", R"(C:\\dir)"},  {R"(a\"b)", R"(a\\\"b)"},
      {R"(ends with \)", R"(ends with \\)"}, {"two\nlines", "two\nlines"},
  };
  // Each value is checked twice, once through the function alone and once in the script that
  // send_text really sends.
  for (const auto& [value, escaped] : cases) {
    EXPECT_EQ(qv_mux::iterm2::applescript_escape(value), escaped);
    ASSERT_TRUE(mux().send_text("iterm2-window-0", value));
    EXPECT_EQ(
        scripts().back(),
        wrapped(filled(golden::kWrite, {{"<session>", "current session"}, {"<text>", escaped}})));
  }
  // Queued only now, because a reply queued before the loop would have been used up by the first
  // send_text.
  osascript().then({.out = ""});
  // Unescaped, this filter would close its string and join a shell call to the script. Escaped,
  // its four quotes are only characters of the title to look for.
  ASSERT_TRUE(mux().list_windows(R"(x" & (do shell script "id") & ")"));
  EXPECT_EQ(scripts().back(),
            wrapped(filled(golden::kTitleMatch,
                           {{"<filter>", R"(x\" & (do shell script \"id\") & \")"}})));
}

TEST_F(ITerm2, FixedScriptsForFocusCountAndTheCurrentSessionAndWindow) {
  // The current-session and current-window scripts count windows too, so
  // their rules come first.
  osascript().on("*unique id*", {.out = "w0t1p2:ABC\n"});
  osascript().on("*return id as string*", {.out = "\n"});
  osascript().on("*count of windows*", {.out = "3\n"});
  // Neither focus call uses its argument: the expected scripts are fixed texts without a place for
  // one.
  ASSERT_TRUE(mux().focus_window("ignored"));
  ASSERT_TRUE(mux().focus_pane("ignored"));
  // Without a filter the script answers only a count, and the names are made from it: 3 gives
  // window-1 to window-3.
  EXPECT_EQ(mux().list_windows(std::nullopt),
            (std::vector<std::string>{"window-1", "window-2", "window-3"}));
  EXPECT_EQ(mux().current_pane().value(), "w0t1p2:ABC");
  // A blank answer is a success without a value, not an error.
  EXPECT_EQ(mux().current_window().value(), std::nullopt);
  // Answered without asking iTerm2: the six calls above and here leave five scripts in the list
  // below.
  EXPECT_EQ(mux().list_panes("anything").value(), std::vector<std::string>{"pane-1"});
  EXPECT_EQ(scripts(),
            (std::vector<std::string>{wrapped(golden::kActivate), wrapped(golden::kSelect),
                                      wrapped(golden::kCount), wrapped(golden::kCurrentSession),
                                      wrapped(golden::kCurrentWindow)}));
}

TEST_F(ITerm2, WindowListsReadTheScriptsAnswers) {
  // The three replies are used in this order, one for each call below.
  osascript().then({.out = "window-2\n \nwindow-5  \n"}).then({.out = ""}).then({.out = "\n"});
  // With a filter the answer is read line by line. Each line is trimmed and blank ones are
  // dropped, so four stretches of text give two names.
  EXPECT_EQ(mux().list_windows("agents"), (std::vector<std::string>{"window-2", "window-5"}));
  EXPECT_EQ(mux().list_windows("nothing"), std::vector<std::string>{});
  // Without a filter the answer has to be a number, so the blank output that would mean "no match"
  // for a filter is an error here.
  EXPECT_EQ(mux().list_windows(std::nullopt),
            std::unexpected(MuxError::other("Failed to parse window count")));
}

TEST_F(ITerm2, EachCallTakesItsOwnNumberEvenWhenItFails) {
  // Only the next call fails. The error keeps what osascript wrote to standard error as it is, the
  // final newline included.
  osascript().then({.err = "iTerm2 got an error\n", .exit_status = 1});
  EXPECT_EQ(mux().open_window({}),
            std::unexpected(MuxError::command_failed("osascript failed: iTerm2 got an error\n")));
  // The failed call had already taken number 0, so this one is 1. Panes count separately and still
  // start at 0 below.
  EXPECT_EQ(mux().open_window({}), "iterm2-window-1");
  EXPECT_EQ(mux().split_pane(std::nullopt, std::nullopt, SplitDirection::Auto, std::nullopt, {},
                             std::nullopt),
            "iterm2-pane-0");

  std::set<std::uint32_t> numbers;
  std::mutex mutex;
  // One counter shared by four threads that take 1000 numbers each. A number handed out twice
  // would collapse in the set and leave fewer than 4000.
  qv_mux::iterm2::IdCounter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        // Taken before the lock, so that the threads really compete for the counter. The mutex
        // guards only the set; with the take inside it, the test would pass for a counter that is
        // not atomic.
        const std::uint32_t number = counter.take();
        const std::scoped_lock lock(mutex);
        numbers.insert(number);
      }
    });
  }
  // The set is read without the lock afterwards, which is only right once every thread has ended.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(numbers.size(), 4000u);
}

TEST_F(ITerm2, TheTimeOutSettings) {
  // Zero, a negative number, a fraction and 2 to the power of 64, one more than the type can hold,
  // all fall back to 15. A leading plus sign is accepted.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0", 15}, {"", 15},  {"-5", 15}, {"1.5", 15}, {"18446744073709551616", 15},
      {"+7", 7}, {"30", 30}};
  for (const auto& [value, seconds] : cases) {
    ScopedEnv setting("QV_ITERM2_APPLESCRIPT_TIMEOUT_SECS", value);
    EXPECT_EQ(qv_mux::iterm2::env_timeout_secs("QV_ITERM2_APPLESCRIPT_TIMEOUT_SECS", 15), seconds)
        << value;
  }
  // The fixture built the multiplexer before this was set, so the 30 in the script shows that the
  // setting is read at the call and not at construction.
  ScopedEnv setting("QV_ITERM2_APPLESCRIPT_TIMEOUT_SECS", "30");
  ASSERT_TRUE(mux().focus_pane("x"));
  EXPECT_EQ(scripts().back(), wrapped(golden::kSelect, 30));
}

TEST_F(ITerm2, AHangingOsascriptIsKilledWithItsGroup) {
  ScopedEnv setting("QV_ITERM2_PROCESS_TIMEOUT_SECS", "1");
  const fs::path group_file = fake_bin().dir().parent_path() / "group";
  // The script records its process group, then leaves a sleep in the background and waits for it.
  // Killing only the shell would let the sleep live on, and the check of the group below would
  // notice.
  osascript().run("ps -o pgid= $$ > '" + group_file.string() +
                  "'; echo partial; echo note >&2; sleep 30 & wait\n");
  // What was written before the time-out is part of the error, with the line ends trimmed. The
  // static call needs no multiplexer.
  EXPECT_EQ(ITerm2Multiplexer::run_applescript_with_program("x"),
            std::unexpected(MuxError::command_failed(
                "osascript timed out after 1s; stdout: partial; stderr: note")));
  std::ifstream in(group_file);
  pid_t group = 0;
  ASSERT_TRUE(in >> group);
  // Signal 0 sends nothing and only asks whether the group still has a member; ESRCH means that it
  // has none. It is polled because a killed process stays in its group until it has been reaped.
  EXPECT_TRUE(qv_testkit::eventually([&] { return ::kill(-group, 0) == -1 && errno == ESRCH; }))
      << "process group " << group << " outlived the time-out";
}

TEST_F(ITerm2, AvailabilityAndConstruction) {
  osascript().on("*return \"test\"", {.out = "test\n"});
  osascript().on("*to version*", {.out = " 3.5.4 \n"});
  // Has to come first, because the argument check below looks at call 0.
  EXPECT_TRUE(mux().is_available());
  EXPECT_EQ(mux().version(), "3.5.4");
  // The probe runs bare, without the time-out block.
  EXPECT_EQ(osascript().calls().at(0).args(), (std::vector<std::string>{"-e", R"(return "test")"}));
  // Building the backend probes osascript again but leaves the window counter untouched, so the
  // first tab is number 0.
  const auto built = ITerm2Multiplexer::create();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->open_window({}), "iterm2-window-0") << "construction takes no number";
}

TEST_F(ITerm2, WithoutOsascriptOrITerm2TheBackendIsNotBuilt) {
  osascript().on("*return \"test\"", {.out = "test\n"});
  // osascript itself answers, but the question for iTerm2's version fails. That alone is enough
  // for the backend to be unavailable.
  osascript().on("*to version*", {.err = "Application isn't running.\n", .exit_status = 1});
  EXPECT_FALSE(mux().is_available());
  EXPECT_EQ(ITerm2Multiplexer::create(), std::unexpected(MuxError::not_available("iTerm2")));

  ScopedEnv no_tools("PATH", "/nonexistent");
  // Remembered because the fake's log still holds the calls made above; an unchanged count shows
  // that the probe did not reach the fake.
  const auto calls_before = osascript().calls().size();
  EXPECT_FALSE(mux().is_available());
  EXPECT_EQ(osascript().calls().size(), calls_before);
  const auto run = mux().run_applescript("x");
  ASSERT_FALSE(run);
  // Only the beginning is compared, since the reason after it is not this test's concern.
  EXPECT_TRUE(run.error().to_string().starts_with("command failed: Failed to run osascript: "))
      << run.error().to_string();
}

TEST_F(ITerm2, ASessionIsANamedFocusedTabWithItsCommandWritten) {
  // The name reaches no script: the tab script is the same text that open_window sends without any
  // options.
  ASSERT_TRUE(mux().start_session("qv-task", "claude", {}));
  EXPECT_EQ(scripts(), (std::vector<std::string>{
                           wrapped(golden::kNewTab),
                           wrapped(filled(golden::kWrite, {{"<session>", "current session"},
                                                           {"<text>", "claude"}}))}));
  ASSERT_TRUE(mux().start_session("qv-task", std::nullopt, {}));
  // Two scripts came from the first session. Without a command the second adds only its tab
  // script.
  EXPECT_EQ(scripts().size(), 3u);
}

}  // namespace
}  // namespace qv_mux_iterm2_tests
