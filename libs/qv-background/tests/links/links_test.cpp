// Opening the full application and links through a recording fake `open`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/recording_open.hpp"
#include "qv_background/links.hpp"
#include "qv_platform/launch_services.hpp"
#include "qv_testkit/fake_tool.hpp"

namespace qv_background {
namespace {

using Args = std::vector<std::string>;

// Starts openers against a recording `open` and reads back the arguments each one received. A test
// launches something, then calls openings with the number of launches so far, which waits for that
// many to run and end before the last entry is compared. The count grows through a test because
// the record is not cleared between launches. TearDown waits for the remaining openers while the
// recorder still exists, since the member is destroyed only afterwards.
class LinksTest : public ::testing::Test {
 protected:
  void TearDown() override { open_.expect_openers_reaped(); }

  std::vector<Args> openings(std::size_t expected) { return open_.openings(expected); }

  testing::RecordingOpen open_;
};

TEST_F(LinksTest, OpensTheFullApplicationByPathOrIdentifier) {
  const Args by_id = {"-b", std::string(kFullAppBundleIdentifier)};
  // Only an executable inside an application's Contents/Library/LoginItems, spelt in exactly that
  // case, leads to the outer application's path; the other cases fall back to the bundle
  // identifier.
  const struct {
    std::string_view name;
    std::optional<std::filesystem::path> executable;
    Args args;
  } cases[] = {
      {"the login item of the full application",
       "/Applications/Full.app/Contents/Library/LoginItems/Own.app/Contents/MacOS/qv-background",
       {"/Applications/Full.app"}},
      {"a plain directory", "/usr/local/bin/qv-background", by_id},
      {"a bundle outside LoginItems", "/Applications/Own.app/Contents/MacOS/qv-background", by_id},
      {"LoginItems in another case",
       "/Applications/Full.app/Contents/Library/loginitems/Own.app/Contents/MacOS/qv-background",
       by_id},
      {"too short a path", "/Own.app/Contents/MacOS/qv-background", by_id},
      {"no executable path", std::nullopt, by_id},
  };
  // Openers run side by side: each is awaited before the next starts, so
  // the recorded calls keep the order of the cases.
  std::vector<Args> expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(open_full_app(c.executable)) << c.name;
    expected.push_back(c.args);
    EXPECT_EQ(openings(expected.size()).back(), c.args) << c.name;
  }
  // Called without an argument it goes by the running program's own path, unlike the explicit
  // nullopt in the table.
  ASSERT_TRUE(open_full_app());  // this test program lies in a plain directory
  EXPECT_EQ(openings(expected.size() + 1).back(), by_id);
}

TEST_F(LinksTest, RefusesLinksThatAreNotWebLinks) {
  // The upper-case scheme is refused too, so the scheme is matched by case, and a single slash
  // after the colon is not enough.
  for (const std::string_view link :
       {"mailto:me@example.com", "file:///etc/passwd", "HTTPS://app.example/x", "http:/", ""}) {
    const auto opened = open_link(link);
    ASSERT_FALSE(opened) << link;
    EXPECT_EQ(opened.error().with_causes(),
              "refusing to open a non-web link from the tray: " + std::string(link));
  }
  EXPECT_TRUE(open_.none());
}

TEST_F(LinksTest, PrefersTheDeepLinkWhenTheApplicationHandlesIt) {
  const std::string task_link = "https://app.example/tasks/abc123?feedback=fb-1";
  const std::string plain_link = "https://example.com/page";
  // No handler is registered yet, so the task link below is opened as the web address it is.
  EXPECT_FALSE(app_handles_url("quorvel://account-limits"));
  ASSERT_TRUE(open_link(task_link));
  EXPECT_EQ(openings(1).back(), Args{task_link});
  qv_platform::launch_services::process_launch_services().set_scheme_handler(
      "quorvel", "file:///Applications/Full.app/");
  EXPECT_TRUE(app_handles_url("quorvel://account-limits"));
  // The length 13 is given because a view made from the literal alone would stop at the NUL and
  // hold only the 11 characters before it.
  EXPECT_FALSE(app_handles_url(std::string_view("quorvel://x\0y", 13)));
  EXPECT_FALSE(app_handles_url("not a url"));
  ASSERT_TRUE(open_link(task_link));
  // The path /tasks/abc123 becomes task/abc123 under the application's scheme, and the query is
  // carried over unchanged.
  EXPECT_EQ(openings(2).back(), Args{"quorvel://task/abc123?feedback=fb-1"});
  ASSERT_TRUE(open_link(plain_link));
  EXPECT_EQ(openings(3).back(), Args{plain_link});
}

TEST_F(LinksTest, AnOpenerThatCannotStartIsAnError) {
  // Overrides the PATH the fixture set up, for this test's scope only, so no `open` can be found.
  const qv_testkit::ScopedEnv empty_path("PATH", "/nonexistent");
  const auto app = open_full_app(std::nullopt);
  ASSERT_FALSE(app);
  EXPECT_TRUE(app.error().with_causes().starts_with("failed to open the Quorvel app: No such file"))
      << app.error().with_causes();
  const auto url = open_url("https://example.com/");
  ASSERT_FALSE(url);
  EXPECT_TRUE(
      url.error().with_causes().starts_with("failed to open https://example.com/: No such"));

  ::testing::internal::CaptureStderr();
  // Nothing is returned to a caller here, so failures show only on standard error: one line each,
  // naming the link and then the whole chain of causes.
  open_clicked_link("https://example.com/");
  open_clicked_link("mailto:x");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "qv-background could not open https://example.com/: failed to open https://example.com/: "
      "No such file or directory (os error 2)\n"
      "qv-background could not open mailto:x: refusing to open a non-web link from the tray: "
      "mailto:x\n");
}

TEST_F(LinksTest, LeavesNoZombie) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(open_url("https://example.com/" + std::to_string(i)));
  // Waits for all three to run and end, so the check after it does not race with an opener still
  // at work.
  ASSERT_EQ(openings(3).size(), 3u);
  // Each opener has ended once recorded; a zombie would stay a child.
  open_.expect_openers_reaped();
}

}  // namespace
}  // namespace qv_background
