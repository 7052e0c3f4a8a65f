// The session and workspace operations of RpcTaskManager against the fake
// daemon: what they send, and how they read what comes back.

#include <gmock/gmock.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <future>
#include <thread>

#include "qv_core/task_launch_params.hpp"
#include "rpc_fixture.hpp"

namespace qv_server::rpc::client::testing {
namespace {

using qv_core::workspace_prep::HostHandle;
using task_manager::PreparedSession;
using task_manager::TaskLaunchCommand;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The daemon runs without a script here, so its built-in answer comes back. The journal's first
// line then shows the request, whose params_json must be exactly the text to_json gives for the
// same parameters.
TEST_F(RpcClientTest, PrepareSessionSendsTheParametersAndReadsThePreparedSession) {
  connect();
  const auto params = launch_params();

  const auto session = run(manager_->prepare_session(params));

  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(*session, (PreparedSession{.session_id = "fake-session",
                                       .recorder_socket_path = "/tmp/fake-recorder.sock",
                                       .agent_argv = {"true"},
                                       .env = {{"QV_SESSION_ID", "fake-session"}},
                                       .working_dir = "/tmp",
                                       .workspace_path = std::nullopt}));
  const auto line = journal().at(0);
  EXPECT_EQ(line.find("variant")->as_string(), "PrepareSession");
  EXPECT_EQ(journal_field(line, "params_json").as_string(), *task_manager::to_json(params));
}

// The filled member picks the check: a set session is compared whole, else a non-empty error must
// match exactly, else the failure must be a decode error containing names. A case that leaves all
// three empty would accept any decode error.
struct PreparedSessionCase {
  std::string_view name;
  std::string result_json;
  std::optional<PreparedSession> session;
  // Otherwise the failure: its exact text, or the decode prefix and the key
  // it must name.
  std::string_view error;
  std::string_view names;
};

// The outer braces are left off so that a case can append further keys before closing the object,
// as the null workspace_path case does.
constexpr std::string_view kSessionHead =
    R"("session_id":"s","recorder_socket_path":"/r.sock","agent_argv":[],"env":[],"working_dir":"/w")";

// Covers optional keys, element forms and the daemon's own refusal in one connection. The daemon
// hands out its scripted replies in order, one to a request, so the n-th case must be the n-th
// call.
TEST_F(RpcClientTest, PreparedSessionResultsReadAsTheirJsonSays) {
  // agent_argv and env stay empty and workspace_path stays unset, which is what kSessionHead must
  // read as, whether workspace_path is left out or null.
  PreparedSession minimal;
  minimal.session_id = "s";
  minimal.recorder_socket_path = "/r.sock";
  minimal.working_dir = "/w";
  PreparedSession full = minimal;
  full.agent_argv = {"ls", "-l"};
  // B stands before A so that a reader which sorted the pairs, or kept them in a sorted map, would
  // fail the comparison.
  full.env = {{"B", "2"}, {"A", "1"}};
  full.workspace_path = "/ws";
  const std::string head(kSessionHead);
  const std::string without_recorder =
      R"({"Ok":{"session_id":"s","agent_argv":[],"env":[],"working_dir":"/w"}})";
  const std::vector<PreparedSessionCase> cases = {
      {"no workspace_path", R"({"Ok":{)" + head + "}}", minimal, "", ""},
      {"null workspace_path", R"({"Ok":{)" + head + R"(,"workspace_path":null}})", minimal, "", ""},
      {"arguments and pairs in order",
       R"({"Ok":{"session_id":"s","recorder_socket_path":"/r.sock","agent_argv":[{"Unix":[108,115]},{"Unix":[45,108]}],"env":[["B","2"],["A","1"]],"working_dir":"/w","workspace_path":"/ws"}})",
       full, "", ""},
      {"the daemon's refusal", R"({"Err":"no free slot"})", std::nullopt, "no free slot", ""},
      {"no recorder_socket_path", without_recorder, std::nullopt, "", "recorder_socket_path"},
      {"an argument as a string",
       R"({"Ok":{"session_id":"s","recorder_socket_path":"/r.sock","agent_argv":["ls"],"env":[],"working_dir":"/w"}})",
       std::nullopt, "", "unknown variant `ls`"},
      {"env as an object",
       R"({"Ok":{"session_id":"s","recorder_socket_path":"/r.sock","agent_argv":[],"env":{"A":"1"},"working_dir":"/w"}})",
       std::nullopt, "", "map"},
  };
  // Built from the same vector the loop below walks, which keeps replies and expectations in step
  // when a case is added or moved.
  std::vector<Value> rules;
  for (const auto& each : cases)
    rules.push_back(result_rule(each.result_json));
  connect(script({{"PrepareSession", rules}}));

  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto session = run(manager_->prepare_session(launch_params()));
    if (each.session) {
      EXPECT_EQ(session, *each.session);
    } else if (!each.error.empty()) {
      // The text under Err is the whole failure: it gets no decode prefix, because the reply
      // itself read correctly.
      EXPECT_EQ(shown(session), std::unexpected(std::string(each.error)));
    } else {
      // Must stop here on success, since error() may not be called on a result that holds a value.
      ASSERT_FALSE(session.has_value());
      EXPECT_THAT(session.error().with_causes(),
                  AllOf(StartsWith("RpcTaskManager: decode PreparedSession result: "),
                        HasSubstr(each.names)));
    }
  }
}

TEST_F(RpcClientTest, PreparedWorkspaceReadsEveryHostHandleForm) {
  // Stops right after the host_handle key with two objects open, so each reply below supplies the
  // handle's value and then two closing braces.
  const std::string head = R"({"Ok":{"path":"/ws","snapshot_ref":"snap","host_handle":)";
  connect(script(
      {{"PrepareWorkspace",
        {result_rule(head + R"("Local"}})"), result_rule(head + R"({"Local":null}}})"),
         result_rule(head +
                     R"({"Remote":{"executor_id":"gpu1","session_socket_path":"/s.sock"}}}})"),
         result_rule(head + R"({"Remote":{"executor_id":"gpu1"}}}})"),
         result_rule(head + R"("Elsewhere"}})")}}}));
  // Every call sends one request and uses up the next of the five scripted replies, so the checks
  // below depend on running in the script's order.
  const auto prepare = [&] {
    return run(manager_->prepare_workspace("/src/app", {}, {}, std::nullopt, std::nullopt));
  };

  // Takes the first two replies: the bare string "Local" and the object {"Local":null} are two
  // spellings of one handle and must read alike.
  for (int form = 0; form < 2; ++form) {
    const auto local = prepare();
    ASSERT_TRUE(local.has_value()) << local.error();
    EXPECT_EQ(local->path, "/ws");
    EXPECT_EQ(local->snapshot_ref, "snap");
    // The replies carry no cleanup_token key, and a missing token reads as none instead of failing
    // the decode.
    EXPECT_EQ(local->cleanup_token, std::nullopt);
    EXPECT_EQ(local->host_handle, HostHandle{HostHandle::Local{}});
  }
  EXPECT_EQ(
      prepare()->host_handle,
      (HostHandle{HostHandle::Remote{.executor_id = "gpu1", .session_socket_path = "/s.sock"}}));
  // The fourth reply is a Remote handle without its socket path. The error has to name the missing
  // key; the fifth, with an unknown form, has to name that form.
  EXPECT_THAT(prepare().error().with_causes(),
              AllOf(StartsWith("RpcTaskManager: decode PreparedWorkspace result: "),
                    HasSubstr("session_socket_path")));
  EXPECT_THAT(prepare().error().with_causes(),
              AllOf(StartsWith("RpcTaskManager: decode PreparedWorkspace result: "),
                    HasSubstr("Elsewhere")));
}

// Encoding comes before anything else in prepare_workspace, so a path that cannot be written as
// JSON text leaves neither a journal line nor a gap in the request ids.
TEST_F(RpcClientTest, PrepareWorkspaceSendsEveryKeyAndRefusesAPathThatIsNotUtf8) {
  connect();

  // The byte 0xFF can occur nowhere in valid UTF-8. The path is refused rather than repaired,
  // unlike in cleanup_workspace, which replaces such bytes.
  EXPECT_EQ(
      shown(run(manager_->prepare_workspace("/src/\xFF", {}, {}, std::nullopt, std::nullopt))),
      std::unexpected(
          std::string("encode PrepareWorkspaceRequestPayload: path contains invalid UTF-8 "
                      "characters")));
  const task_manager::StartingPoint commit{
      task_manager::StartingPoint::RepositoryCommit{.repository = "/src/app", .commit = "abc"}};
  EXPECT_TRUE(
      run(manager_->prepare_workspace("/src/app", commit, task_manager::WorkingCopyMode::Worktree,
                                      std::nullopt, std::nullopt))
          .has_value());

  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u) << "the refused path sent nothing";
  EXPECT_EQ(lines[0].find("request_id")->as_unsigned(), 1u) << "and used up no request id";
  // Comparing the whole text fixes the key order and shows that absent options are written as
  // null, not left out: fs_snapshots and task_id were both passed as nullopt.
  EXPECT_EQ(
      journal_field(lines[0], "payload_json").as_string(),
      R"({"repo_path":"/src/app","starting_point":{"RepositoryCommit":{"repository":"/src/app","commit":"abc"}},"working_copy_mode":"worktree","fs_snapshots":null,"task_id":null})");
}

