/*
 * Checks that read_session_event turns JSON text into the right event for each kind, and refuses
 * bad text with an exact message. One table pairs an object form with an array form of the same
 * event and requires equal results; three more tables pair refused inputs with their messages;
 * single tests cover member types, timestamps and nesting depth. Most inputs are written with the
 * placeholder TS, which a helper replaces with one fixed timestamp before the text is read.
 * Messages about syntax or the top-level tag end in a line and column, while those about members
 * do not.
 */
#include "qv_domain_types/session_event.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qv_json/parse.hpp"
#include "qv_json/read.hpp"

namespace qv_domain_types::session_event {
namespace {

// The JSON quotes are part of the value, so the placeholder is written bare in the inputs. It is
// 22 characters long, which counts towards the columns expected in the error tables.
const std::string kTs = R"("2025-01-02T03:04:05Z")";
// The same instant in Unix seconds: 1735689600 for the start of 2025, plus 86400 for one day, plus
// 11045 for 03:04:05.
constexpr std::int64_t kTsSeconds = 1735787045;

// Replaces every TS in the text, wherever it stands, so no other part of an input may contain
// those two capitals in a row. Text without the placeholder comes back unchanged.
std::string with_ts(std::string text) {
  // Each search starts again from the beginning. That ends only because kTs itself does not
  // contain "TS"; a replacement that did would loop forever.
  for (std::size_t at; (at = text.find("TS")) != std::string::npos;)
    text.replace(at, 2, kTs);
  return text;
}

// One event written twice. Both texts must describe the same event, since the test compares the
// two results and not each against a separate expected value.
struct KindCase {
  std::string tag;
  std::string object;  // "TS" stands for a timestamp
  std::string array;
};

class KindTest : public ::testing::TestWithParam<KindCase> {};

// The object form is checked for its tag and time, then the array form only has to equal it. An
// error in a member that both forms share in the same way would pass here, so the exact member
// values are checked in MembersReadAsTheirTypes.
TEST_P(KindTest, ObjectAndArrayFormsReadAlike) {
  const auto& param = GetParam();
  const auto from_object = read_session_event(with_ts(param.object));
  // This has to be an ASSERT: the lines below dereference the result, which is valid only when it
  // holds an event.
  ASSERT_TRUE(from_object.has_value()) << param.object << ": " << from_object.error().to_string();
  EXPECT_EQ(from_object->tag(), param.tag);
  EXPECT_EQ(from_object->ts().unix_seconds, kTsSeconds);

  const auto from_array = read_session_event(with_ts(param.array));
  ASSERT_TRUE(from_array.has_value()) << param.array << ": " << from_array.error().to_string();
  EXPECT_EQ(*from_array, *from_object) << param.array;
}

// One row for each of the 27 tags. Array elements follow the tag in declaration order with ts
// last, and null fills the place of an optional member that the object leaves out, such as the one
// after "hm" in the thought row. The log row's "origin" has no place in the array because it is an
// unknown member and is dropped. Nested structures may be positional too: the stats [1, 0, 1,
// null] equal the object with three named counts. The tool_use row also shows that {"started":
// null} and "started" are the same status.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, KindTest,
    ::testing::Values(
        KindCase{"status", R"({"ts": TS, "status": "running", "type": "status"})",
                 R"(["status", "running", TS])"},
        KindCase{"log",
                 R"({"type": "log", "level": "info", "message": "m", "tool_execution_id": "t",
                     "origin": {"a": [1, 2]}, "ts": TS})",
                 R"(["log", "info", "m", "t", TS])"},
        KindCase{"thought", R"({"type": "thought", "thought": "hm", "ts": TS})",
                 R"(["thought", "hm", null, TS])"},
        KindCase{"tool_use",
                 R"({"type": "tool_use", "tool_name": "n", "tool_args": {"a": [1]},
                     "tool_execution_id": "x", "status": {"started": null}, "ts": TS})",
                 R"(["tool_use", "n", {"a": [1]}, "x", "started", TS])"},
        KindCase{"tool_result",
                 R"({"type": "tool_result", "tool_name": "n", "tool_output": "out",
                     "tool_execution_id": "x", "status": "completed", "ts": TS})",
                 R"(["tool_result", "n", "out", "x", "completed", TS])"},
        KindCase{"file_edit",
                 R"({"type": "file_edit", "file_path": "f", "lines_added": 1,
                     "lines_removed": 18446744073709551615, "ts": TS})",
                 R"(["file_edit", "f", 1, 18446744073709551615, null, TS])"},
        KindCase{"file_read", R"({"type": "file_read", "file_path": "f", "ts": TS})",
                 R"(["file_read", "f", TS])"},
        KindCase{"user_input", R"({"type": "user_input", "author": "a", "content": "c", "ts": TS})",
                 R"(["user_input", "a", "c", TS])"},
        KindCase{"plan",
                 R"({"type": "plan", "entries": [{"content": "c", "status": "pending"}],
                     "is_update": true, "ts": TS})",
                 R"(["plan", [["c", null, "pending"]], true, TS])"},
        KindCase{"turn_complete",
                 R"({"type": "turn_complete", "stop_reason": "end", "input_tokens": 1,
                     "output_tokens": 2, "ts": TS})",
                 R"(["turn_complete", "end", 1, 2, TS])"},
        KindCase{"sandbox_command_started",
                 R"({"type": "sandbox_command_started", "execution_id": "e", "command": "ls",
                     "cwd": "/tmp", "shell_pid": 42, "ts": TS})",
                 R"(["sandbox_command_started", "e", "ls", "/tmp", null, 42, TS])"},
        KindCase{"sandbox_command_completed",
                 R"({"type": "sandbox_command_completed", "execution_id": "e", "exit_code": 0,
                     "stats": {"stdout_bytes": 1, "stderr_bytes": 0, "total_lines": 1},
                     "pipeline_status": [{"command": "ls", "output_bytes": 1}], "ts": TS})",
                 R"(["sandbox_command_completed", "e", 0, null, [1, 0, 1, null],
                     [["ls", null, 1]], TS])"},
        KindCase{"sub_agent",
                 R"({"type": "sub_agent", "sub_agent_id": "s", "parent_session_id": "p",
                     "event": {"type": "status", "status": "running", "ts": TS}, "ts": TS})",
                 R"(["sub_agent", "s", "p", ["status", "running", TS], TS])"},
        KindCase{"delegation",
                 R"({"type": "delegation", "kind": "step", "description": "d",
                     "active_sub_agents": 1, "total_sub_agents": 2, "payload": {"k": false},
                     "ts": TS})",
                 R"(["delegation", "step", "d", 1, 2, {"k": false}, TS])"},
        KindCase{"orchestration",
                 R"({"type": "orchestration", "kind": "model_selected", "target_session_id": "t",
                     "payload": null, "ts": TS})",
                 R"(["orchestration", "model_selected", "t", null, null, TS])"},
        KindCase{"raw_acp_message",
                 R"({"type": "raw_acp_message", "raw_json": "{\"a\":1}", "method": "m", "ts": TS})",
                 R"(["raw_acp_message", "{\"a\":1}", "m", null, TS])"},
        KindCase{"command_start",
                 R"({"type": "command_start", "execution_id": "e", "executable": "ls",
                     "args": ["-l"], "pid": 7, "parent_pid": 1, "cwd": "/", "ts": TS})",
                 R"(["command_start", "e", "ls", ["-l"], 7, 1, "/", TS])"},
        KindCase{"command_chunk",
                 R"({"type": "command_chunk", "execution_id": "e", "data": [104, 105],
                     "is_stderr": false, "ts": TS})",
                 R"(["command_chunk", "e", [104, 105], false, TS])"},
        KindCase{"command_end",
                 R"({"type": "command_end", "execution_id": "e", "exit_code": -1, "ts": TS})",
                 R"(["command_end", "e", -1, null, TS])"},
        KindCase{"workspace_prepared",
                 R"({"type": "workspace_prepared", "working_dir": "/w", "working_copy": "any text",
                     "provider": "zfs", "ts": TS})",
                 R"(["workspace_prepared", "/w", "any text", "zfs", TS])"},
        KindCase{"file_write",
                 R"({"type": "file_write", "execution_id": "e", "file_path": "f",
                     "bytes_written": 10, "is_create": true, "ts": TS})",
                 R"(["file_write", "e", "f", 10, true, TS])"},
        KindCase{"context_files",
                 R"({"type": "context_files", "kind": "k", "files_json": "[]", "total_count": 0,
                     "ts": TS})",
                 R"(["context_files", "k", "[]", 0, TS])"},
        KindCase{"agent_message",
                 R"({"type": "agent_message", "message_id": "m", "content": "c",
                     "is_thinking": false, "pty_byte_offset": 5, "ts": TS})",
                 R"(["agent_message", "m", "c", false, 5, TS])"},
        KindCase{"llm_request",
                 R"({"type": "llm_request", "model": "x", "message_count": 3,
                     "response_summary": "s", "has_tool_calls": true,
                     "usage": {"source": "unknown"}, "is_session_tied": false, "ts": TS})",
                 R"(["llm_request", "x", 3, "s", true, {"source": "unknown"}, null, false, TS])"},
        KindCase{"agent_question",
                 R"({"type": "agent_question", "request": "r", "kind": "single_choice",
                     "prompt": "p", "options": [{"label": "yes"}], "ts": TS})",
                 R"(["agent_question", "r", "single_choice", "p", [[null, "yes"]], TS])"},
        KindCase{"session_account",
                 R"({"type": "session_account", "event": {"type": "session_resumed"}, "ts": TS})",
                 R"(["session_account", ["session_resumed"], TS])"},
        KindCase{"priority_changed",
                 R"({"type": "priority_changed", "from": "low", "to": "urgent", "by": "me",
                     "ts": TS})",
                 R"(["priority_changed", "low", "urgent", "me", TS])"}));

