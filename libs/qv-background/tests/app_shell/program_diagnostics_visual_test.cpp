// The diagnostic modes that draw, run through the built program: the review
// captures into a fresh directory, the preview of one scenario, the sample
// notification seen through the notification centre stand-in's journal, and
// the tray gallery; and the failures that come before any window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/png_header.hpp"
#include "program_fixture.hpp"
#include "qv_background/diagnostics/visual_capture_scenarios.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/value.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

namespace fs = std::filesystem;

// The program's own lines, without the sanitizer's report of the
// suppressions it used at exit.
std::vector<std::string> diagnostic_lines(const std::string& errors) {
  std::vector<std::string> lines = lines_of(errors);
  // This drops "Error:" lines as well, so the tests of failures compare run.errors() directly, and
  // failed assertions print the unfiltered text.
  std::erase_if(lines, [](const std::string& line) { return !line.starts_with("qv-background"); });
  return lines;
}

// Waits until the run has written `line` on stderr (or ended); whether it has.
bool says(ProgramRun& run, const std::string& line) {
  // The line end is part of the search, so a line that is only half written does not count yet.
  const auto said = [&] { return run.errors().find(line + "\n") != std::string::npos; };
  // Waiting also stops when the program ends, so that an early failure does not cost the whole
  // hang guard. The second said() then tells the two outcomes apart and still finds a line written
  // just before the exit.
  return qv_testkit::eventually([&] { return said() || !run.running(); }, kProgramHangGuard) &&
         said();
}

// The program placed inside an application bundle, where notifications work.
fs::path bundled_program(const ProgramHome& home) {
  const fs::path contents = home.dir.path() / "Quorvel Background Process.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  // The stream is a temporary and closes at the end of this statement, so the property list is
  // complete on disk before any run can read it.
  std::ofstream(contents / "Info.plist")
      << "<plist><dict><key>CFBundleIdentifier</key>"
         "<string>dev.quorvel.background</string></dict></plist>\n";
  const fs::path program = contents / "MacOS" / "qv-background";
  // The build is large: a second name for it is enough where one can be made.
  std::error_code linked;
  // A hard link has no target path that could lead back to the build directory, as a symbolic link
  // would. It cannot cross file systems; the error code overload reports that without throwing,
  // and the copy takes over.
  fs::create_hard_link(QV_BACKGROUND_PROGRAM, program, linked);
  if (linked)
    fs::copy_file(QV_BACKGROUND_PROGRAM, program);
  return program;
}

TEST(QvBackgroundDiagnostics, CaptureVisualsWritesBothThemesOfEveryScenarioIntoAFreshDirectory) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const ProgramHome home;
  // Neither "review" nor "today" exists yet, so the run has to create both levels.
  const fs::path directory = home.dir.path() / "review" / "today";
  ProgramRun run(home, {"--capture-visuals", directory.string()}, (*server)->display(), "capture");
  ASSERT_EQ(run.exit_status(), 0) << run.errors();

  const std::vector<std::string> lines = diagnostic_lines(run.errors());
  // One summary line and 42 file names: 21 scenarios in two themes.
  ASSERT_EQ(lines.size(), 43U) << run.errors();
  EXPECT_EQ(lines[0], "qv-background capture-visuals: wrote 42 screenshots");
  std::vector<std::string> named;
  for (std::size_t index = 1; index < lines.size(); ++index) {
    const std::string prefix = "qv-background capture-visuals: " + directory.string() + "/";
    ASSERT_TRUE(lines[index].starts_with(prefix)) << lines[index];
    named.push_back(lines[index].substr(prefix.size()));
  }
  std::vector<std::string> on_disk;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    on_disk.push_back(entry.path().filename().string());
  std::ranges::sort(on_disk);
  // The sorted copy serves the comparison with the directory, whose listing has no fixed order.
  // The original order in `named` is still needed for the check by theme below.
  std::vector<std::string> sorted = named;
  std::ranges::sort(sorted);
  // A name listed twice, a file that was never named and a name without a file each make the two
  // lists differ.
  EXPECT_EQ(on_disk, sorted) << "every file written is named once";

  // Dark first, then light, each in table order.
  std::size_t index = 0;
  // The index runs on across both themes: 0 to 20 are the dark pictures, 21 to 41 the light ones.
  for (const std::string theme : {"dark", "light"}) {
    for (const VisualCaptureScenario& row : visual_capture_scenarios()) {
      const std::string& name = named.at(index++);
      const auto size = png_size(directory / name);
      ASSERT_TRUE(size.has_value()) << name;
      EXPECT_EQ(size->width, 640U) << name;
      // For the scenario chat-partial-fanout in the dark theme the name must be
      // "qvui-chat-partial-fanout-640x", the height in digits, then "-x11-dark.png".
      const std::string stem = "qvui-" + std::string(row.slug) + "-640x";
      const std::string tail = "-x11-" + theme + ".png";
      // This has to hold before the height is cut out: the lengths of stem and tail are subtracted
      // from the length of the name below.
      ASSERT_TRUE(name.starts_with(stem) && name.ends_with(tail)) << name;
      // The name holds the logical height rounded, the picture every pixel
      // row the window covers.
      const int named_height =
          std::stoi(name.substr(stem.size(), name.size() - stem.size() - tail.size()));
      // A window 300.4 units high would be named 300 yet cover 301 rows, so a difference of one is
      // allowed. The cast comes before the subtraction because an unsigned height would wrap
      // around when it is the larger of the two.
      EXPECT_LE(std::abs(named_height - static_cast<int>(size->height)), 1) << name;
    }
  }
}

