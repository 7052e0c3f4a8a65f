/*
 * Checks the readers that turn JSON payloads into task, session, workspace, fleet and endpoint
 * records. Variants are written as an object whose single key names the case, and several structs
 * are also read from an array that lists their fields by position. Envelope readers answer in two
 * layers: the outer result says whether the JSON could be read, the inner one whether the payload
 * reported `Ok` or `Err`. The refusal tables compare whole messages, so any change of wording in a
 * reader shows up here.
 */
#include <qv_core/fleet_targets.hpp>
#include <qv_core/rest_endpoint.hpp>
#include <qv_core/task_manager_records.hpp>
#include <qv_core/workspace_prep.hpp>

#include <gtest/gtest.h>

namespace qv_core::task_manager {
namespace {

using workspace_prep::HostHandle;
using workspace_prep::PreparedWorkspace;
using workspace_prep::read_prepared_workspace_envelope;

// The message of a refused reading, without its position.
template <class T>
std::string refusal(const ReadResult<T>& result) {
  return result.has_value() ? std::string("<accepted>") : result.error().message();
}

TEST(TaskLaunchResultReader, SuccessAndFailure) {
  // Comparing the result with a plain value also demands success, because a std::expected that
  // holds an error never equals a value.
  EXPECT_EQ(read_task_launch_result(R"({"Success":{"session_ids":[],"working_dirs":[]}})"),
            (TaskLaunchResult{TaskLaunchResult::Success{}}));
  // In the array form position decides: the first list becomes session_ids, the second
  // working_dirs.
  EXPECT_EQ(read_task_launch_result(R"({"Success":[["s1","s2"],["/w1","/w2"]]})"),
            (TaskLaunchResult{TaskLaunchResult::Success{{"s1", "s2"}, {"/w1", "/w2"}}}));
  // The unknown key `extra` is skipped whatever it holds, so a payload with additional fields
  // still reads.
  EXPECT_EQ(read_task_launch_result(R"({"Failure":{"error":"no agent","extra":[1]}})"),
            (TaskLaunchResult{TaskLaunchResult::Failure{"no agent"}}));
}

// Both views point at string literals, which live as long as the program. A table that assembles
// its JSON at run time needs an owning string instead, as the one for prepared sessions has.
struct Refusal {
  std::string_view json;
  std::string_view message;
};

TEST(TaskLaunchResultReader, Refusals) {
  // The duplicate key is reported although working_dirs is missing too, so repeats are caught
  // while the fields are read and gaps only afterwards. A second key beside the variant gives
  // `expected value`, whereas text after the complete object gives `trailing characters`.
  const Refusal cases[] = {
      {R"("Success")",
       "invalid type: unit variant, expected struct variant TaskLaunchResult::Success"},
      {R"({"Failure":{}})", "missing field `error`"},
      {R"({"Success":{"session_ids":[],"session_ids":[]}})", "duplicate field `session_ids`"},
      {R"({"Succeeded":{}})", "unknown variant `Succeeded`, expected `Success` or `Failure`"},
      {R"({"Success":[[]]})",
       "invalid length 1, expected struct variant TaskLaunchResult::Success with 2 elements"},
      {R"({})", "expected value"},
      {R"(3)", "expected value"},
      {R"({"Failure":{"error":"x"},"Success":{}})", "expected value"},
      {R"({"Failure":{"error":"x"}} x)", "trailing characters"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(refusal(read_task_launch_result(json)), message);
  }
}

TEST(TaskLaunchResultReader, ErrorsCarryLineAndColumn) {
  const auto result = read_task_launch_result("{\"Failure\":\n{}}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "missing field `error` at line 2 column 2");
}

// Success carries no data here, so the bare name and the name with `null` are both valid
// spellings. An empty object is not a substitute for `null`.
TEST(StopAndDraftResultReaders, BareSuccessIsAccepted) {
  EXPECT_EQ(read_task_stop_result(R"("Success")"), TaskStopResult{TaskStopResult::Success{}});
  EXPECT_EQ(read_save_draft_result(R"({"Success":null})"),
            SaveDraftResult{SaveDraftResult::Success{}});
  EXPECT_EQ(read_task_stop_result(R"({"Failure":{"error":"busy"}})"),
            TaskStopResult{TaskStopResult::Failure{"busy"}});
  EXPECT_EQ(refusal(read_task_stop_result(R"({"Success":{}})")),
            "invalid type: map, expected unit");
  EXPECT_EQ(refusal(read_save_draft_result(R"({"Failure":[]})")),
            "invalid length 0, expected struct variant SaveDraftResult::Failure with 1 element");
}

TEST(UnitEnvelopeReader, OkNullErrTextAndRefusals) {
  EXPECT_EQ(read_unit_envelope(R"({"Ok":null})").value(), Envelope<void>{});
  // A reported failure is a successful reading: value() passes the outer layer, and the text
  // `denied` sits in the inner one as an error chain.
  EXPECT_EQ(read_unit_envelope(R"({"Err":"denied"})").value(),
            Envelope<void>(std::unexpected(qv_base::ErrorChain("denied"))));
  // Unlike `Success` above, `Ok` must be a key with a `null` value; the bare word is refused.
  const Refusal cases[] = {
      {R"({"Ok":{}})", "invalid type: map, expected unit"},
      {R"("Ok")", "invalid type: unit variant, expected newtype variant"},
      {R"("Err")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Err":5})", "invalid type: integer `5`, expected a string"},
      {R"({"Fine":null})", "unknown variant `Fine`, expected `Ok` or `Err`"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(refusal(read_unit_envelope(json)), message);
  }
}

// Arguments travel as lists of byte values because they need not be valid UTF-8, and the
// environment as a list of pairs because order and repeated names count.
constexpr std::string_view kSession = R"({"Ok":{
  "session_id":"s-1","recorder_socket_path":"/run/rec.sock",
  "agent_argv":[{"Unix":[104,105]},{"Unix":[255]}],
  "env":[["A","1"],["A","2"]],"working_dir":"/w"}})";

TEST(PreparedSessionReader, ReadsArgvBytesAndOrderedEnv) {
  const auto result = read_prepared_session_envelope(kSession);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  // The first check covers the reading and this one the envelope; both must hold before `**result`
  // may be used.
  ASSERT_TRUE(result->has_value());
  const PreparedSession& session = **result;
  EXPECT_EQ(session.session_id, "s-1");
  // Bytes 104 and 105 are `hi`; 255 is kept as one raw byte.
  EXPECT_EQ(session.agent_argv, (std::vector<std::string>{"hi", "\xff"}));
  // Both entries for `A` survive in order, which a map would not allow.
  EXPECT_EQ(session.env,
            (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"A", "2"}}));
  EXPECT_EQ(session.working_dir, "/w");
  EXPECT_EQ(session.workspace_path, std::nullopt);
}

