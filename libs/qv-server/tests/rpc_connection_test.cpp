// The connection of RpcTaskManager: request ids, routing of replies and
// pushes, the reply rule's shared texts, and how the reader ends.

#include <asio/experimental/awaitable_operators.hpp>

#include "rpc_fixture.hpp"

namespace qv_server::rpc::client::testing {
namespace {

using namespace asio::experimental::awaitable_operators;
using qv_domain_types::session_event::Log;
using qv_domain_types::session_event::Status;

// The whole chain as shown() joins it, which is why the class name occurs twice.
constexpr std::string_view kClosedTransport =
    "RpcTaskManager: transport error: RpcTaskManager: response channel closed (daemon "
    "disconnected?)";
// Only the message of the trace event. The cause sits in its `err` field, so events_named can
// match this text exactly.
constexpr std::string_view kReaderEnded = "RpcTaskManager reader: stream read error";

// Returns a placeholder for a missing event or one of another kind, so a failed comparison shows
// what came instead of reading an empty optional.
std::string log_message_of(const std::optional<std::shared_ptr<const SessionEvent>>& event) {
  if (!event)
    return "<no event>";
  const auto* log = std::get_if<Log>(&(*event)->data);
  return log == nullptr ? "<not a log event>" : log->message;
}

TEST_F(RpcClientTest, RequestIdsCountFromOneAcrossOperations) {
  connect();
  EXPECT_TRUE(run(manager_->stop_task("t-1")).has_value());
  (void)run(manager_->get_initial_tasks());

  const auto lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("variant")->as_string(), "StopTask");
  // Ids come from one counter for the whole connection, not one for each kind of request, so the
  // second operation gets 2 although its variant is new.
  EXPECT_EQ(lines[0].find("request_id")->as_unsigned(), 1u);
  EXPECT_EQ(lines[0].find("fields")->find("task_id")->as_string(), "t-1");
  EXPECT_EQ(lines[1].find("variant")->as_string(), "GetInitialTasks");
  EXPECT_EQ(lines[1].find("request_id")->as_unsigned(), 2u);
}

TEST_F(RpcClientTest, RepliesInReverseOrderReachTheOperationsThatWaitForThem) {
  // Holding three replies keeps the daemon silent until all three requests are in. Each operation
  // expects a different outcome, so replies matched by order of arrival would give stop_task the
  // "Success" meant for clear_task.
  connect(script({{"StopTask", {result_rule(R"({"Failure":{"error":"stop refused"}})")}},
                  {"SendPrompt", {result_rule(R"({"Err":"prompt refused"})")}},
                  {"ClearTask", {result_rule(R"("Success")")}}},
                 /*hold_replies=*/3));

  // The && operator runs the three operations concurrently on one io_context and returns their
  // results in the order written. A refusal is an ordinary value and not an exception, so it does
  // not cancel the others.
  const auto [stopped, prompted, cleared] = run(
      manager_->stop_task("a") && manager_->send_prompt("b", "hello") && manager_->clear_task("c"));

  EXPECT_EQ(shown(stopped), std::unexpected("stop refused"));
  EXPECT_EQ(shown(prompted), std::unexpected("prompt refused"));
  EXPECT_TRUE(cleared.has_value());
}

TEST_F(RpcClientTest, ErrorReplyShowsItsKindAndItsMessageWithInvalidUtf8Replaced) {
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, \xFFc would be a single escape. The daemon receives the bytes 98, 255 and 99, and only
  // the 255 turns into U+FFFD.
  connect(script({{"ClearTask",
                   {rule({{"variant", "Error"},
                          {"fields", fields({{"kind", 7},
                                             {"message", byte_values("b\xFF"
                                                                     "c")}})}})}}}));

  EXPECT_EQ(shown(run(manager_->clear_task("t"))),
            std::unexpected("RpcTaskManager: server error (kind=7): b\uFFFDc"));
}

TEST_F(RpcClientTest, DaemonClosingFailsEveryWaitingOperationAndEveryLaterOne) {
  // The daemon reads all three requests, holding its replies, and closes.
  connect(script({{"StopTask", {rule({}), rule({}), rule({{"close", true}})}}},
                 /*hold_replies=*/3));

  // All three must already be waiting when the stream ends. Sent one after another, the first
  // would wait for a reply that is held until the third request.
  const auto [first, second, third] =
      run(manager_->stop_task("a") && manager_->stop_task("b") && manager_->stop_task("c"));

  for (const auto& outcome : {first, second, third})
    EXPECT_EQ(shown(outcome), std::unexpected(std::string(kClosedTransport)));
  EXPECT_TRUE(events_named(kReaderEnded).empty()) << "the stream simply ended";

  // Later requests meet the closed socket at once; so do the writes of the
  // operations that send in tasks of their own, which only warn.
  manager_->set_mcp_config_path(std::filesystem::path("/etc/mcp.json"));
  auto events = manager_->task_events_receiver("t-1");
  EXPECT_EQ(
      shown(run(manager_->clear_task("d"))),
      std::unexpected(std::string("RpcTaskManager: transport error: Broken pipe (os error 32)")));
  // This operation has no error to hand back, so a dead connection looks like an empty list of
  // tasks.
  EXPECT_EQ(run(manager_->get_initial_tasks()), task_manager::InitialTasks{});
  for (const auto* warning : {"RpcTaskManager: set_mcp_config_path write failed",
                              "RpcTaskManager: failed to send SubscribeTaskEvents"}) {
    // The two sends run in tasks that advance only while run() drives the io_context, so their
    // warnings are looked up after the runs above.
    const auto warned = events_named(warning);
    ASSERT_EQ(warned.size(), 1u) << warning;
    EXPECT_EQ(warned[0].field("err"), "Broken pipe (os error 32)");
  }
  EXPECT_FALSE(events.try_receive().has_value());

  // The system's text is the cause of the transport failure, not part of it.
  const auto later = run(manager_->stop_task("e"));
  ASSERT_FALSE(later.has_value());
  // Two links, while shown() gives a single line: a caller can still tell the transport failure
  // from the system's reason for it.
  EXPECT_EQ(later.error().chain(), (std::vector<std::string>{"RpcTaskManager: transport error",
                                                             "Broken pipe (os error 32)"}));
}

struct UnreadableFrame {
  std::string_view name;
  std::string_view raw_hex;
  std::string_view err;
};

class ReaderEnd : public RpcClientTest, public ::testing::WithParamInterface<UnreadableFrame> {};

TEST_P(ReaderEnd, UnreadableFrameEndsTheReaderWithAWarningAndLaterRequestsFailAtOnce) {
  connect(script({{"GetInitialTasks", {rule({{"raw_hex", Value(GetParam().raw_hex)}})}}}));

  // The unreadable frame arrives in place of the reply. The operation still finishes, with the
  // empty default, because the end of the reader releases whoever is waiting.
  EXPECT_EQ(run(manager_->get_initial_tasks()), task_manager::InitialTasks{});
  const auto warnings = events_named(kReaderEnded);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, qv_trace::Level::warn);
  EXPECT_EQ(warnings[0].target, kTraceTarget);
  EXPECT_EQ(warnings[0].field("err"), GetParam().err);