TEST(SessionEventTest, KindsFollowTheTagTable) {
  // Stops the test on a mismatch, before front() and back() are used on a table that might be
  // empty.
  ASSERT_EQ(session_event_tags().size(), kSessionEventKinds);
  EXPECT_EQ(session_event_tags().front(), "status");
  EXPECT_EQ(session_event_tags().back(), "priority_changed");
  const auto event = read_session_event(with_ts(R"(["command_end", "e", null, null, TS])"));
  ASSERT_TRUE(event.has_value());
  // Kinds are numbered from zero in tag order, so command_end, the nineteenth tag, is 18.
  // Inserting a tag before it shifts this number, and with it the meaning of numeric types in
  // nested events.
  EXPECT_EQ(event->kind(), 18u);
  // The kind name is the type's spelling, "CommandEnd", and not the tag "command_end".
  EXPECT_EQ(event->kind_name(), "CommandEnd");
}

TEST(SessionEventTest, MembersReadAsTheirTypes) {
  // A nested event may name its kind by index, here 18 for command_end. The outermost event may
  // not: the Envelope table refuses "type":0 as not being a variant identifier.
  const auto sub = read_session_event(with_ts(
      R"({"type": "sub_agent", "sub_agent_id": "s", "parent_session_id": "p",
          "event": {"type": 18, "execution_id": "e", "ts": TS}, "ts": TS})"));
  ASSERT_TRUE(sub.has_value()) << sub.error().to_string();
  // The nested event is held through an indirection, hence the extra dereference. The reference
  // points into sub, so sub has to stay alive while it is used.
  const auto& nested = *std::get<SubAgent>(sub->data).event;
  EXPECT_EQ(nested.kind_name(), "CommandEnd");
  // An exit code that was left out is nullopt and must not turn into 0, which would read as
  // success.
  EXPECT_EQ(std::get<CommandEnd>(nested.data).exit_code, std::nullopt);

  // For tool_args null is a real value: it is required, and a null given for it is stored as JSON
  // null. Leaving it out is an error, as the Conversation table shows.
  const auto tool = read_session_event(with_ts(
      R"({"type": "tool_use", "tool_name": "n", "tool_args": null, "tool_execution_id": "x",
          "status": "failed", "ts": TS})"));
  ASSERT_TRUE(tool.has_value());
  EXPECT_TRUE(std::get<ToolUse>(tool->data).tool_args.is_null());

  // 4294967295 is 2^32 - 1, the largest message count that fits in a u32. The Conversation table
  // refuses the next number up.
  const auto llm = read_session_event(with_ts(
      R"({"type": "llm_request", "model": "x", "message_count": 4294967295,
          "response_summary": "s", "has_tool_calls": false, "is_session_tied": true, "ts": TS})"));
  ASSERT_TRUE(llm.has_value());
  EXPECT_FALSE(std::get<LlmRequest>(llm->data).usage);
  EXPECT_EQ(std::get<LlmRequest>(llm->data).serving_credential_account, std::nullopt);

  // Unlike tool_args, the payload is optional, so null reads as nullopt and not as a stored JSON
  // null. The kind is given as a map with an empty map as its value, which is accepted just as
  // {"started": null} would be.
  const auto delegation = read_session_event(with_ts(
      R"({"type": "delegation", "kind": {"started": {}}, "active_sub_agents": 0,
          "total_sub_agents": 0, "payload": null, "ts": TS})"));
  ASSERT_TRUE(delegation.has_value());
  EXPECT_EQ(std::get<Delegation>(delegation->data).payload, std::nullopt);

  // An empty byte array is a valid chunk and not a missing one.
  const auto chunk = read_session_event(with_ts(
      R"({"type": "command_chunk", "execution_id": "e", "data": [], "is_stderr": true, "ts": TS})"));
  ASSERT_TRUE(chunk.has_value());
  EXPECT_TRUE(std::get<CommandChunk>(chunk->data).data.empty());

  const auto escaped =
      read_session_event(with_ts(R"({"\u0074ype": "file_read", "file_path": "f", "ts": TS})"));
  EXPECT_TRUE(escaped.has_value());
}

