// Reading the windows of a screen session: the formatted and the plain
// query, window numbers, the listing, the version, and the once-only layout
// set-up. A fake screen stands in for replies a real one cannot be made to
// give; the version comes from the real tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screen_fixture.hpp"

namespace {

using qv_mux::screen::ScreenLayoutOnce;
using qv_mux::screen::ScreenMultiplexer;
using qv_mux::screen::WindowRecord;
using qv_mux_core::MuxError;
using qv_mux_core::WindowId;
using qv_testkit::ScopedEnv;

// Tests here run as if inside the session "123.qv", with a scripted `screen` whose replies and
// recorded arguments each test controls.
class ScreenWindows : public qv_mux_testing::FakeToolTest {
 protected:
  // This value comes back as the -S argument in the calls the tests inspect.
  ScopedEnv sty_{"STY", "123.qv"};
  ScopedEnv no_test_dir_{"SCREEN_TEST_DIR", nullptr};
};

TEST_F(ScreenWindows, FormattedRepliesBecomeRecordsOfDigitNumberedLines) {
  using Records = std::optional<std::vector<WindowRecord>>;
  // Lines count only with digits before the first tab: "x1", an empty number and a line without a
  // tab are dropped, and a trailing carriage return is stripped. Later tabs belong to the title. A
  // reply without tabs, or a failing exit status, gives no records at all rather than an empty
  // list.
  const struct {
    std::string reply;
    int exit_status;
    Records records;
  } cases[] = {
      {"0\tbash\n1\tmy title\n", 0, Records{{{"0", "bash"}, {"1", "my title"}}}},
      {"x1\ta\n\tb\nno tab\n2\tc\r\n", 0, Records{{{"2", "c"}}}},
      {"3\ta\tb\n", 0, Records{{{"3", "a\tb"}}}},
      {"0 bash 1 vim", 0, std::nullopt},
      {"0\tbash\n", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    fake_tool("screen").otherwise({.out = c.reply, .exit_status = c.exit_status});
    const auto records = ScreenMultiplexer::window_records();
    // Two layers are checked: the outer result says the query could be made, the inner optional
    // whether its reply was usable.
    ASSERT_TRUE(records) << c.reply;
    EXPECT_EQ(*records, c.records) << c.reply;
  }
  const auto call = fake_tool("screen").calls().front();
  // The tab and newline in the format go out as backslash escapes of two characters each, not as
  // control characters.
  EXPECT_EQ(call.args(), (std::vector<std::string>{"-S", "123.qv", "-Q", "windows", "%n\\t%t\\n"}));
}

TEST_F(ScreenWindows, WindowNumbersAreOrderedAsTextAndEmptyOnFailure) {
  // The two entries for window 2 collapse into one, and "10" sorts before "2" because the numbers
  // are compared as text. The second reply serves the failing call below.
  fake_tool("screen").then({.out = "2\ta\n10\tb\n9\tc\n2\td\n"}).then({.exit_status = 1});
  const std::set<std::string> numbers = ScreenMultiplexer::window_numbers();
  EXPECT_EQ(std::vector<std::string>(numbers.begin(), numbers.end()),
            (std::vector<std::string>{"10", "2", "9"}));
  EXPECT_TRUE(ScreenMultiplexer::window_numbers().empty());
}

TEST_F(ScreenWindows, OutsideScreenNothingRunsAndTheListingIsEmpty) {
  // A null pointer removes STY and "" sets it to an empty value; both must count as being outside
  // screen. The cast gives the list a single element type.
  for (const char* sty : {static_cast<const char*>(nullptr), ""}) {
    const ScopedEnv unset("STY", sty);
    EXPECT_EQ(ScreenMultiplexer::window_records().value(), std::nullopt);
    EXPECT_EQ(ScreenMultiplexer().list_windows(std::nullopt), std::vector<WindowId>{});
  }
  EXPECT_TRUE(fake_tool("screen").calls().empty());
}

TEST_F(ScreenWindows, PlainRepliesYieldTheTitleAfterEachNumber) {
  // A number may carry "-" or "*" before the space, but "0$" is not accepted, so "log" is lost in
  // the third case. The UTF-8 no-break space separates number and title like a plain one.
  const struct {
    std::string reply;
    std::optional<std::string_view> filter;
    std::vector<WindowId> titles;
  } cases[] = {
      {"0 bash  1- vim  2* top", std::nullopt, {"bash", "vim", "top"}},
      {"0 bash  1- vim  2* top", "v", {"vim"}},
      {"0$ log  1 x", std::nullopt, {"x"}},
      // "12" inside a later word starts a match of its own.
      {"0 bash 3$ log12 x", std::nullopt, {"bash", "x"}},
      {"0\xC2\xA0nbsp-title", std::nullopt, {"nbsp-title"}},
      {"no windows", std::nullopt, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScreenMultiplexer::parse_windows_output(c.reply, c.filter), c.titles) << c.reply;
}

TEST_F(ScreenWindows, TheListingFallsBackToThePlainQuery) {
  // Each listing uses up two replies in order: the formatted query, whose "0 sh" has no tab and so
  // yields no records, then the plain query. The second listing's plain query fails, which gives
  // an empty list and a log entry.
  fake_tool("screen")
      .then({.out = "0 sh"})  // an older screen ignores the format
      .then({.out = "0 sh  1- vim  2 qv-task-1"})
      .then({.out = "0 sh"})
      .then({.err = "No screen session found.\n", .exit_status = 1});
  EXPECT_EQ(ScreenMultiplexer().list_windows("qv-"), std::vector<WindowId>{"qv-task-1"});
  EXPECT_EQ(fake_tool("screen").calls().at(1).args(),
            (std::vector<std::string>{"-S", "123.qv", "-Q", "windows"}));

  EXPECT_EQ(ScreenMultiplexer().list_windows(std::nullopt), std::vector<WindowId>{});
  EXPECT_TRUE(logged("screen -Q windows failed (possibly no session or old version)"));
}

TEST_F(ScreenWindows, TheFormattedListingFiltersTitlesBySubstring) {
  fake_tool("screen").otherwise({.out = "0\tsh\n1\tqv-task-1\n2\tmy qv-task-10\n"});
  // The filter is a plain substring test, so "qv-task-1" also selects the title ending in
  // "qv-task-10".
  EXPECT_EQ(ScreenMultiplexer().list_windows("qv-task-1"),
            (std::vector<WindowId>{"qv-task-1", "my qv-task-10"}));
}

TEST_F(ScreenWindows, AVersionCheckThatFailsMakesTheBackendUnavailable) {
  // The text alone would parse as a version; the exit status of 1 is what makes all three calls
  // below refuse it.
  fake_tool("screen").otherwise(
      {.out = "Screen version 4.09.01 (GNU) 20-Aug-23\n", .exit_status = 1});
  EXPECT_EQ(ScreenMultiplexer::create(), std::unexpected(MuxError::not_available("screen")));
  EXPECT_TRUE(logged("GNU Screen is not available or failed version check"));
  EXPECT_FALSE(ScreenMultiplexer().is_available());
  EXPECT_EQ(ScreenMultiplexer().version(), std::nullopt);
}

TEST_F(ScreenWindows, TheVersionIsTheWordAfterVersion) {
  // The version must follow "version" after exactly one space. A second space, or a reply without
  // that word, gives no version, while text after the version is optional.
  const struct {
    std::string reply;
    std::optional<std::string> version;
  } cases[] = {
      {"Screen version 4.09.01 (GNU) 20-Aug-23\n", "4.09.01"},
      {"Screen version 5.0.0", "5.0.0"},
      {"Screen version  4.09.01", std::nullopt},
      {"Screen 4.09.01", std::nullopt},
  };
  for (const auto& c : cases) {
    fake_tool("screen").otherwise({.out = c.reply});
    EXPECT_EQ(ScreenMultiplexer().version(), c.version) << c.reply;
  }
}

TEST_F(ScreenWindows, TheLayoutIsSetUpOnceEvenAfterAFailedAttempt) {
  const ScopedEnv outside("STY", nullptr);
  fake_tool("screen").otherwise({.err = "Error: Empty session-name?\n", .exit_status = 1});
  // A guard of the test's own keeps the count below independent of any set-up done elsewhere in
  // the process. It is declared before the backend, so it is destroyed after it.
  ScreenLayoutOnce once;
  const ScreenMultiplexer screen(qv_base::system_clock(), once);

  EXPECT_FALSE(screen.open_window({}));
  EXPECT_FALSE(screen.open_window({}));
  // Both calls fail, yet the set-up's message appears once: a failed attempt uses up the guard
  // too.
  EXPECT_EQ(std::ranges::count_if(logs().events(),
                                  [](const auto& event) {
                                    return event.message ==
                                           "Not running inside a GNU Screen session";
                                  }),
            1);
}

// Uses the real screen fixture instead of the fake tool, so the answers come from the installed
// program.
class RealScreenVersion : public qv_mux_screen_tests::ScreenTest {};

TEST_F(RealScreenVersion, TheInstalledToolAnswers) {
  const auto screen = ScreenMultiplexer::create();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->is_available());
  // This pins the installed version, so moving the test environment to another screen release
  // means changing this line.
  EXPECT_EQ(screen->version(), "4.09.00");
  EXPECT_EQ(screen->id(), "screen");
}

}  // namespace