  // The daemon still reads and answers, but nobody reads its replies any
  // more: the request is written and fails at once instead of waiting forever.
  EXPECT_EQ(shown(run(manager_->stop_task("t"))), std::unexpected(std::string(kClosedTransport)));
}

// A frame is a four-byte little-endian length followed by its body. 00000000 announces an empty
// body, so reading byte 0 already fails. 01000001 is 1 + 16777216 = 16777217, one above the limit,
// and is refused from the length alone. 0100000026 is a body of one byte, 0x26, which is the 38 in
// the error.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReaderEnd,
    ::testing::Values(UnreadableFrame{"EmptyBody", "00000000", "OutOfBoundsByte { i: 0 }"},
                      UnreadableFrame{"LengthAboveTheLimit", "01000001",
                                      "frame length 16777217 exceeds maximum 16777216"},
                      UnreadableFrame{"UnknownSelector", "0100000026", "UnionSelectorInvalid(38)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RpcClientTest, StrayRepliesAndSessionStreamFramesAreDroppedSilently) {
  // Has the right variant but an id that nobody waits for. If replies were matched by variant,
  // stop_task would fail with "not yours".
  const Value stray_reply = rule(
      {{"variant", "StopTask"},
       {"fields",
        fields({{"request_id", 999}, {"result_json", R"({"Failure":{"error":"not yours"}})"}})}});
  const Value stream_frame =
      rule({{"variant", "SessionStreamFrame"},
            {"fields", fields({{"subscription_id", 1}, {"frame_json", "{}"}})}});
  // "before" puts both frames ahead of the real reply on the same stream, so they have been read
  // by the time stop_task returns.
  connect(script(
      {{"StopTask", {rule({{"before", Value(qv_json::Array{stray_reply, stream_frame})}})}}}));

  EXPECT_TRUE(run(manager_->stop_task("t")).has_value());
  EXPECT_TRUE(capture_.events().empty());
}

TEST_F(RpcClientTest, TwoReceiversOfATaskShareOneSubscription) {
  // The pushes ride on replies to unrelated requests, which fixes when they arrive: once the
  // carrying operation has returned, its event has been delivered.
  connect(script(
      {{"StopTask",
        {rule({{"before", Value(qv_json::Array{task_event_frame(1, log_event("first"))})}})}},
       {"ClearTask",
        {rule({{"before", Value(qv_json::Array{task_event_frame(1, log_event("second"))})}})}}}));

  auto early = manager_->task_events_receiver("t-1");  // request 1, subscription 1
  (void)run(manager_->get_initial_tasks());            // the acknowledgement is stored by now
  (void)run(manager_->stop_task("x"));                 // pushes "first"
  // Joins after "first" was delivered, so this receiver starts with "second"; earlier events are
  // not replayed. It sends no request of its own, as the list at the end shows.
  auto late = manager_->task_events_receiver("t-1");
  (void)run(manager_->clear_task("y"));  // pushes "second"

  EXPECT_EQ(log_message_of(early.try_receive()), "first");
  EXPECT_EQ(log_message_of(early.try_receive()), "second");
  EXPECT_EQ(log_message_of(late.try_receive()), "second");
  EXPECT_FALSE(late.try_receive().has_value());
  EXPECT_EQ(requests(), (std::vector<std::string>{"SubscribeTaskEvents", "GetInitialTasks",
                                                  "StopTask", "ClearTask"}));
}

TEST_F(RpcClientTest, StatusPushUpdatesTheWatchAndReachesTheEventChannel) {
  connect(script({{"StopTask",
                   {rule({{"before", Value(qv_json::Array{
                                         task_event_frame(1, status_event("completed")),
                                         task_event_frame(2, status_event("failed"))})}})}}}));

  // Taken before the push, so there is a watch to update. It starts at Running, before anything
  // has been heard of the task.
  auto watched_status = manager_->task_status_watcher("watched");
  EXPECT_EQ(watched_status.borrow(), TaskState::Running);
  auto watched_events = manager_->task_events_receiver("watched");      // subscription 1
  auto unwatched_events = manager_->task_events_receiver("unwatched");  // subscription 2
  (void)run(manager_->get_initial_tasks());
  (void)run(manager_->stop_task("x"));

  EXPECT_EQ(watched_status.borrow(), TaskState::Completed);
  const auto event = watched_events.try_receive();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<Status>((*event)->data).status, TaskState::Completed);
  ASSERT_TRUE(unwatched_events.try_receive().has_value());
  // The "failed" push reached the event channel, but no watch existed for this task at that time.
  // A watch created now starts at Running and does not recall the missed status.
  EXPECT_EQ(manager_->task_status_watcher("unwatched").borrow(), TaskState::Running);
}

