// Notifications: the bundle test, installation, posting through the
// notification-centre stand-in, and clicks delivered on the UI thread.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv_background/notifications.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/notification_delivery.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background::notifications {
namespace {

namespace un = qv_platform::user_notifications;
using qv_platform::MainBundle;

// Clicked links, and whether each click ran on the UI thread.
struct Clicks {
  // Held while the other members are read or written, since a click could be recorded on a thread
  // other than the test's.
  std::mutex mutex;
  std::vector<std::string> links;
  // Borrowed from the running test, which must set it back to null before its loop is destroyed.
  qv_platform::ui::EventLoop* loop = nullptr;
  std::vector<bool> on_ui_thread;
};
// The click handler is a plain function with no context of its own, so its record has to be
// reachable from anywhere and outlives each test. A test using it must clear it first.
Clicks& clicks() {
  static Clicks record;
  return record;
}
void record_click(std::string_view link) {
  Clicks& record = clicks();
  const std::scoped_lock lock(record.mutex);
  // The link is copied because the view need not outlive the call. Both vectors grow together, so
  // entry i of one belongs to entry i of the other; without a loop the thread counts as the wrong
  // one.
  record.links.emplace_back(link);
  record.on_ui_thread.push_back(record.loop != nullptr && record.loop->on_ui_thread());
}

// An executable at `<dir>/<bundle>/Contents/MacOS/qv-background` with an
// Info.plist declaring `identifier` (none: no such key).
std::filesystem::path make_bundle(const std::filesystem::path& dir, std::string_view bundle,
                                  std::optional<std::string_view> identifier) {
  const auto contents = dir / bundle / "Contents";
  std::filesystem::create_directories(contents / "MacOS");
  std::ofstream(contents / "MacOS" / "qv-background") << "";
  std::ofstream plist(contents / "Info.plist");
  plist << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
        << "<key>CFBundleName</key><string>Quorvel Background</string>\n";
  // The line break and spaces between key and value make the reader cope with whitespace there.
  if (identifier)
    plist << "<key>CFBundleIdentifier</key>\n  <string>" << *identifier << "</string>\n";
  plist << "</dict></plist>\n";
  // The plist stream is closed as the function returns, so the caller finds the file whole.
  return contents / "MacOS" / "qv-background";
}

TEST(Bundled, NeedsAnIdentifierAndAnAppPath) {
  qv_testkit::TempDir dir("qv-bundle");
  // An identifier alone is not enough, as the upper-case extension shows, and neither is an .app
  // path alone. The subdirectories keep Own.APP and Own.app apart on a file system that ignores
  // case. The plain directory is never created, so there is no plist to read.
  const struct {
    std::string_view name;
    std::filesystem::path executable;
    bool bundled;
  } cases[] = {
      {"an application bundle",
       make_bundle(dir.path(), "Quorvel Background Process.app", "com.quorvel.background"), true},
      {"upper-case extension",
       make_bundle(dir.path() / "upper", "Own.APP", "com.quorvel.background"), false},
      {"no identifier", make_bundle(dir.path() / "none", "Own.app", std::nullopt), false},
      {"a plain directory", dir.path() / "bin" / "qv-background", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(macos::bundled(qv_platform::bundle_of_executable(c.executable)), c.bundled) << c.name;
  const MainBundle bundle = qv_platform::bundle_of_executable(cases[0].executable);
  EXPECT_EQ(bundle.identifier, "com.quorvel.background");
  // The bundle's path is the .app directory, three levels above the executable.
  EXPECT_EQ(bundle.path, dir.path() / "Quorvel Background Process.app");
}

class NotificationsTest : public ::testing::Test {
 protected:
  // Each call builds a new set of services over the same members, so install and post see one
  // centre and one list of lines. The pointers and the lambda refer to the fixture, so the result
  // must not outlive it.
  NotificationServices services(bool bundled) {
    return NotificationServices{
        .bundle = bundled ? MainBundle{"com.quorvel.background", "/Applications/Own.app"}
                          : MainBundle{std::nullopt, "/usr/local/bin"},
        .center = &center_,
        .launch_services = &launch_services_,
        .diagnose = [this](std::string_view line) { lines_.emplace_back(line); },
        .click_handler = &record_click,
    };
  }

  un::RecordingNotificationCenter center_;
  qv_platform::launch_services::RecordingLaunchServices launch_services_;
  std::vector<std::string> lines_;
};

TEST_F(NotificationsTest, OutsideABundleNotificationsAreOff) {
  install(services(false));
  post(services(false), "title", "body", "https://x");
  // Two calls, one line: installing and posting outside a bundle do not both report it.
  EXPECT_EQ(lines_, std::vector<std::string>{"qv-background is not running from Quorvel Background "
                                             "Process.app; notifications are off"});
  EXPECT_EQ(center_.delegate(), nullptr);
  EXPECT_TRUE(center_.authorization_requests().empty());
  EXPECT_TRUE(launch_services_.registrations().empty());
}

TEST_F(NotificationsTest, InstallRegistersTheBundleAndADelegate) {
  // Makes the registration fail, to show that the failure is only reported and the delegate is
  // still set.
  launch_services_.answer_registrations_with(-43);
  install(services(true));
  // The bundle's path is passed on as a file URL with a trailing slash, the form for a directory.
  EXPECT_EQ(launch_services_.registrations(),
            (std::vector<qv_platform::launch_services::RecordingLaunchServices::Registration>{
                {"file:///Applications/Own.app/", true}}));
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "qv-background could not register its bundle with Launch Services (-43)"});
  EXPECT_NE(center_.delegate(), nullptr);
}

TEST_F(NotificationsTest, EachPostAsksAndDeliversANewNotification) {
  post(services(true), "Quorvel needs your input", "body", "https://app.example/l");
  post(services(true), "Quorvel needs your input", "body", "https://app.example/l");
  post(services(true), "no link", "body", std::nullopt);
  // Permission is asked for on every post, not just the first.
  EXPECT_EQ(center_.authorization_requests(), (std::vector<unsigned>{6, 6, 6}));
  const auto delivered = center_.delivered();
  ASSERT_EQ(delivered.size(), 3u);
  // Equal content still gets a new identifier, so the second notification does not take the place
  // of the first.
  EXPECT_NE(delivered[0].identifier, delivered[1].identifier);
  EXPECT_EQ(delivered[0].identifier.size(), 36u);
  EXPECT_EQ(
      delivered[0].content,
      (un::NotificationContent{.title = "Quorvel needs your input",
                               .body = "body",
                               .default_sound = true,
                               .user_info = {{"link", std::string("https://app.example/l")}}}));
  // Without a link the key is left out altogether, not stored with an empty value.
  EXPECT_TRUE(delivered[2].content.user_info.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(NotificationsTest, RefusalsAreReported) {
  // The answer holds whether permission was granted, then an error text. When refused, that text
  // is reported if there is one and a fixed wording if not; when granted, the text is ignored and
  // only the centre's own refusal counts.
  const struct {
    std::string_view name;
    un::RecordingNotificationCenter::AuthorizationAnswer answer;
    std::optional<std::string> delivery_error;
    std::string line;
  } cases[] = {
      {"refused without an error",
       {false, std::nullopt},
       std::nullopt,
       "qv-background notifications are not allowed: turned off in System Settings"},
      {"refused with an error",
       {false, "Notifications are not allowed for this application"},
       std::nullopt,
       "qv-background notifications are not allowed: Notifications are not allowed for this "
       "application"},
      {"granted despite an error, then refused by the centre",
       {true, "ignored"},
       "quota exceeded",
       "qv-background could not post a notification: quota exceeded"},
  };
  for (const auto& c : cases) {
    // One fixture serves all the cases, so the lines of the case before must go, or the exact
    // comparison below would fail.
    lines_.clear();
    center_.answer_authorization(c.answer);
    center_.refuse_delivery(c.delivery_error);
    post(services(true), "t", "b", std::nullopt);
    EXPECT_EQ(lines_, std::vector{c.line}) << c.name;
    EXPECT_TRUE(center_.delivered().empty()) << c.name;
  }
}

TEST_F(NotificationsTest, ClicksOpenStringLinksOnTheUiThread) {
  auto loop = qv_platform::ui::EventLoop::create().value();
  qv_platform::ui::deliver_notification_actions_on(center_, *loop);
  {
    // The block releases the lock before any click is delivered: record_click takes the same
    // mutex, later on this very thread, and a std::mutex locked twice by one thread would hang or
    // worse.
    const std::scoped_lock lock(clicks().mutex);
    clicks().links.clear();
    clicks().on_ui_thread.clear();
    clicks().loop = loop.get();
  }
  install(services(true));
  post(services(true), "t", "b", "https://app.example/one");
  post(services(true), "t", "b", std::nullopt);
  post(services(true), "t", "b", "https://app.example/dismissed");
  // Goes to the centre directly, because post only takes text links and this one needs a number
  // under the same key.
  un::NotificationRequest number_link{.identifier = "N", .content = {}};
  number_link.content.user_info.emplace("link", std::int64_t{7});
  center_.add_request(number_link, [](const auto&) {});
  const auto delivered = center_.delivered();

  int completions = 0;
  const auto done = [&completions] { ++completions; };
  // A click reaches the delegate only on the UI thread's next turn.
  std::jthread clicker([&] {
    EXPECT_TRUE(center_.click(delivered[0].identifier, done));
    EXPECT_TRUE(center_.click(delivered[1].identifier, done));
    EXPECT_TRUE(center_.dismiss(delivered[2].identifier, done));
    EXPECT_TRUE(center_.click("N", done));
  });
  // Joining first means the clicks have been made, yet no completion has run. It also keeps the
  // plain counter free of races, since only this thread's loop turn raises it.
  clicker.join();
  EXPECT_EQ(completions, 0);
  loop->process_pending();
  // Three clicks and one dismissal: each completion runs, whether or not a link was opened.
  EXPECT_EQ(completions, 4);

  unsigned presented = 0;
  EXPECT_TRUE(
      center_.present_in_front(delivered[0].identifier, [&](unsigned o) { presented = o; }));
  // The presentation answer also waits for the loop's next turn, like the clicks.
  loop->process_pending();
  EXPECT_EQ(presented, 26u);

  const std::scoped_lock lock(clicks().mutex);
  // Of the four actions only the first opens something; the others have no link, were dismissed,
  // or carry a link that is not a string.
  EXPECT_EQ(clicks().links, std::vector<std::string>{"https://app.example/one"});
  EXPECT_EQ(clicks().on_ui_thread, std::vector<bool>{true});
  // The record is static while the loop ends with this test, so the pointer would dangle.
  clicks().loop = nullptr;
}

}  // namespace
}  // namespace qv_background::notifications