// The path travels as a plain text field here, not inside a JSON payload, and a bad byte does not
// stop the request. The three replies are success, refusal and an Ok that holds something other
// than null.
TEST_F(RpcClientTest, CleanupWorkspaceSendsThePathAsTextWithInvalidBytesReplaced) {
  connect(script({{"CleanupWorkspace",
                   {result_rule(R"({"Ok":null})"), result_rule(R"({"Err":"still mounted"})"),
                    result_rule(R"({"Ok":1})")}}}));

  // The literal is split because a hex escape takes in all hex digits that follow: "\xFFb" would
  // be read as one escape with the value FFB, not as the byte FF and the letter b.
  EXPECT_TRUE(run(manager_->cleanup_workspace("token-1",
                                              "/ws/a\xFF"
                                              "b"))
                  .has_value());
  EXPECT_EQ(shown(run(manager_->cleanup_workspace("token-2", "/ws"))),
            std::unexpected("still mounted"));
  // Ok must hold null, so {"Ok":1} is a decode failure although it says Ok.
  EXPECT_THAT(run(manager_->cleanup_workspace("token-3", "/ws")).error().with_causes(),
              StartsWith("RpcTaskManager: decode CleanupWorkspace result: "));

  const auto line = journal().at(0);
  // The cleanup token is sent in the field named text. The single bad byte in the path becomes a
  // single U+FFFD, and the b after it survives.
  EXPECT_EQ(journal_field(line, "text").as_string(), "token-1");
  EXPECT_EQ(journal_field(line, "path").as_string(), "/ws/a\uFFFDb");
}