TEST(SessionEventTest, TimestampsAreLenientRfc3339InUtc) {
  struct Case {
    std::string ts;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
  };
  // The first row is 10:00 at two hours ahead of UTC, so 08:00 UTC, which is 7200 seconds less
  // than the other two. Those show that a space may replace the T, that a lowercase "utc" after a
  // space is accepted as the zone, and that nine fraction digits are kept to the nanosecond.
  for (const auto& [ts, seconds, nanoseconds] : {
           Case{"2025-03-01T10:00:00+02:00", 1740816000, 0},
           Case{"2025-03-01 10:00:00Z", 1740823200, 0},
           Case{"2025-03-01T10:00:00.123456789 utc", 1740823200, 123456789},
       }) {
    // The timestamp under test is spliced in with its own quotes, so this text does not go through
    // with_ts.
    const auto event = read_session_event(R"(["file_read", "f", ")" + ts + R"("])");
    ASSERT_TRUE(event.has_value()) << ts << ": " << event.error().to_string();
    EXPECT_EQ(event->ts(), (Timestamp{seconds, nanoseconds})) << ts;
  }
}

struct ErrorCase {
  std::string text;  // "TS" stands for a timestamp
  std::string error;
};

class SessionEventErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// No partial event may come back: one bad member refuses the whole text. The message is compared
// in full, so a change in its wording, in the order of the listed names or in a column breaks the
// test.
TEST_P(SessionEventErrorTest, RefusesWholeWithTheExactMessage) {
  const auto event = read_session_event(with_ts(GetParam().text));
  ASSERT_FALSE(event.has_value()) << GetParam().text;
  EXPECT_EQ(event.error().to_string(), GetParam().error) << GetParam().text;
}

