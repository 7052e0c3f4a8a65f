// Pane markers kept as window titles: set and read back on real screen;
// a fake screen for what a real one will not do (keep refusing a title,
// refuse dynamic titles).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_mux/command_text.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "screen_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_mux::screen::ScreenMultiplexer;
using qv_mux::utils::shell_single_quote;
using qv_mux_core::MuxError;
using qv_mux_core::PaneLocation;
using qv_mux_screen_tests::ScreenSessionTest;
using qv_testkit::PrivateScreen;
using qv_testkit::ScopedEnv;

class ScreenMarkers : public ScreenSessionTest {
 protected:
  void SetUp() override {
    ScreenSessionTest::SetUp();
    // The base SetUp may have skipped, and then there is no session to add a window to. Otherwise
    // "agent" becomes window 1 beside the session's own window 0, and the tests tag it by that
    // number.
    if (!IsSkipped()) {
      ASSERT_TRUE(screen_.screen({"-S", sty_, "-X", "screen", "-t", "agent"}).ok());
    }
  }
};

TEST_F(ScreenMarkers, TagPaneSetsTheTitleAsWrittenAndFindsItExactly) {
  const auto screen = backend();
  // The value holds a dollar, a caret and a backslash, the three characters screen's parser treats
  // specially; the title read back must show them without added escapes.
  const std::string value = R"(t$HOME^G\x)";
  ASSERT_TRUE(screen.tag_pane("1", "qv_task_id", value));
  EXPECT_EQ(screen_.windows().at(1), (PrivateScreen::Window{"1", "qv_task_id=" + value}));

  EXPECT_EQ(screen.find_tagged_panes("qv_task_id", value), (std::vector<PaneLocation>{{"1", "1"}}));
  // A title that only contains the marker is another pane's.
  ASSERT_TRUE(screen.tag_pane("0", "qv_task_id", value + "2"));
  // Window 0 now carries the same marker with a "2" at the end, so a prefix or substring match
  // would list it as well.
  EXPECT_EQ(screen.find_tagged_panes("qv_task_id", value), (std::vector<PaneLocation>{{"1", "1"}}));
  // "t" is only the start of the stored value; no match is an empty list, not an error.
  EXPECT_EQ(screen.find_tagged_panes("qv_task_id", "t"), std::vector<PaneLocation>{});
}

TEST_F(ScreenMarkers, RetaggingReplacesTheMarker) {
  const auto screen = backend();
  ASSERT_TRUE(screen.tag_pane("1", "qv_session_id", "a"));
  ASSERT_TRUE(screen.tag_pane("1", "qv_session_id", "b"));
  // A window has one title, so tagging with "b" overwrites "a" and the old value finds nothing.
  EXPECT_EQ(screen.find_tagged_panes("qv_session_id", "a"), std::vector<PaneLocation>{});
  EXPECT_EQ(screen.find_tagged_panes("qv_session_id", "b"),
            (std::vector<PaneLocation>{{"1", "1"}}));
  EXPECT_TRUE(screen.pane_markers_replace_window_titles());
}

class ScreenMarkerRefusals : public qv_mux_testing::FakeToolTest {
 protected:
  // STY alone places the backend inside a session named 123.qv; no real screen runs, as fakes
  // answer.
  ScopedEnv sty_{"STY", "123.qv"};
};

TEST_F(ScreenMarkerRefusals, BadMarkersAndPanesAreRefusedBeforeAnythingRuns) {
  const ScreenMultiplexer screen;
  fake_tool("screen");
  // A dash in the key and a space in the value are both configuration errors, while a pane that is
  // not a bare number is not_available.
  EXPECT_EQ(screen.tag_pane("3", "a-b", "x").error().kind(), MuxError::Kind::ConfigurationError);
  EXPECT_EQ(screen.tag_pane("3", "key", "two words").error().kind(),
            MuxError::Kind::ConfigurationError);
  EXPECT_EQ(screen.find_tagged_panes("a-b", "x").error().kind(),
            MuxError::Kind::ConfigurationError);
  for (const char* pane : {"3:screen", "", "w3"})
    EXPECT_EQ(screen.tag_pane(pane, "key", "x"),
              std::unexpected(MuxError::not_available("screen")));
  {
    // Even a good marker and pane number are refused when STY names no session.
    const ScopedEnv outside("STY", nullptr);
    EXPECT_EQ(screen.tag_pane("3", "key", "x"), std::unexpected(MuxError::not_available("screen")));
    EXPECT_EQ(screen.find_tagged_panes("key", "x"),
              std::unexpected(MuxError::not_available("screen")));
  }
  EXPECT_TRUE(fake_tool("screen").calls().empty());
}

TEST_F(ScreenMarkerRefusals, ARefusedDynamicTitleStillSetsAndConfirmsTheTitle) {
  // Switching dynamic titles off fails, yet the title command still goes out, and the listing, one
  // number, tab and title per line, shows window 3 as key=v, which confirms it.
  fake_tool("screen")
      .on("-S 123.qv -p 3 -X dynamictitle off", {.err = "unknown command\n", .exit_status = 1})
      .on("-S 123.qv -p 3 -X title *", {})
      .otherwise({.out = "0\tsh\n3\tkey=v\n"});
  EXPECT_TRUE(ScreenMultiplexer().tag_pane("3", "key", "v"));
  EXPECT_TRUE(logged("screen kept dynamic titles on (older than 5.0?)"));
}

TEST_F(ScreenMarkerRefusals, ATitleNeverShownFailsAfterThirtySeconds) {
  // Some 150 rounds of two screen calls: a bare script keeps them quick,
  // counting the title commands and showing another title throughout.
  const qv_testkit::TempDir bin;
  const fs::path titles = bin.path() / "titles";
  // In "-S 123.qv -p 3 -X title TEXT" the text is the seventh argument, so the script adds one
  // line to the file per title command. Window 3 is always listed as "something else", so the
  // confirmation never comes.
  std::ofstream(bin.path() / "screen")
      << "#!/bin/sh\n"
      << "case \"$*\" in\n"
      << "  *' title '*) printf '%s\\n' \"$7\" >> " << shell_single_quote(titles.string())
      << " ;;\n"
      << "  *'-Q windows'*) printf '0\\tsh\\n3\\tsomething else\\n' ;;\n"
      << "esac\n";
  fs::permissions(bin.path() / "screen", fs::perms::owner_all);
  const ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  // The waits move this clock instead of sleeping, so the thirty seconds pass without real delay
  // and can be checked exactly.
  qv_testkit::ManualClock clock;
  const auto start = clock.now();

  EXPECT_EQ(ScreenMultiplexer(clock).tag_pane("3", "key", R"(v\1)"),
            std::unexpected(MuxError::command_failed(
                R"(screen window 3 did not keep the title "key=v\\1" within 30s)")));
  EXPECT_EQ(clock.now() - start, 30s);
  std::ifstream sent(titles);
  std::vector<std::string> lines;
  for (std::string line; std::getline(sent, line);)
    lines.push_back(line);
  // One title command at the start and one after each of 150 waits: 30s / 150 is 200ms a round.
  EXPECT_EQ(lines.size(), 151U);
  // The backslash is doubled on the way to screen's parser, so v\1 is sent as v\\1.
  EXPECT_EQ(lines.front(), R"(key=v\\1)");
}

}  // namespace