// Success is {"Ok":null} and nothing looser: the bare string "Ok" is refused as a decode failure.
// That failure's prefix spells the operation in lower case, unlike the one for CleanupWorkspace.
TEST_F(RpcClientTest, CleanupArenaWorkspaceReadsItsUnitResult) {
  connect(script({{"CleanupArenaWorkspace",
                   {result_rule(R"({"Ok":null})"), result_rule(R"({"Err":"busy"})"),
                    result_rule(R"("Ok")")}}}));

  EXPECT_TRUE(run(manager_->cleanup_arena_workspace("arena-1")).has_value());
  EXPECT_EQ(shown(run(manager_->cleanup_arena_workspace("arena-1"))), std::unexpected("busy"));
  EXPECT_THAT(run(manager_->cleanup_arena_workspace("arena-1")).error().with_causes(),
              StartsWith("RpcTaskManager: decode cleanup_arena_workspace result: "));
  EXPECT_EQ(journal_field(journal().at(0), "workspace_id").as_string(), "arena-1");
}

// This operation reports failure in a field of raw bytes called error, not in a JSON result, so
// bytes that are not UTF-8 can arrive and must be turned into readable text.
TEST_F(RpcClientTest, RegisterExternalSessionSendsThePaneAndReadsTheErrorText) {
  connect(script({{"RegisterExternalSession",
                   {rule({}), result_rule(byte_values("pane \xFF gone"), "error")}}}));

  EXPECT_TRUE(
      run(manager_->register_external_session("s-1", 0, "tmux", "@1", "%2", claude_choice()))
          .has_value());
  EXPECT_EQ(shown(run(manager_->register_external_session("s-1", 0, "tmux", "@1", "%2",
                                                          claude_choice()))),
            std::unexpected("pane \uFFFD gone"));
  // The agent is encoded before sending, so this third call needs no scripted reply and leaves the
  // journal at two lines.
  EXPECT_EQ(shown(run(manager_->register_external_session("s-1", 0, "tmux", "@1", "%2",
                                                          unwritable_choice()))),
            std::unexpected("encode AgentChoice: path contains invalid UTF-8 characters"));

  const auto lines = journal();
  ASSERT_EQ(lines.size(), 2u) << "an agent that cannot be written sends nothing";
  EXPECT_EQ(journal_field(lines[0], "session_id").as_string(), "s-1");
  // The second argument, 0 in these calls, goes out under the name reserved.
  EXPECT_EQ(journal_field(lines[0], "reserved").as_unsigned(), 0u);
  EXPECT_EQ(journal_field(lines[0], "multiplexer").as_string(), "tmux");
  EXPECT_EQ(journal_field(lines[0], "window_id").as_string(), "@1");
  EXPECT_EQ(journal_field(lines[0], "pane_id").as_string(), "%2");
  EXPECT_EQ(journal_field(lines[0], "agent_json").as_string(),
            *qv_domain_types::agent::write_agent_choice(claude_choice()));
}

