// The activity feed against the fake daemon's REST endpoint: server-sent
// event framing, the strict reading of frames, and what reaches the status
// bar when a stream ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake_rest_daemon.hpp"
#include "feed_harness.hpp"
#include "qv_background/activity_feed/activity_feed.hpp"
#include "qv_background/activity_feed/wire_activity.hpp"
#include "qv_json/write.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "raw_http_server.hpp"

namespace qv_background::activity_feed {
namespace {

using namespace std::chrono_literals;
using qv_server::fake_daemon::FakeRestDaemon;
using testing::FeedHarness;
using tray::ActivitySnapshot;
using tray::TrayUpdate;
using Activity = tray::tray_update::Activity;

// Parses to simple_snapshot(). The tests compare the two, so a value changed in one has to change
// in the other.
constexpr std::string_view kFrame =
    R"({"activeAgents": 2, "tokensPerSec": 12.5, "targetTokensPerSec": 40})";

// Holds just the three values kFrame carries. The rest stay at their defaults, so comparing with
// it also proves that keys absent from a frame leave those defaults alone.
ActivitySnapshot simple_snapshot() {
  return {.tokens_per_sec = 12.5, .target_tokens_per_sec = 40, .active_agents = 2};
}

// A script answering the token stream once with `chunks`, then 404.
std::string stream_script(const std::vector<std::string>& chunks) {
  // Built from the inside out, since each finished value is moved into its parent: chunks go into
  // an answer, the answer into a list, and the list under the request path.
  qv_json::Value list = qv_json::Value::array();
  for (const auto& chunk : chunks)
    list.push(chunk);
  qv_json::Value answer = qv_json::Value::object();
  answer.push("content_type", "text/event-stream");
  answer.push("chunks", std::move(list));
  qv_json::Value answers = qv_json::Value::array();
  answers.push(std::move(answer));
  qv_json::Value script = qv_json::Value::object();
  script.push(std::string(kTokenMetricsPath), std::move(answers));
  return qv_json::to_compact(script);
}

// What one finished run left behind: the updates sent to the status bar, the pauses the feed asked
// for, and its diagnostic lines, each in order.
struct FeedRun {
  std::vector<TrayUpdate> updates;
  std::vector<std::chrono::seconds> waits;
  std::vector<std::string> lines;
};

// Runs the feed on the test's own thread until its `waits`-th wait, which FeedHarness answers with
// false. With the default of 1 the feed connects at most once. The inbox is drained after the feed
// has returned, so no update can still be on its way.
FeedRun run_once(const std::filesystem::path& pid_file, std::size_t waits = 1) {
  FeedHarness harness(waits);
  auto [sender, inbox] = qv_base::channel<TrayUpdate>();
  run_activity_feed(pid_file, sender, harness.pacing());
  return {testing::drain(inbox), harness.waits(), harness.lines()};
}

// The updates expected of a stream that delivered frames and then ended: one per snapshot, then
// one empty Activity that withdraws the last. Three snapshots give four updates. An empty list
// would still give the withdrawal, so a run without frames must not be compared with this.
std::vector<TrayUpdate> snapshots_then_none(std::vector<ActivitySnapshot> snapshots) {
  std::vector<TrayUpdate> updates;
  for (auto& snapshot : snapshots)
    updates.emplace_back(Activity{std::move(snapshot)});
  updates.emplace_back(Activity{std::nullopt});
  return updates;
}

// Each case lists the chunks the daemon sends and how many snapshots must come out. In the first,
// the JSON object is cut after "2," and spread over two data lines. Only when both are joined does
// it parse, and it then equals kFrame. With two spaces after the colon, a space left in front of
// the object is harmless to JSON.
TEST(ActivityFeed, FramesServerSentEvents) {
  const struct {
    std::string_view name;
    std::vector<std::string> chunks;
    std::size_t frames;
  } cases[] = {
      {"data lines are joined by a line feed",
       {"data: {\"activeAgents\": 2,\n",
        "data: \"tokensPerSec\": 12.5, \"targetTokensPerSec\": 40}\n\n"},
       1},
      {"no space, one space and two spaces after the colon",
       {"data:" + std::string(kFrame) + "\n\n", "data: " + std::string(kFrame) + "\n\n",
        "data:  " + std::string(kFrame) + "\n\n"},
       3},
      {"CRLF line ends", {"data: " + std::string(kFrame) + "\r\n\r\n"}, 1},
      {"comments and other fields are ignored",
       {": keep-alive\n", "event: tokens\nid: 7\nretry: 10\n",
        "data: " + std::string(kFrame) + "\n\n"},
       1},
      {"empty data lines add nothing",
       {"data:\ndata:\n\n", "data:\ndata: " + std::string(kFrame) + "\n\n"},
       1},
      {"a frame without its target is dropped",
       {"data: {\"activeAgents\": 2, \"tokensPerSec\": 1}\n\n",
        "data: " + std::string(kFrame) + "\n\n"},
       1},
      {"a negative count is dropped",
       {"data: {\"activeAgents\": -1, \"tokensPerSec\": 1, \"targetTokensPerSec\": 1}\n\n"},
       0},
      {"a repeated key is dropped",
       {"data: {\"activeAgents\": 1, \"activeAgents\": 2, \"tokensPerSec\": 1, "
        "\"targetTokensPerSec\": 1}\n\n"},
       0},
      {"a frame with text after the object is dropped",
       {"data: " + std::string(kFrame) + " x\n\n"},
       0},
      {"data left without its blank line is discarded", {"data: " + std::string(kFrame) + "\n"}, 0},
  };
  // A daemon per case, because a script holds the answer for one stream only.
  for (const auto& c : cases) {
    const FakeRestDaemon daemon(stream_script(c.chunks));
    const FeedRun run = run_once(daemon.pid_file());
    // Nothing is withdrawn if nothing was shown, so a case whose frames are all dropped expects no
    // update at all, not a lone empty Activity.
    const auto expected =
        c.frames == 0
            ? std::vector<TrayUpdate>{}
            : snapshots_then_none(std::vector<ActivitySnapshot>(c.frames, simple_snapshot()));
    EXPECT_EQ(run.updates, expected) << c.name;
    // Dropped frames are no failure of the stream: when it ends, the feed pauses the same two
    // seconds and writes no line, whether or not a frame was accepted.
    EXPECT_EQ(run.waits, std::vector{2s}) << c.name;
    EXPECT_TRUE(run.lines.empty()) << c.name;
  }
}

// Whole numbers are accepted for the rates (7 and 2 here), an unknown key with a nested object is
// skipped, and "scope": "fleet" turns into the `fleet` flag.
TEST(ActivityFeed, ReadsEveryFieldOfAFrame) {
  const std::string frame =
      R"({"activeAgents": 3, "tokensPerSec": 7, "targetTokensPerSec": 20.5, "idleSinceMs": 1700000000000,)"
      R"( "rateHistory": [1, 2.5], "scope": "fleet", "degraded": true, "unknown": {"x": 1},)"
      R"( "executors": [{"deviceName": "mini", "activeAgents": 1, "tokensPerSec": 2, "online": false}]})";
  const FakeRestDaemon daemon(stream_script({"data: " + frame + "\n\n"}));
  const FeedRun run = run_once(daemon.pid_file());
  const ActivitySnapshot expected{
      .idle_since_ms = 1700000000000u,
      .rate_history = {1, 2.5},
      .executors =
          {{.device_name = "mini", .tokens_per_sec = 2, .active_agents = 1, .online = false}},
      .tokens_per_sec = 7,
      .target_tokens_per_sec = 20.5,
      .active_agents = 3,
      .fleet = true,
      .degraded = true,
  };
  EXPECT_EQ(run.updates, snapshots_then_none({expected}));
}

TEST(ActivityFeed, ReadsScopesAndNulls) {
  // `extra` lands inside the still open object, after the last required key, so it has to begin
  // with a comma.
  const auto read = [](std::string_view extra) {
    return read_wire_activity(R"({"activeAgents": 1, "tokensPerSec": 1, "targetTokensPerSec": 1)" +
                              std::string(extra) + "}");
  };
  // The arrow needs a frame that parsed. An unfamiliar scope such as "Fleet" therefore doesn't
  // reject the frame; it merely reads as not fleet, and the match is case-sensitive.
  EXPECT_TRUE(read(R"(, "scope": "fleet")")->fleet);
  EXPECT_FALSE(read(R"(, "scope": "Fleet")")->fleet);
  EXPECT_FALSE(read(R"(, "scope": "local")")->fleet);
  // For an optional key, null means the same as leaving it out: the result equals a snapshot with
  // only the required values set.
  const auto nulls = read(
      R"(, "scope": null, "degraded": null, "executors": null, "rateHistory": null, "idleSinceMs": null)");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, (ActivitySnapshot{
                        .tokens_per_sec = 1, .target_tokens_per_sec = 1, .active_agents = 1}));
  // An optional key of the wrong form rejects the whole frame instead of falling back to its
  // default: idleSinceMs has to be a whole number and not negative.
  EXPECT_FALSE(read(R"(, "idleSinceMs": 1.5)"));
  EXPECT_FALSE(read(R"(, "idleSinceMs": -1)"));
  // Null is no substitute for a required key, and a number written as a string isn't converted.
  EXPECT_FALSE(
      read_wire_activity(R"({"activeAgents": null, "tokensPerSec": 1, "targetTokensPerSec": 1})"));
  EXPECT_FALSE(
      read_wire_activity(R"({"activeAgents": 1, "tokensPerSec": "1", "targetTokensPerSec": 1})"));
  // 4294967296 is 2^32, one more than an unsigned 32-bit count can hold; it has to be refused, not
  // wrapped to 0.
  EXPECT_FALSE(read_wire_activity(
      R"({"activeAgents": 4294967296, "tokensPerSec": 1, "targetTokensPerSec": 1})"));
}

// The answer was a valid stream, though it held just a comment, so the pause is the two seconds of
// an ended stream and not the minute of an unavailable daemon.
TEST(ActivityFeed, ACloseBeforeAnyFrameSendsNothing) {
  const FakeRestDaemon daemon(stream_script({": hello\n\n"}));
  const FeedRun run = run_once(daemon.pid_file());
  EXPECT_TRUE(run.updates.empty());
  EXPECT_EQ(run.waits, std::vector{2s});
}

// Stopping at the second wait gives exactly two requests. Each refusal gets its own line and its
// own minute; a repeated message is not suppressed.
TEST(ActivityFeed, AnUnavailableDaemonIsAskedAgainAfterAMinute) {
  const FakeRestDaemon daemon(
      R"({"/api/v1/metrics/tokens": [{"status": 503, "content_type": "text/event-stream", "body": "busy"}]})");
  const FeedRun run = run_once(daemon.pid_file(), 2);
  EXPECT_TRUE(run.updates.empty());
  EXPECT_EQ(run.waits, (std::vector{60s, 60s}));
  EXPECT_EQ(run.lines, (std::vector<std::string>{"qv-background tray feed unavailable: HTTP 503",
                                                 "qv-background tray feed unavailable: HTTP 503"}));
  EXPECT_EQ(daemon.rest_requests().size(), 2u);
  EXPECT_EQ(daemon.rest_requests().at(0).find("accept")->as_string(), "text/event-stream");
}

// The script gives no status, and the line names the type and not a status. A wrong type earns the
// same minute's pause as a 503.
TEST(ActivityFeed, AWrongTypeIsUnavailableToo) {
  const FakeRestDaemon daemon(
      R"({"/api/v1/metrics/tokens": [{"content_type": "application/json", "body": "{}"}]})");
  const FeedRun run = run_once(daemon.pid_file());
  EXPECT_EQ(run.lines,
            std::vector<std::string>{
                "qv-background tray feed unavailable: response is not text/event-stream"});
  EXPECT_EQ(run.waits, std::vector{60s});
}

// The directory is empty, so there is no pid file to read. That counts as a daemon not running,
// which is no error: the pause is short and no line is written.
TEST(ActivityFeed, WithoutADaemonItLooksAgainEveryFiveSeconds) {
  qv_testkit::TempDir dir("qv-activity-feed");
  const FeedRun run = run_once(dir.path() / "server.pid", 3);
  EXPECT_TRUE(run.updates.empty());
  EXPECT_EQ(run.waits, (std::vector{5s, 5s, 5s}));
  EXPECT_TRUE(run.lines.empty());
}

TEST(ActivityFeed, ADaemonThatStopsLeavesNoStreamAndNoMessage) {
  FakeRestDaemon daemon(stream_script({"data: " + std::string(kFrame) + "\n\n"}));
  FeedHarness harness(2);
  // The first wait follows the end of the stream, when snapshot and withdrawal are already sent.
  // Killing the daemon there makes the next look find none: the pause changes from 2 s to 5 s, and
  // no second withdrawal follows.
  harness.at_wait(1, [&] { daemon.kill(); });
  auto [sender, inbox] = qv_base::channel<TrayUpdate>();
  run_activity_feed(daemon.pid_file(), sender, harness.pacing());
  EXPECT_EQ(testing::drain(inbox), snapshots_then_none({simple_snapshot()}));
  EXPECT_EQ(harness.waits(), (std::vector{2s, 5s}));
}

TEST(ActivityFeed, AClosedStatusBarEndsTheFeed) {
  const FakeRestDaemon daemon(stream_script({"data: " + std::string(kFrame) + "\n\n"}));
  // Ten is only a ceiling, so that a feed which missed the closed channel would still end and fail
  // the test. The receiver is destroyed before the feed starts; its first send then finds nobody,
  // and it returns without a single wait.
  FeedHarness harness(10);
  auto [sender, inbox] = qv_base::channel<TrayUpdate>();
  { auto gone = std::move(inbox); }
  run_activity_feed(daemon.pid_file(), sender, harness.pacing());
  EXPECT_TRUE(harness.waits().empty());
}

TEST(ActivityFeed, SilenceAfterFramesWithdrawsTheSnapshotWithAMessage) {
  // Sends one frame and then keeps the connection open, so only the feed's own receive time-out
  // can end the stream.
  testing::RawHttpServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
      "data: " +
          std::string(kFrame) + "\n\n",
      testing::RawHttpServer::AfterReply::HoldUntilClientCloses);
  qv_testkit::TempDir dir("qv-activity-feed");
  const auto pid_file = dir.path() / "server.pid";
  // This process's pid makes the daemon count as running. The temporary stream closes at the end
  // of the statement, so the file is complete before the feed reads it.
  std::ofstream(pid_file) << R"({"pid": )" << ::getpid()
                          << R"(, "version": "v", "started_at": "x", "control_sock": "/s", )"
                          << R"("rest": {"host": "127.0.0.1", "port": )" << server.port() << "}}";
  FeedHarness harness(1);
  auto [sender, inbox] = qv_base::channel<TrayUpdate>();
  // 200 ms replaces the harness's default of 45 s, which the test would otherwise sit through.
  run_activity_feed(pid_file, sender, harness.pacing(std::chrono::milliseconds(200)));
  EXPECT_EQ(testing::drain(inbox), snapshots_then_none({simple_snapshot()}));
  ASSERT_EQ(harness.lines().size(), 1u);
  // Just the prefix is compared, as the cause after it is left open. Unlike a stream the daemon
  // closes, silence is reported, but the pause is the same two seconds.
  EXPECT_TRUE(harness.lines()[0].starts_with("qv-background tray feed disconnected: "))
      << harness.lines()[0];
  EXPECT_EQ(harness.waits(), std::vector{2s});
}

}  // namespace
}  // namespace qv_background::activity_feed