TEST(PreparedSessionReader, Refusals) {
  // Wraps an argv text in an otherwise complete session. Leaving out workspace_path is allowed, so
  // a refusal can only come from argv.
  const auto with_argv = [](std::string_view argv) {
    return std::string(R"({"Ok":{"session_id":"s","recorder_socket_path":"/r","agent_argv":)") +
           std::string(argv) + R"(,"env":[],"working_dir":"/w"}})";
  };
  // The JSON column owns its text because with_argv returns a temporary. 256 is the first value
  // that no longer fits a byte. Five array elements are refused although the sixth field is
  // optional, since only the object form may omit it.
  const std::pair<std::string, std::string_view> cases[] = {
      {with_argv(R"([{"Windows":[104]}])"), "cannot deserialize Windows OS string on Unix"},
      {with_argv(R"([{"Mac":[104]}])"), "unknown variant `Mac`, expected `Unix` or `Windows`"},
      {with_argv(R"(["Unix"])"), "invalid type: unit variant, expected newtype variant"},
      {with_argv(R"([{"Unix":[256]}])"), "invalid value: integer `256`, expected u8"},
      {R"({"Ok":{"session_id":"s","recorder_socket_path":"/r","agent_argv":[],"env":{"A":"1"},"working_dir":"/w"}})",
       "invalid type: map, expected a sequence"},
      {R"({"Ok":{"session_id":"s","recorder_socket_path":"/r","agent_argv":[],"env":[["A"]],"working_dir":"/w"}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"Ok":{"session_id":"s"}})", "missing field `recorder_socket_path`"},
      {R"({"Ok":["s","/r",[],[],"/w"]})",
       "invalid length 5, expected struct PreparedSession with 6 elements"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(refusal(read_prepared_session_envelope(json)), message);
  }
}

TEST(PreparedSessionReader, ArrayFormWithNullWorkspacePath) {
  // The same five values as in the refused array above, now with an explicit `null` in the sixth
  // place.
  const auto result = read_prepared_session_envelope(R"({"Ok":["s","/r",[],[],"/w",null]})");
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ((*result)->workspace_path, std::nullopt);
}

TEST(PreparedWorkspaceReader, LocalRemoteAndErr) {
  // snapshot_ref is `null` and cleanup_token is absent; both read as nullopt.
  EXPECT_EQ(read_prepared_workspace_envelope(
                R"({"Ok":{"path":"/p","snapshot_ref":null,"host_handle":"Local"}})")
                .value(),
            (Envelope<PreparedWorkspace>{
                PreparedWorkspace{"/p", std::nullopt, std::nullopt, {HostHandle::Local{}}}}));
  EXPECT_EQ(
      read_prepared_workspace_envelope(
          R"({"Ok":{"path":"/p","cleanup_token":"c","host_handle":{"Remote":{"executor_id":"e","session_socket_path":"/s"}}}})")
          .value(),
      (Envelope<PreparedWorkspace>{
          PreparedWorkspace{"/p", std::nullopt, "c", {HostHandle::Remote{"e", "/s"}}}}));
  EXPECT_EQ(read_prepared_workspace_envelope(R"({"Err":"no space"})").value(),
            Envelope<PreparedWorkspace>(std::unexpected(qv_base::ErrorChain("no space"))));
  // Remote has fields to fill, so its bare name is refused, while `Local` is accepted that way.
  EXPECT_EQ(
      refusal(read_prepared_workspace_envelope(R"({"Ok":{"path":"/p","host_handle":"Remote"}})")),
      "invalid type: unit variant, expected struct variant HostHandle::Remote");
  // Optional fields keep their place in the array form.
  EXPECT_EQ(refusal(read_prepared_workspace_envelope(R"({"Ok":["/p","Local"]})")),
            "invalid length 2, expected struct PreparedWorkspace with 4 elements");
}

TEST(LaunchCommandsReader, ListAndRefusal) {
  // The object form and the array form may be mixed within one list.
  EXPECT_EQ(read_launch_commands(R"([{"session_id":"s","command":"c"},["t","d"]])"),
            (std::vector<TaskLaunchCommand>{{"s", "c"}, {"t", "d"}}));
  EXPECT_EQ(refusal(read_launch_commands(R"([{"session_id":"s"}])")), "missing field `command`");
}

TEST(FleetTargetsReader, DefaultsAndOrder) {
  using qv_server::fleet_tasks::FleetServer;
  using qv_server::fleet_tasks::FleetTargetServer;
  using qv_server::fleet_tasks::read_fleet_targets_envelope;
  // Three spellings of an entry: only the server, all fields by name, and an array holding just
  // the server. Unlike the session and workspace arrays, this one may stop early, and the fields
  // left out take their defaults.
  const auto result = read_fleet_targets_envelope(
      R"({"Ok":[{"server":{"name":"east","url":"u","state":"up"}},
               {"server":["west","v","down"],"executors":["a","b"],"error":null},
               [["x","w","s"]]]})");
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, (std::vector<FleetTargetServer>{
                          {FleetServer{"east", "u", "up"}, {}, std::nullopt},
                          {FleetServer{"west", "v", "down"}, {"a", "b"}, std::nullopt},
                          {FleetServer{"x", "w", "s"}, {}, std::nullopt}}));
  // Leaving executors out gives an empty list, but an explicit `null` is refused, although `error`
  // accepts one.
  EXPECT_EQ(refusal(read_fleet_targets_envelope(
                R"({"Ok":[{"server":{"name":"e","url":"u","state":"s"},"executors":null}]})")),
            "invalid type: null, expected a sequence");
}

TEST(RestEndpointReader, PortRange) {
  EXPECT_EQ(read_rest_endpoint(R"({"host":"127.0.0.1","port":8080})"),
            (RestEndpoint{"127.0.0.1", 8080}));
  // 65535 is the largest 16-bit port, so 65536 is the first value refused; it is not wrapped round
  // to 0.
  EXPECT_EQ(refusal(read_rest_endpoint(R"({"host":"h","port":65536})")),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(refusal(read_rest_endpoint(R"({"host":"h"})")), "missing field `port`");
}

}  // namespace
}  // namespace qv_core::task_manager