// The two setter calls return without a reply to look at. The stop_task after them is awaited,
// which drives the connection, so by the time it succeeds the earlier requests are in the journal,
// in the order they were made.
TEST_F(RpcClientTest, SetMcpConfigPathSendsWithoutWaitingAndItsReplyChangesNothing) {
  connect();

  manager_->set_mcp_config_path(std::filesystem::path("/etc/mcp.json"));
  manager_->set_mcp_config_path(std::nullopt);
  EXPECT_TRUE(run(manager_->stop_task("t")).has_value());

  const auto lines = journal();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].find("variant")->as_string(), "SetMcpConfigPath");
  EXPECT_EQ(journal_field(lines[0], "path").as_string(), "/etc/mcp.json");
  EXPECT_TRUE(journal_field(lines[0], "has_path").as_bool());
  // Having no path is sent as empty text together with has_path false, so the flag, not the text,
  // tells the two calls apart.
  EXPECT_EQ(journal_field(lines[1], "path").as_string(), "");
  EXPECT_FALSE(journal_field(lines[1], "has_path").as_bool());
  // The unawaited requests drew ids 1 and 2, so the stop has 3: they share one sequence with the
  // operations that wait.
  EXPECT_EQ(lines[2].find("request_id")->as_unsigned(), 3u);
  EXPECT_TRUE(capture_.events().empty());
}

// launch_commands blocks its caller: these tests run the connection's
// context on a thread of its own and call from the test's thread.
class LaunchCommandsTest : public RpcClientTest {
 protected:
  // Call this after connect(). A stopped io_context makes run() return at once until restart() is
  // called, so threads started without it would end immediately.
  void run_context_on_threads(std::size_t count) {
    io_.restart();  // connecting stopped it
    for (std::size_t i = 0; i < count; ++i)
      workers_.emplace_back([this] { io_.run(); });
  }
  // Stopping makes run() return even while the connection still has a read pending. The threads
  // must be joined before workers_ is destroyed, because destroying a joinable std::thread ends
  // the process.
  void TearDown() override {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_)
      worker.join();
  }

  // Keeps run() from returning whenever the context has nothing queued, such as between two
  // launch_commands calls.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::vector<std::thread> workers_;
};