// The tags in table order, as the message for an unknown tag lists them. A new kind has to be
// added here in the same place.
const std::string kAllTags =
    "one of `status`, `log`, `thought`, `tool_use`, `tool_result`, `file_edit`, `file_read`, "
    "`user_input`, `plan`, `turn_complete`, `sandbox_command_started`, "
    "`sandbox_command_completed`, `sub_agent`, `delegation`, `orchestration`, `raw_acp_message`, "
    "`command_start`, `command_chunk`, `command_end`, `workspace_prepared`, `file_write`, "
    "`context_files`, `agent_message`, `llm_request`, `agent_question`, `session_account`, "
    "`priority_changed`";

// Columns count from 1 in the expanded text and point at the last character read. In
// {"type":"Tool_Use"} the string fills columns 9 to 18, so the error is at 18. In the row without
// a type, the timestamp fills columns 29 to 50 and the closing brace is 51, where its absence
// becomes certain. A second "type" is refused at its key, column 23, before its value is read. The
// last row shows that a skipped unknown member must still be valid JSON. The two length errors
// have no position.
INSTANTIATE_TEST_SUITE_P(
    Envelope, SessionEventErrorTest,
    ::testing::Values(
        ErrorCase{R"({"type": "Status", "status": "running", "ts": TS})",
                  "unknown variant `Status`, expected " + kAllTags + " at line 1 column 17"},
        ErrorCase{R"({"type":"Tool_Use"})",
                  "unknown variant `Tool_Use`, expected " + kAllTags + " at line 1 column 18"},
        ErrorCase{R"({"status": "running", "ts": TS})", "missing field `type` at line 1 column 51"},
        ErrorCase{R"({"type":"status","type":"status"})",
                  "duplicate field `type` at line 1 column 23"},
        ErrorCase{R"({"type":0,"status":"running","ts":TS})",
                  "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
        ErrorCase{R"({"type":null})",
                  "invalid type: null, expected variant identifier at line 1 column 12"},
        ErrorCase{
            R"("status")",
            R"(invalid type: string "status", expected internally tagged enum SessionEvent at line 1 column 8)"},
        ErrorCase{"[]", "missing field `type` at line 1 column 2"},
        ErrorCase{R"(["status", "running"])",
                  "invalid length 1, expected struct variant SessionEvent::Status with 2 elements"},
        ErrorCase{R"(["status", "running", TS, 1])",
                  "invalid length 3, expected 2 elements in sequence"},
        ErrorCase{R"({"type": "file_read", "file_path": "f", "ts": TS} x)",
                  "trailing characters at line 1 column 71"},
        ErrorCase{R"({"type": "file_read", "file_path": "f", "ts": TS, "junk": [1,]})",
                  "trailing comma at line 1 column 82"}));

// Of several missing members the first in declaration order is named: a bare turn_complete lacks
// ts as well, but stop_reason is reported. Numbers are not converted, so 2e3 is refused for a u64
// although it is a whole number, and it is printed as 2000.0. A timestamp without a zone ends too
// early, since the offset is required. Names of states and priorities are case-sensitive, so
// "Running" is unknown. A null is refused for a required string such as author.
INSTANTIATE_TEST_SUITE_P(
    Conversation, SessionEventErrorTest,
    ::testing::Values(
        ErrorCase{R"({"type": "log", "level": "info", "ts": TS})", "missing field `message`"},
        ErrorCase{R"({"type": "turn_complete"})", "missing field `stop_reason`"},
        ErrorCase{R"({"type": "thought", "thought": "a", "thought": "b", "ts": TS})",
                  "duplicate field `thought`"},
        ErrorCase{R"({"type": "tool_use", "tool_name": "n", "tool_execution_id": "x",
                      "status": "started", "ts": TS})",
                  "missing field `tool_args`"},
        ErrorCase{R"(["file_edit", "f", -1, 0, null, TS])",
                  "invalid value: integer `-1`, expected u64"},
        ErrorCase{R"(["file_edit", "f", 1.5, 0, null, TS])",
                  "invalid type: floating point `1.5`, expected u64"},
        ErrorCase{R"(["file_edit", "f", 2e3, 0, null, TS])",
                  "invalid type: floating point `2000.0`, expected u64"},
        ErrorCase{R"(["llm_request", "x", 4294967296, "s", true, null, null, false, TS])",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"type": "user_input", "author": null, "content": "c", "ts": TS})",
                  "invalid type: null, expected a string"},
        ErrorCase{R"(["file_read", "f", "2025-03-01T10:00:00"])", "premature end of input"},
        ErrorCase{R"(["file_read", "f", 1740816000])",
                  "invalid type: integer `1740816000`, expected an RFC 3339 formatted date and "
                  "time string"},
        ErrorCase{R"(["status", "Running", TS])",
                  "unknown variant `Running`, expected one of `draft`, `queued`, `provisioning`, "
                  "`running`, `pausing`, `paused`, `resuming`, `stopping`, `stopped`, "
                  "`completed`, `failed`, `cancelled`, `merged`"},
        ErrorCase{R"(["priority_changed", "URGENT", "low", "me", TS])",
                  "unknown variant `URGENT`, expected one of `urgent`, `high`, `normal`, `low`"},
        ErrorCase{R"(["session_account", {"type": "nope"}, TS])",
                  "unknown variant `nope`, expected one of `session_started`, `session_resumed`, "
                  "`session_waiting_for_rate_limit_reset`, `session_rate_limit_wait_completed`, "
                  "`session_account_switched`"}));

