// The feedback feed's poll loop against the fake daemon: what it sends to
// the status bar, what it notifies, and what failed polls leave alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_rest_daemon.hpp"
#include "feed_harness.hpp"
#include "qv_background/activity_feed/feedback_feed.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background::activity_feed {
namespace {

using namespace std::chrono_literals;
using qv_server::fake_daemon::FakeRestDaemon;
using testing::FeedHarness;
using tray::TrayUpdate;
using tray_feedback::FeedbackEntry;
using Feedback = tray::tray_update::Feedback;

// A pending question as the daemon's REST answer shows it; only the id and the delivery state
// vary. entry() is its parsed counterpart, so question and link must keep the same wording in
// both.
std::string item(std::string_view id, std::string_view state) {
  return R"({"feedbackId": ")" + std::string(id) +
         R"(", "taskId": "t", "type": "question", "question": "Ship )" + std::string(id) +
         R"(?", "status": "pending", "delivery": {"channel": "tray", "mode": "request", "needs": [],)"
         R"( "unmet": [], "link": "https://app.example/tasks/task-1?feedback=)" +
         std::string(id) + R"(", "state": ")" + std::string(state) +
         R"(", "deliveredAt": "2024-01-01T00:00:00Z"}})";
}

// One scripted answer whose JSON body is a tray feed of `items`.
std::string answer(const std::vector<std::string>& items) {
  std::string body = R"({"channel": "tray", "items": [)";
  for (std::size_t i = 0; i < items.size(); ++i)
    body += (i > 0 ? ", " : "") + items[i];
  body += "]}";
  // The body travels as a string inside the JSON script, so its quotes and backslashes are escaped
  // once more: {"channel" becomes {\"channel\". Control characters are not handled, so items must
  // not contain any.
  std::string escaped;
  for (const char c : body) {
    if (c == '"' || c == '\\')
      escaped += '\\';
    escaped += c;
  }
  return R"({"body": ")" + escaped + R"("})";
}

// The entry the feed should make of item(id, state). `needs` is empty on the wire, yet the feed
// fills in "answering in place". In the test below, the states "delivered" and "failed" count as
// outstanding and "retracted" does not.
FeedbackEntry entry(std::string_view id, bool outstanding) {
  return {.feedback_id = std::string(id),
          .question = "Ship " + std::string(id) + "?",
          .link = "https://app.example/tasks/task-1?feedback=" + std::string(id),
          .needs = {"answering in place"},
          .outstanding = outstanding,
          .mockup = false};
}

// One call of the notifier, kept by value so that whole sequences of calls can be compared.
struct Notified {
  std::string title;
  std::string body;
  std::optional<std::string> link;
  friend bool operator==(const Notified&, const Notified&) = default;
};

// Seven scripted answers are polled in order. Poll 1 shows a and notifies it; poll 2 is identical
// and sends nothing; poll 3 retracts a and adds b, notifying b; poll 4 brings a back. Polls 5 to 7
// fail by status, by type and by a malformed item, and leave the shown list as it was.
TEST(FeedbackFeed, SendsChangedListsAndNotifiesNewRequests) {
  const std::string script =
      R"({"/api/v1/feedback-deliveries?channel=tray": [)" + answer({item("a", "delivered")}) +
      ", " + answer({item("a", "delivered")}) + ", " +
      answer({item("a", "retracted"), item("b", "failed")}) + ", " +
      answer({item("a", "delivered"), item("b", "failed")}) + ", " +
      R"({"status": 503, "body": "{}"}, {"content_type": "text/plain", "body": "{}"}, )"
      R"({"body": "{\"channel\": \"tray\", \"items\": [1]}"}]})";
  FakeRestDaemon daemon(script);
  FeedHarness harness(9);
  // The seventh wait comes after the last scripted answer. Polls 8 and 9 then find no daemon, and
  // only the first of them sends the empty list.
  harness.at_wait(7, [&] { daemon.kill(); });
  std::vector<Notified> notified;
  const FeedbackNotifier notify = [&](const tray_feedback::NotificationText& text,
                                      const std::optional<std::string>& link) {
    // Text and link arrive by reference, so they are copied to outlast the call.
    notified.push_back({text.title, text.body, link});
  };
  auto [sender, inbox] = qv_base::channel<TrayUpdate>();
  run_feedback_feed(daemon.pid_file(), sender, notify, harness.pacing());

  EXPECT_EQ(testing::drain(inbox),
            (std::vector<TrayUpdate>{
                Feedback{{entry("a", true)}}, Feedback{{entry("a", false), entry("b", true)}},
                Feedback{{entry("a", true), entry("b", true)}},
                Feedback{{}},  // the daemon is gone: the section empties once
            }));
  const auto notice = [](std::string_view id) {
    return Notified{"Quorvel needs your input",
                    "Ship " + std::string(id) + "? It needs answering in place. Click to open it.",
                    "https://app.example/tasks/task-1?feedback=" + std::string(id)};
  };
  // a appears twice: it was retracted in between, so its return at poll 4 counts as a new request.
  // Staying outstanding from poll 1 to poll 2 did not notify again.
  EXPECT_EQ(notified, (std::vector{notice("a"), notice("b"), notice("a")}));
  // Three polls failed but only two lines are expected: the answer whose item is the number 1 is
  // passed over without a message.
  EXPECT_EQ(harness.lines(), (std::vector<std::string>{
                                 "qv-background tray feedback feed unavailable: HTTP 503",
                                 "qv-background tray feedback feed unavailable: response is not "
                                 "application/json"}));
  // Success, failure and a missing daemon all lead to the same five seconds; this feed has no
  // longer pause for an unavailable daemon.
  EXPECT_EQ(harness.waits(), std::vector<std::chrono::seconds>(9, 5s));
  EXPECT_EQ(daemon.rest_requests().at(0).find("accept")->as_string(), "application/json");
}

TEST(FeedbackFeed, WithoutADaemonNothingIsSent) {
  qv_testkit::TempDir dir("qv-feedback-feed");
  FeedHarness harness(2);
  auto [sender, inbox] = qv_base::channel<TrayUpdate>();
  run_feedback_feed(dir.path() / "server.pid", sender, {}, harness.pacing());
  // Not even an empty list is sent, because no earlier list needs clearing. Compare the single
  // empty Feedback above, which follows a shown one.
  EXPECT_TRUE(testing::drain(inbox).empty());
  EXPECT_EQ(harness.waits(), (std::vector{5s, 5s}));
}

}  // namespace
}  // namespace qv_background::activity_feed