// The return value cannot tell a failure from an empty list, so the warnings are what is checked.
// The six replies are a good list, an empty list, a wrong JSON type, a server error, a strange
// variant and a closed connection, which comes last because nothing can be answered after it.
TEST_F(LaunchCommandsTest, EveryFailureIsAWarningAndAnEmptyList) {
  connect(script({{"LaunchCommands",
                   {result_rule(R"([{"session_id":"s-1","command":"run a"}])", "commands_json"),
                    result_rule("[]", "commands_json"), result_rule("{}", "commands_json"),
                    rule({{"variant", "Error"},
                          {"fields", fields({{"kind", 3}, {"message", byte_values("no \xFF")}})}}),
                    rule({{"variant", "Pong"}}), rule({{"close", true}})}}}));
  run_context_on_threads(1);

  EXPECT_EQ(manager_->launch_commands(launch_params()),
            (std::vector<TaskLaunchCommand>{{.session_id = "s-1", .command = "run a"}}));
  EXPECT_TRUE(manager_->launch_commands(launch_params()).empty());
  EXPECT_TRUE(capture_.events().empty()) << "an empty list is no failure";
  // Fails while encoding, so it sends nothing and uses up no reply; the loop after it still begins
  // with the third one.
  EXPECT_TRUE(manager_->launch_commands(launch_params({unwritable_choice()})).empty());
  for (int failing = 0; failing < 4; ++failing)
    EXPECT_TRUE(manager_->launch_commands(launch_params()).empty());

  const auto events = capture_.events();
  // One warning from the call that could not be encoded and four from the loop, in call order.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].message, "RpcTaskManager: encode TaskLaunchParams for launch_commands");
  EXPECT_EQ(events[0].field("err"), "path contains invalid UTF-8 characters");
  EXPECT_EQ(events[1].message, "RpcTaskManager: decode launch commands response failed");
  EXPECT_EQ(events[2].message, "RpcTaskManager: launch_commands server error");
  EXPECT_EQ(events[2].field("kind"), "3");
  EXPECT_EQ(events[2].field("message"), "no \uFFFD");
  EXPECT_EQ(events[3].message, "RpcTaskManager: unexpected reply to launch_commands");
  // Five requests had been sent by then: the two lists, the wrong type, the server error and this
  // one. Had the unencodable call drawn an id, the Pong would carry 6.
  EXPECT_EQ(events[3].field("other"), "Pong(5)") << "encoding fails before an id is drawn";
  EXPECT_EQ(events[4].message, "RpcTaskManager: launch_commands transport error");
  EXPECT_EQ(events[4].field("err"), kResponseChannelClosed);
  for (const auto& event : events) {
    EXPECT_EQ(event.level, qv_trace::Level::warn);
    EXPECT_EQ(event.target, kTraceTarget);
  }
}

TEST_F(LaunchCommandsTest, BlockingOneWorkerOfATwoThreadContextLeavesTheOtherRunning) {
  // The daemon answers neither request before it has both, so the blocked
  // call returns only if the other worker sends its request meanwhile.
  connect(script({{"LaunchCommands",
                   {result_rule(R"([{"session_id":"s-1","command":"run"}])", "commands_json")}}},
                 /*hold_replies=*/2));
  std::promise<task_manager::InitialTasks> other_work;
  std::promise<std::vector<TaskLaunchCommand>> commands;
  // The handler holds one worker until launch_commands returns, so whatever the spawned coroutine
  // still needs has to run on the second. The handler is queued before the workers start and
  // captures the promises by reference, so both futures must be waited for before the test
  // returns.
  asio::post(io_, [&] {
    asio::co_spawn(io_, manager_->get_initial_tasks(),
                   [&](std::exception_ptr, task_manager::InitialTasks tasks) {
                     other_work.set_value(std::move(tasks));
                   });
    commands.set_value(manager_->launch_commands(launch_params()));
  });
  run_context_on_threads(2);

  // If the second worker were held up too, this would wait without end instead of failing, since
  // the daemon holds back both replies.
  EXPECT_EQ(commands.get_future().get(),
            (std::vector<TaskLaunchCommand>{{.session_id = "s-1", .command = "run"}}));
  EXPECT_EQ(other_work.get_future().get(), task_manager::InitialTasks{});
}

}  // namespace
}  // namespace qv_server::rpc::client::testing