TEST_F(RpcClientTest, PushesBeforeTheAcknowledgementOrWithoutAnEventAreDropped) {
  // Three pushes for subscription 1: one ahead of its acknowledgement, one that is valid JSON but
  // no event, and one good one.
  connect(script(
      {{"SubscribeTaskEvents",
        {rule({{"before", Value(qv_json::Array{task_event_frame(1, log_event("too early"))})}})}},
       {"StopTask", {rule({{"before", Value(qv_json::Array{task_event_frame(1, "{}")})}})}},
       {"ClearTask",
        {rule({{"before", Value(qv_json::Array{task_event_frame(1, log_event("later"))})}})}}}));

  auto events = manager_->task_events_receiver("t-1");
  (void)run(manager_->get_initial_tasks());
  (void)run(manager_->stop_task("x"));
  (void)run(manager_->clear_task("y"));

  // The first event received is "later", so neither earlier push was queued.
  EXPECT_EQ(log_message_of(events.try_receive()), "later");
  const auto warnings = events_named("RpcTaskManager: failed to decode pushed SessionEvent");
  // Exactly one, from the "{}" push. The early one is dropped without a warning, since its
  // subscription is not yet known.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field("err").has_value());
}

TEST_F(RpcClientTest, RefusedSubscriptionLeavesReceiversWithoutEventsAndIsNotRetried) {
  connect(script({{"SubscribeTaskEvents",
                   {rule({{"variant", "Error"},
                          {"fields", fields({{"kind", 2}, {"message", "no such task"}})}})}}}));

  auto first = manager_->task_events_receiver("t-1");
  (void)run(manager_->get_initial_tasks());
  // Asks again after the refusal has been read; the request list below shows that no second
  // SubscribeTaskEvents follows.
  auto second = manager_->task_events_receiver("t-1");
  (void)run(manager_->get_initial_tasks());

  const auto warnings = events_named("RpcTaskManager: unexpected reply to SubscribeTaskEvents");
  ASSERT_EQ(warnings.size(), 1u);
  // The message is carried as bytes and logged as numbers: 110, 111, 32 are "no" and a blank, and
  // the rest spells "such task".
  EXPECT_EQ(warnings[0].field("other"),
            "Error(ErrorResponse { request_id: 1, kind: 2, message: [110, 111, 32, 115, 117, 99, "
            "104, 32, 116, 97, 115, 107] })");
  EXPECT_EQ(requests(), (std::vector<std::string>{"SubscribeTaskEvents", "GetInitialTasks",
                                                  "GetInitialTasks"}));
  EXPECT_FALSE(first.try_receive().has_value());
}

TEST_F(RpcClientTest, DescribesItself) {
  connect();
  EXPECT_EQ(manager_->description(), "rpc (over daemon control socket)");
}

}  // namespace
}  // namespace qv_server::rpc::client::testing