// The two exit codes differ in type. sandbox_command_completed takes a u32 and refuses -1, while
// command_end takes an i32, which accepts -1 in the kinds table but refuses 4294967295. A repeated
// member is an error even when its first value was null. Chunk data is an array of numbers from 0
// to 255, never a string. Nested events accept indexes 0 to 26, so 27 is the first one refused.
// Reported lengths leave out the tag: command_end without ts has 3 of its 4 elements.
INSTANTIATE_TEST_SUITE_P(
    CommandsAndOrchestration, SessionEventErrorTest,
    ::testing::Values(
        ErrorCase{R"(["sandbox_command_completed", "e", -1, null, [0, 0, 0, null], null, TS])",
                  "invalid value: integer `-1`, expected u32"},
        ErrorCase{R"(["command_end", "e", 4294967295, null, TS])",
                  "invalid value: integer `4294967295`, expected i32"},
        ErrorCase{R"({"type": "command_end", "execution_id": "e", "signal": null, "signal": 9,
                      "ts": TS})",
                  "duplicate field `signal`"},
        ErrorCase{R"(["command_chunk", "e", [256], false, TS])",
                  "invalid value: integer `256`, expected u8"},
        ErrorCase{R"(["command_chunk", "e", [-1], false, TS])",
                  "invalid value: integer `-1`, expected u8"},
        ErrorCase{R"(["command_chunk", "e", "abc", false, TS])",
                  R"(invalid type: string "abc", expected a sequence)"},
        ErrorCase{R"({"type": "command_start", "execution_id": "e", "executable": "ls",
                      "args": [], "ts": TS})",
                  "missing field `pid`"},
        ErrorCase{R"(["command_start", "e", "ls", [], 12.0, null, null, TS])",
                  "invalid type: floating point `12.0`, expected u32"},
        ErrorCase{R"({"type": "file_write", "execution_id": "e", "is_create": true, "ts": TS})",
                  "missing field `file_path`"},
        ErrorCase{R"(["raw_acp_message", {"a": 1}, null, null, TS])",
                  "invalid type: map, expected a string"},
        ErrorCase{R"(["sandbox_command_started", "e", "ls", 5, null, null, TS])",
                  "invalid type: integer `5`, expected path string"},
        ErrorCase{R"(["delegation", "finished", null, 0, 0, null, TS])",
                  "unknown variant `finished`, expected one of `started`, `step`, `completed`"},
        ErrorCase{R"(["delegation", {"step": true}, null, 0, 0, null, TS])",
                  "invalid type: boolean `true`, expected unit"},
        ErrorCase{R"(["orchestration", "task_updated", null, null, null, TS])",
                  "unknown variant `task_updated`, expected one of `task_created`, "
                  "`session_created`, `prompt_sent`, `session_cancelled`, `snapshot_created`, "
                  "`branch_created`, `milestone_updated`, `review_requested`, `memory_updated`, "
                  "`specs_searched`, `model_selected`"},
        ErrorCase{R"(["sub_agent", "s", "p", {"status": "running", "ts": TS}, TS])",
                  "missing field `type`"},
        ErrorCase{R"(["sub_agent", "s", "p", {"type": 27}, TS])",
                  "invalid value: integer `27`, expected variant index 0 <= i < 27"},
        ErrorCase{R"(["sub_agent", "s", "p", {"type": -1}, TS])",
                  "invalid type: integer `-1`, expected variant identifier"},
        ErrorCase{R"(["command_end", "e", null, null])",
                  "invalid length 3, expected struct variant SessionEvent::CommandEnd with 4 "
                  "elements"},
        ErrorCase{R"(["command_end", "e", null, null, TS, 1])",
                  "invalid length 5, expected 4 elements in sequence"},
        ErrorCase{R"(["sandbox_command_started", "e"])",
                  "invalid length 1, expected struct variant SessionEvent::SandboxCommandStarted "
                  "with 6 elements"},
        ErrorCase{R"(["context_files"])",
                  "invalid length 0, expected struct variant SessionEvent::ContextFiles with 4 "
                  "elements"}));