TEST(QvBackgroundDiagnostics, ACaptureDirectoryThatCannotBeMadeFailsBeforeAnyWindow) {
  const ProgramHome home;
  // A regular file where a parent directory is needed makes the creation fail for every user, root
  // included, which a directory without write permission would not.
  std::ofstream(home.dir.path() / "a-file") << "in the way\n";
  const fs::path directory = home.dir.path() / "a-file" / "captures";
  // No display: had it got as far as the window, the backend would fail.
  ProgramRun run(home, {"--capture-visuals", directory.string()}, std::nullopt, "no-dir");
  EXPECT_EQ(run.exit_status(), 1);
  EXPECT_EQ(run.errors(), "Error: creating visual capture directory " + directory.string() +
                              "\n\nCaused by:\n    Not a directory (os error 20)\n");
}

TEST(QvBackgroundDiagnostics, AnUnknownPreviewScenarioListsAllTwentyOneBeforeAnyWindow) {
  const ProgramHome home;
  ProgramRun run(home, {"--preview", "coding-nothing"}, std::nullopt, "unknown-preview");
  EXPECT_EQ(run.exit_status(), 1);
  // The expected list is built from the table itself, in table order, with each slug in quotes and
  // a comma before all but the first.
  std::string slugs;
  for (const VisualCaptureScenario& row : visual_capture_scenarios())
    slugs += (slugs.empty() ? "\"" : ", \"") + std::string(row.slug) + "\"";
  // The list above would follow any change to the table, so the number of scenarios is pinned
  // separately.
  ASSERT_EQ(visual_capture_scenarios().size(), 21U);
  EXPECT_EQ(run.errors(),
            "Error: unknown preview scenario coding-nothing; expected one of [" + slugs + "]\n");
}

TEST(QvBackgroundDiagnostics, APreviewShowsItsScenarioAndRunsOn) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const ProgramHome home;
  ProgramRun run(home, {"--preview", "chat-partial-fanout"}, (*server)->display(), "preview");
  // A preview does not end by itself, so the test waits for its line; exit_status() would sit out
  // the whole hang guard. The run's destructor kills the program afterwards.
  ASSERT_TRUE(says(run, "qv-background preview: showing chat-partial-fanout")) << run.errors();
  EXPECT_TRUE(run.running()) << "it runs until it is stopped";
  EXPECT_FALSE(fs::exists(home.lock_path())) << "no instance lock";
}

TEST(QvBackgroundDiagnostics, ThePreviewNotificationIsPostedThroughTheNotificationCentre) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  ProgramHome home;
  // The home is not const here because its program is replaced, and that must happen before the
  // run below starts whatever home.program names.
  home.program = bundled_program(home);
  const fs::path journal = home.dir.path() / "notifications.journal";
  const std::string link = "https://quorvel.example/tasks/7?feedback=preview";
  ProgramRun run(home, {"--preview-notification", link}, (*server)->display(), "notification",
                 {"QV_NOTIFICATION_JOURNAL=" + journal.string()});
  ASSERT_TRUE(says(run, "qv-background preview: notification posted")) << run.errors();

  // The journal is read only after the program has reported the notification on stderr; reading it
  // earlier could find it empty.
  const std::vector<std::string> posted = lines_of(read_text_file(journal));
  ASSERT_EQ(posted.size(), 1U);
  const auto notification = qv_json::parse(posted[0]);
  ASSERT_TRUE(notification) << posted[0];
  EXPECT_EQ(notification->find("title")->as_string(), "Quorvel needs your input");
  EXPECT_EQ(notification->find("body")->as_string(),
            "Should the migration keep the old column? It needs the diff view. Click to open it.");
  // The link has a query part, so this also shows that it arrives whole and not cut at the
  // question mark.
  EXPECT_EQ(notification->find("user_info")->find("link")->as_string(), link);
  EXPECT_TRUE(run.running());
}

TEST(QvBackgroundDiagnostics, TheTrayGalleryIsOneSheetWrittenWithoutAWindow) {
  const ProgramHome home;
  const fs::path gallery = home.dir.path() / "tray-gallery.png";
  // Without a display the run could not open a window, so success shows that the gallery is drawn
  // without one.
  ProgramRun run(home, {"--capture-tray-gallery", gallery.string()}, std::nullopt, "gallery");
  EXPECT_EQ(run.exit_status(), 0) << run.errors();
  EXPECT_EQ(diagnostic_lines(run.errors()),
            std::vector<std::string>{"qv-background tray gallery: " + gallery.string()});
  EXPECT_EQ(png_size(gallery), (PngSize{840, 960}));
}

}  // namespace
}  // namespace qv_background::testing
