// The texts that tmux, a shell or screen's own command parser would read as
// more than text reach GNU Screen as they are through every operation of the
// backend that takes text, and read back from a real screen session
// unchanged; a text no command line can carry is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux/command_text.hpp"
#include "qv_mux_core/pane_marker.hpp"
#include "qv_mux_testing/hostile_texts.hpp"
#include "qv_mux_testing/stdin_from_null.hpp"
#include "screen_fixture.hpp"

namespace qv_mux_screen_hostile_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux::utils::shell_single_quote;
using qv_mux_core::MuxError;
using qv_mux_core::PaneLocation;
using qv_mux_core::SplitDirection;
using qv_mux_testing::HostileText;
using qv_mux_testing::HostileTextFiles;
using qv_testkit::PrivateScreen;

class ScreenHostileText : public qv_mux_screen_tests::ScreenSessionTest {
 protected:
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_FALSE(fs::exists(hostile_.marker())) << "a text ran as a command";
    }
    ScreenSessionTest::TearDown();
  }

  // A shell command that writes "<text>|<$PWD>" to `out` once complete.
  [[nodiscard]] static std::string report_command(std::string_view text, const fs::path& out) {
    return HostileTextFiles::report_command(shell_single_quote(text), out);
  }

  // The number of a new window whose shell copies what is typed into `out`,
  // up to a C-d at the start of a line.
  [[nodiscard]] std::string typing_window(const fs::path& out) const {
    const std::string title = "typing-" + out.filename().string();
    EXPECT_TRUE(screen_
                    .screen({"-S", sty_, "-X", "screen", "-t", title, "sh", "-c",
                             HostileTextFiles::typing_command(out)})
                    .ok());
    const auto windows = screen_.windows();
    const auto typing = std::ranges::find(windows, title, &PrivateScreen::Window::title);
    return typing == windows.end() ? std::string() : typing->number;
  }

  [[nodiscard]] bool has_window_titled(std::string_view title) const {
    const auto windows = screen_.windows();
    return std::ranges::find(windows, title, &PrivateScreen::Window::title) != windows.end();
  }

  HostileTextFiles hostile_;
};

TEST_F(ScreenHostileText, NewWindowsTakeTitlesDirectoriesAndCommandsAsTheyAre) {
  const auto screen = backend();
  std::size_t row = 0;
  for (const HostileText& hostile : hostile_.texts()) {
    SCOPED_TRACE(hostile.label);
    const fs::path dir = hostile_.directory_named(hostile, ++row);
    const fs::path out = hostile_.root() / ("window-" + std::to_string(row));

    // The window stays, its shell waiting for input, so its title can be
    // read.
    EXPECT_EQ(
        screen.open_window({.title = hostile.text,
                            .cwd = &dir,
                            .init_command = report_command(hostile.text, out) + " && exec cat"}),
        hostile.text);
    EXPECT_EQ(file_written_by_window(out), hostile.text + "|" + dir.string());
    if (hostile.screen_keeps_as_title) {
      EXPECT_TRUE(has_window_titled(hostile.text));
    }
  }
}

TEST_F(ScreenHostileText, SplitPanesTakeDirectoriesAndCommandsAsTheyAre) {
  const auto screen = backend();
  std::size_t row = 0;
  for (const HostileText& hostile : hostile_.texts()) {
    SCOPED_TRACE(hostile.label);
    const fs::path dir = hostile_.directory_named(hostile, ++row);
    const fs::path out = hostile_.root() / ("split-" + std::to_string(row));

    ASSERT_TRUE(screen.split_pane("0", std::nullopt, SplitDirection::Auto, std::nullopt,
                                  {.cwd = &dir}, report_command(hostile.text, out)));
    EXPECT_EQ(file_written_by_window(out), hostile.text + "|" + dir.string());
    // One region again, so the next split has room.
    ASSERT_TRUE(screen_.screen({"-S", sty_, "-X", "only"}).ok());
  }
}

TEST_F(ScreenHostileText, TypedTextArrivesAsWritten) {
  const auto screen = backend();
  std::size_t row = 0;
  for (const HostileText& hostile : hostile_.texts()) {
    SCOPED_TRACE(hostile.label);
    const fs::path out = hostile_.root() / ("typed-" + std::to_string(++row));
    const std::string window = typing_window(out);
    ASSERT_FALSE(window.empty());

    ASSERT_TRUE(screen.run_command(window, hostile.text, {}));
    ASSERT_TRUE(screen.send_text(window, hostile.text));
    ASSERT_TRUE(screen.send_text(window, "\n\x04"));
    EXPECT_EQ(file_written_by_window(out), hostile.text + "\n" + hostile.text + "\n");
  }
}

TEST_F(ScreenHostileText, MarkersKeepEveryValueATitleCanHold) {
  ASSERT_TRUE(screen_.screen({"-S", sty_, "-X", "screen", "-t", "agent"}).ok());
  const auto screen = backend();
  for (const HostileText& hostile : hostile_.texts()) {
    SCOPED_TRACE(hostile.label);
    const auto marker = qv_mux_core::pane_marker_name("qv_hostile", hostile.text);
    const auto tagged = screen.tag_pane("1", "qv_hostile", hostile.text);
    if (!marker) {
      // White space and control characters cannot stand in a marker.
      EXPECT_EQ(tagged, std::unexpected(marker.error()));
      continue;
    }
    ASSERT_TRUE(tagged) << tagged.error().to_string();
    EXPECT_EQ(screen_.windows().at(1), (PrivateScreen::Window{"1", *marker}));
    EXPECT_EQ(screen.find_tagged_panes("qv_hostile", hostile.text),
              (std::vector<PaneLocation>{{"1", "1"}}));
  }
}

TEST_F(ScreenHostileText, ATextHoldingANulByteIsRefused) {
  const auto screen = backend();
  const std::string nul(qv_mux_testing::kTextWithNul);
  const auto refused = [](const auto& result, std::string_view step) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), MuxError::Kind::ConfigurationError);
    EXPECT_TRUE(result.error().text().starts_with("screen " + std::string(step) + " cannot take "))
        << result.error().text();
    EXPECT_TRUE(
        result.error().text().ends_with(": a command-line argument ends at its first NUL byte"))
        << result.error().text();
  };
  refused(screen.open_window({.title = nul}), "screen -t task");
  refused(screen.run_command("0", nul, {}), "stuff command");
  refused(screen.send_text("0", nul), "stuff text");
  refused(screen.focus_window(nul), "select window");
  refused(
      screen.split_pane(std::nullopt, std::nullopt, SplitDirection::Auto, std::nullopt, {}, nul),
      "stuff split command");
  EXPECT_FALSE(has_window_titled("before"));

  const qv_mux_testing::StdinFromNull no_terminal;
  const qv_testkit::ScopedEnv outside("STY", nullptr);
  refused(screen.start_session(nul, std::nullopt, {}), "create detached session");
  EXPECT_EQ(screen_.sessions(), std::vector<std::string>{sty_});
}

}  // namespace
}  // namespace qv_mux_screen_hostile_tests
