// The task operations of RpcTaskManager against the fake daemon: the result
// shapes each one reads, and the failure texts of every waiting operation.

#include <gmock/gmock.h>

#include <array>
#include <functional>

#include "qv_json/write.hpp"
#include "rpc_fixture.hpp"

namespace qv_server::rpc::client::testing {
namespace {

using task_manager::Outcome;
using ::testing::StartsWith;

// What one operation made of its reply: its failure text, or none.
using Call = asio::awaitable<std::optional<std::string>> (*)(const RpcTaskManager&);

// Brings results with different value types down to one optional text, so that a single table can
// compare them. The second branch names its type because nullopt and a string have no common type
// of their own.
template <class Result>
std::optional<std::string> failure_of(const Result& result) {
  return result ? std::nullopt : std::optional<std::string>(result.error().with_causes());
}

// This and the wrappers below share the signature Call, which lets them sit in a constexpr table
// as function pointers. Their arguments can all be encoded, so a failure they return stems from
// the reply. The manager is held by reference and must outlive the awaitable.
asio::awaitable<std::optional<std::string>> launch_task(const RpcTaskManager& manager) {
  const auto result = co_await manager.launch_task(launch_params());
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> save_draft_task(const RpcTaskManager& manager) {
  // An empty list still goes out as a request, with [] for its models, so the scripted reply is
  // reached.
  std::vector<task_manager::AgentChoice> no_models;
  const auto result = co_await manager.save_draft_task("a", "b", "c", "d", std::move(no_models));
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> stop_task(const RpcTaskManager& manager) {
  const auto result = co_await manager.stop_task("t");
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> send_prompt(const RpcTaskManager& manager) {
  const auto result = co_await manager.send_prompt("t", "go");
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> clear_task(const RpcTaskManager& manager) {
  const auto result = co_await manager.clear_task("t");
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> prepare_session(const RpcTaskManager& manager) {
  const auto result = co_await manager.prepare_session(launch_params());
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> register_external_session(
    const RpcTaskManager& manager) {
  const auto result =
      co_await manager.register_external_session("s", 0, "tmux", "@1", "%1", claude_choice());
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> cleanup_arena_workspace(const RpcTaskManager& manager) {
  const auto result = co_await manager.cleanup_arena_workspace("arena");
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> prepare_workspace(const RpcTaskManager& manager) {
  // A default starting point is enough, because the tests that use this wrapper look at how the
  // reply is worded and not at the payload.
  task_manager::StartingPoint starting_point;
  const auto result = co_await manager.prepare_workspace("/src", std::move(starting_point),
                                                         task_manager::WorkingCopyMode::Isolated,
                                                         std::nullopt, std::nullopt);
  co_return failure_of(result);
}

asio::awaitable<std::optional<std::string>> cleanup_workspace(const RpcTaskManager& manager) {
  const auto result = co_await manager.cleanup_workspace("token", "/ws");
  co_return failure_of(result);
}

// The request name is the key under which the script files the replies. It must be the variant
// that call really sends, or the call would miss the replies meant for it.
struct Operation {
  std::string_view request;  // the request variant it sends
  Call call;
};

// Every operation that waits for its reply and fails with a text.
constexpr std::array kWaitingOperations{
    Operation{"LaunchTask", &launch_task},
    Operation{"SaveDraftTask", &save_draft_task},
    Operation{"StopTask", &stop_task},
    Operation{"SendPrompt", &send_prompt},
    Operation{"ClearTask", &clear_task},
    Operation{"PrepareSession", &prepare_session},
    Operation{"RegisterExternalSession", &register_external_session},
    Operation{"CleanupArenaWorkspace", &cleanup_arena_workspace},
    Operation{"PrepareWorkspace", &prepare_workspace},
    Operation{"CleanupWorkspace", &cleanup_workspace},
};

// Gives every operation the same two replies, an Error of kind 1 and then a Pong, over one
// connection. The expected texts therefore differ only where an operation words them differently.
TEST_F(RpcClientTest, EveryWaitingOperationWordsErrorsAndStrangeRepliesByTheRule) {
  const Value unimplemented =
      rule({{"variant", "Error"}, {"fields", fields({{"kind", 1}, {"message", "not here"}})}});
  const Value pong = rule({{"variant", "Pong"}});
  // Builds {"rules":{"LaunchTask":[error,pong],...}} by hand, since the keys come from the table
  // and not from a fixed list in the source.
  Value by_request = Value::object();
  for (const auto& operation : kWaitingOperations) {
    // The order matters: the first call in the loop below expects the error, the second the Pong.
    Value list = Value::array();
    list.push(unimplemented);
    list.push(pong);
    by_request.push(std::string(operation.request), std::move(list));
  }
  Value document = Value::object();
  document.push("rules", std::move(by_request));
  connect(qv_json::to_compact(document));

  // Counts along with the ids the client draws, which run on across operations. An operation added
  // to the table fits in without other changes as long as each of its calls draws exactly one id.
  std::uint64_t request_id = 0;
  for (const auto& operation : kWaitingOperations) {
    SCOPED_TRACE(operation.request);
    // For these two operations kind 1 is worded as Unimplemented, without the class prefix or the
    // number. The others, ClearTask among them, treat it as any server error.
    const bool may_be_unimplemented =
        operation.request == "StopTask" || operation.request == "SendPrompt";
    EXPECT_EQ(run(operation.call(*manager_)),
              may_be_unimplemented ? "Unimplemented: not here"
                                   : "RpcTaskManager: server error (kind=1): not here");
    // Advanced before the second call because the Pong names that request's id: LaunchTask expects
    // Pong(2), SaveDraftTask Pong(4), and the tenth operation, CleanupWorkspace, Pong(20).
    request_id += 2;
    const std::string unexpected = operation.request == "LaunchTask"
                                       ? "RpcTaskManager: unexpected response variant for "
                                         "launch_task: "
                                       : "RpcTaskManager: unexpected reply: ";
    EXPECT_EQ(run(operation.call(*manager_)),
              unexpected + "Pong(" + std::to_string(request_id) + ")");
  }
}

// One scripted result text and what the operation must make of it. A set failure is compared in
// full, so it serves both for the daemon's own words and for the fixed malformed texts.
struct ResultShape {
  std::string_view result_json;
  // The failure text, or none for success.
  std::optional<std::string_view> failure;
};

constexpr std::string_view kMalformedLaunch = "RpcTaskManager: malformed TaskLaunchResult JSON";
// Used for clear_task as well as stop_task: both read the same result type, so a bad reply to a
// clear also speaks of TaskStopResult.
constexpr std::string_view kMalformedStop = "RpcTaskManager: malformed TaskStopResult JSON";
constexpr std::string_view kMalformedDraft = "RpcTaskManager: malformed SaveDraftResult JSON";

// Calls the operation once per shape, expecting the shape's outcome.
void expect_result_shapes(std::string_view request, const std::vector<ResultShape>& shapes,
                          const std::function<Outcome()>& call) {
  // Relies on the script holding rules_of(shapes) for the same vector, and on call sending exactly
  // one request. One request too many or too few would shift all later shapes against their
  // replies.
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::string(request) + " reading " + std::string(shape.result_json));
    const Outcome outcome = call();
    if (shape.failure)
      EXPECT_EQ(shown(outcome), std::unexpected(std::string(*shape.failure)));
    else
      EXPECT_TRUE(outcome.has_value()) << outcome.error();
  }
}

// Keeps the order of the shapes, which expect_result_shapes depends on. The failure member is not
// part of the reply.
std::vector<Value> rules_of(const std::vector<ResultShape>& shapes) {
  std::vector<Value> rules;
  for (const auto& shape : shapes)
    rules.push_back(result_rule(Value(shape.result_json)));
  return rules;
}

// The accepted forms are wider than one spelling but still strict: a struct may come as an object
// or as a positional array, while duplicate keys, a second variant or trailing text make the whole
// result malformed.
TEST_F(RpcClientTest, TaskResultsReadInTheirAcceptedShapesOnly) {
  // Whitespace around the value and unknown keys such as hint are let through. The bare strings
  // are refused because both variants need a payload here, and the last shape fails for the x left
  // after a complete value.
  const std::vector<ResultShape> launch = {
      {R"({"Success":{"session_ids":["s-1"],"working_dirs":["/w"]}})", std::nullopt},
      {R"( {"Success":[["s-1"],["/w"]]} )", std::nullopt},
      {R"({"Failure":{"error":"no agents","hint":"x"}})", "no agents"},
      {R"({"Failure":["no agents"]})", "no agents"},
      {R"("Success")", kMalformedLaunch},
      {R"("Failure")", kMalformedLaunch},
      {R"({"Success":{"session_ids":[],"working_dirs":[]},"Failure":{"error":"x"}})",
       kMalformedLaunch},
      {R"({"Success":{"session_ids":[],"session_ids":[],"working_dirs":[]}})", kMalformedLaunch},
      {R"({"Launched":{}})", kMalformedLaunch},
      {R"({"Failure":{"error":"x"}} x)", kMalformedLaunch},
  };
  // Success has no payload here, so the bare string and an explicit null both mean it. Failure
  // needs its struct, as an object or a one-element array: a plain string in its place is refused,
  // and so is a repeated error key.
  const std::vector<ResultShape> stop = {
      {R"("Success")", std::nullopt},
      {R"({"Success":null})", std::nullopt},
      {R"({"Failure":{"error":"still running","since":3}})", "still running"},
      {R"({"Failure":["still running"]})", "still running"},
      {R"({"Failure":"still running"})", kMalformedStop},
      {R"("Failure")", kMalformedStop},
      {R"({"Failure":{"error":"a","error":"b"}})", kMalformedStop},
      {"", kMalformedStop},
  };
  // An empty object is not null, so {"Success":{}} is refused even though it carries no data.
  const std::vector<ResultShape> clear = {{R"("Success")", std::nullopt},
                                          {R"({"Failure":{"error":"gone"}})", "gone"},
                                          {R"({"Success":{}})", kMalformedStop}};
  const std::vector<ResultShape> draft = {{R"("Success")", std::nullopt},
                                          {R"({"Failure":{"error":"duplicate"}})", "duplicate"},
                                          {R"({"Failure":{}})", kMalformedDraft}};
  // send_prompt answers in the Ok and Err form instead of Success and Failure. Its malformed
  // replies stay out of this table because their failure text is known only by its beginning, and
  // the table compares whole texts.
  const std::vector<ResultShape> prompt = {{R"({"Ok":null})", std::nullopt},
                                           {R"({"Err":"session ended"})", "session ended"}};
  connect(script({{"LaunchTask", rules_of(launch)},
                  {"StopTask", rules_of(stop)},
                  {"ClearTask", rules_of(clear)},
                  {"SaveDraftTask", rules_of(draft)},
                  {"SendPrompt", [&] {
                     // The three malformed replies follow the two from the table, five in all.
                     // expect_result_shapes takes the first two and the loop at the end of the
                     // test the rest.
                     auto rules = rules_of(prompt);
                     for (const auto* malformed : {R"({"Ok":1})", R"("Ok")", R"({"Fine":null})"})
                       rules.push_back(result_rule(Value(malformed)));
                     return rules;
                   }()}}));

  // Adapts launch_task, which returns a value, to the Outcome the helper expects. The values are
  // checked on the side: directories inside the lambda at each success, session ids after the run.
  // The failing shapes that follow the two successes leave the variable alone.
  std::vector<std::string> launched_sessions;
  expect_result_shapes("launch_task", launch, [&]() -> Outcome {
    auto launched = run(manager_->launch_task(launch_params()));
    if (!launched)
      return std::unexpected(launched.error());
    launched_sessions = launched->session_ids;
    // Checked for both successful shapes, so the positional form must fill the same members as the
    // object form.
    EXPECT_EQ(launched->working_dirs, std::vector<std::filesystem::path>{"/w"});
    return {};
  });
  EXPECT_EQ(launched_sessions, std::vector<std::string>{"s-1"});
  expect_result_shapes("stop_task", stop, [&] { return run(manager_->stop_task("t")); });
  expect_result_shapes("clear_task", clear, [&] { return run(manager_->clear_task("t")); });
  expect_result_shapes("save_draft_task", draft,
                       [&] { return run(manager_->save_draft_task("a", "b", "c", "d", {})); });
  expect_result_shapes("send_prompt", prompt,
                       [&] { return run(manager_->send_prompt("t", "go")); });
  // Goes on with the SendPrompt replies the table left over: a payload that is not null, a bare
  // "Ok", and an unknown variant.
  for (int malformed = 0; malformed < 3; ++malformed) {
    EXPECT_THAT(run(manager_->send_prompt("t", "go")).error().with_causes(),
                StartsWith("RpcTaskManager: decode SendPrompt result: "));
  }
}

// The two lists are read independently, so a broken one comes back empty while the other is kept.
// The result type has no room for an error, and a strange reply gives two empty lists.
TEST_F(RpcClientTest, InitialTasksKeepEachListThatReads) {
  // Written as an object and without a repository id, which must read as nullopt. The execution
  // below uses the positional array form instead, so both forms are covered.
  const std::string draft =
      R"([{"id":"d-1","title":"Draft","status":"draft","repository":"/src","branch":"main","created_at":"today","models":[]}])";
  const std::string execution = R"([["e-1","/src","main",[],"running","now",["started"],[],null]])";
  const auto lists = [](Value drafts, Value executions) {
    return rule({{"fields", fields({{"drafts_json", std::move(drafts)},
                                    {"executions_json", std::move(executions)}})}});
  };
  // In turn: executions cut short, drafts of the wrong JSON type, executions followed by stray
  // text, and a reply that is not the expected variant.
  connect(script({{"GetInitialTasks",
                   {lists(Value(draft), Value("[")), lists(Value("{}"), Value(execution)),
                    lists(Value(draft), Value(execution + " [")), rule({{"variant", "Pong"}})}}}));

  const auto first = run(manager_->get_initial_tasks());
  ASSERT_EQ(first.drafts.size(), 1u);
  EXPECT_EQ(first.drafts[0].id, "d-1");
  EXPECT_EQ(first.drafts[0].repository_id, std::nullopt);
  EXPECT_TRUE(first.executions.empty());

  // The mirror of the first reply: {} is valid JSON but not an array, so the drafts are dropped
  // and the execution survives.
  const auto second = run(manager_->get_initial_tasks());
  EXPECT_TRUE(second.drafts.empty());
  ASSERT_EQ(second.executions.size(), 1u);
  EXPECT_EQ(second.executions[0].state, TaskState::Running);
  EXPECT_EQ(second.executions[0].activity, std::vector<std::string>{"started"});

  // The execution array is complete and would read by itself. The " [" after it makes the whole
  // text invalid, so no part of the list is kept.
  const auto third = run(manager_->get_initial_tasks());
  EXPECT_EQ(third.drafts.size(), 1u);
  EXPECT_TRUE(third.executions.empty()) << "text after the array";
  EXPECT_EQ(run(manager_->get_initial_tasks()), task_manager::InitialTasks{});
}

// The four texts have no meaningful names on the wire, just first to fourth, so distinct values
// are needed to show that none are swapped.
TEST_F(RpcClientTest, SaveDraftTaskSendsItsTextsInOrderAndTheModelsAsOneArray) {
  connect();

  EXPECT_TRUE(run(manager_->save_draft_task("one", "two", "three", "four", {})).has_value());
  EXPECT_TRUE(run(manager_->save_draft_task("a", "b", "c", "d", {claude_choice(), claude_choice()}))
                  .has_value());
  // The models are written after the request id is drawn, so this refusal leaves a gap in the ids
  // though nothing is sent.
  EXPECT_EQ(
      shown(run(manager_->save_draft_task("a", "b", "c", "d", {unwritable_choice()}))),
      std::unexpected(std::string("RpcTaskManager: encode models: path contains invalid UTF-8 "
                                  "characters")));
  // Sent to make that gap visible: the saves drew 1, 2 and 3, so this request must carry 4
  // although it is the third line in the journal.
  EXPECT_TRUE(run(manager_->stop_task("t")).has_value());

  const auto lines = journal();
  ASSERT_EQ(lines.size(), 3u) << "a model that cannot be written sends nothing";
  EXPECT_EQ(journal_field(lines[0], "first").as_string(), "one");
  EXPECT_EQ(journal_field(lines[0], "second").as_string(), "two");
  EXPECT_EQ(journal_field(lines[0], "third").as_string(), "three");
  EXPECT_EQ(journal_field(lines[0], "fourth").as_string(), "four");
  EXPECT_EQ(journal_field(lines[0], "models_json").as_string(), "[]");
  const std::string model = *qv_domain_types::agent::write_agent_choice(claude_choice());
  // The array is the agents' own JSON joined by commas without spaces, and two equal models are
  // both kept.
  EXPECT_EQ(journal_field(lines[1], "models_json").as_string(), "[" + model + "," + model + "]");
  EXPECT_EQ(lines[2].find("request_id")->as_unsigned(), 4u)
      << "the refused save used up its request id";
}

// As with save_draft_task, the id is drawn before encoding; prepare_workspace and launch_commands
// do it the other way round. Moving the encoding would change the ids these tests expect.
TEST_F(RpcClientTest, LaunchTaskThatCannotBeWrittenSendsNothingButUsesUpItsId) {
  connect();

  EXPECT_EQ(
      shown(run(manager_->launch_task(launch_params({unwritable_choice()})))),
      std::unexpected(std::string(
          "RpcTaskManager: encode TaskLaunchParams: path contains invalid UTF-8 characters")));
  EXPECT_TRUE(run(manager_->launch_task(launch_params())).has_value());

  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  // Id 1 went to the launch that could not be written, so the first line the daemon sees already
  // has 2.
  EXPECT_EQ(lines[0].find("request_id")->as_unsigned(), 2u);
  EXPECT_EQ(journal_field(lines[0], "params_json").as_string(),
            *task_manager::to_json(launch_params()));
}

}  // namespace
}  // namespace qv_server::rpc::client::testing