TEST(SessionEventTest, NestingIsBoundedWithoutExhaustingTheStack) {
  // The event is the first level; arrays and objects may nest 127 levels.
  auto tool_args = [](std::size_t depth) {
    // Builds bare nested arrays, so a depth of 2 gives [[]], and the depth equals the number of
    // levels added.
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Leaves tool_args for last, so that a value and the closing brace can simply be appended. kTs
  // is joined in directly because this text has no placeholder.
  const std::string head = R"({"type":"tool_use","tool_name":"n","tool_execution_id":"x",)"
                           R"("status":"started","ts":)" +
                           kTs + R"(,"tool_args":)";
  // The object around the arguments takes one level, so 126 arrays reach exactly 127 and are
  // accepted. One more array makes 128 and must be refused.
  EXPECT_TRUE(read_session_event(head + tool_args(126) + "}").has_value());
  const auto too_deep = read_session_event(head + tool_args(127) + "}");
  ASSERT_FALSE(too_deep.has_value());
  // Compares message() because to_string() may add a line and column, which do not matter here.
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");

  std::string nested = with_ts(R"(["file_read", "f", TS])");
  // Each round wraps the previous text in one more sub_agent array, which gives 121 levels with
  // the innermost event, still under the limit. The inner text is already expanded, so with_ts
  // only replaces the outer placeholder. This covers depth in events inside events, where the
  // arrays above only cover depth in plain JSON.
  for (int i = 0; i < 120; ++i)
    nested = with_ts(R"(["sub_agent", "s", "p", )" + nested + ", TS]");
  const auto deep = read_session_event(nested);
  // Reading must succeed at this depth, so a lower limit that applied only to nested events would
  // show up here.
  ASSERT_TRUE(deep.has_value()) << deep.error().to_string();
  EXPECT_EQ(deep->kind_name(), "SubAgent");
}

}  // namespace
}  // namespace qv_domain_types::session_event
