/*
 * Decodes hand-built replies and pushes and checks the value, the debug text or the exact error.
 * The input is a selector byte and an SSZ body, without the length count that frames carry. One
 * table gives a valid message for each alternative of the union and compares its debug text, which
 * exposes every field at once; another gives malformed input and the error it must produce. The
 * tests between them cover the rules around these: redaction of credentials, which messages carry
 * a request id, and where the last field ends.
 */
#include <qv_core/control_plane_wire.hpp>

#include <gtest/gtest.h>

#include "wire_bytes.hpp"

namespace qv_core::control_plane_wire {
namespace {

using namespace qv_core::testing;
using qv_ssz::DecodeError;

std::expected<ControlResponse, DecodeError> decode(const WireBytes& bytes) {
  // Keeps the error as a value, so the tests can inspect a refusal as well as a decoded reply.
  return ControlResponse::from_ssz_bytes(bytes);
}

// A body of `request_id` and one byte field.
WireBytes one_json(std::uint8_t selector, std::uint64_t id, std::string_view json) {
  // The offset is 12 because the fixed part holds the 8-byte id and the offset itself. An empty
  // text is valid: the offset then points at the very end of the body.
  return cat({u8(selector), u64(id), u32(12), text(json)});
}

// Has no name field, because the position in the table is the selector and serves as the trace.
struct DecodeCase {
  WireBytes bytes;
  std::string debug;  // the debug text of the decoded reply
};

// One reply of every shape, checked through its debug text, which names the
// variant, the record and every field value.
TEST(ControlResponse, DecodesEveryShape) {
  // Entries must stand in selector order, since the loop uses the index as the expected selector.
  // Byte fields print as decimal lists and string fields as quoted text, where an invalid byte
  // such as 0xff shows as the replacement character. Offsets follow from the fixed part:
  // MintSessionCapability has 8 + 1 + 3 * 4 = 21 bytes, its 32-byte token ends at 53, and the
  // 5-byte address ends at 58.
  const std::vector<DecodeCase> cases = {
      {one_json(0, 1, "{}"),
       "LaunchTask(LaunchTaskResponse { request_id: 1, result_json: [123, 125] })"},
      {cat({u8(1), u64(2), u32(16), u32(17), text("a"), text("b")}),
       "GetInitialTasks(GetInitialTasksResponse { request_id: 2, drafts_json: [97], "
       "executions_json: [98] })"},
      {one_json(2, 3, ""), "SaveDraftTask(SaveDraftResponse { request_id: 3, result_json: [] })"},
      {one_json(3, 3, "x"), "StopTask(StopTaskResponse { request_id: 3, result_json: [120] })"},
      {one_json(4, 3, "x"), "ClearTask(ClearTaskResponse { request_id: 3, result_json: [120] })"},
      {cat({u8(5), u64(4)}), "SetMcpConfigPath(SetMcpConfigPathResponse { request_id: 4 })"},
      {cat({u8(6), u64(5), u64(6)}),
       "SubscribeTaskEventsAck(SubscribeAckResponse { request_id: 5, subscription_id: 6 })"},
      {cat({u8(7), u64(7)}), "Pong(7)"},
      {cat({u8(8), u64(8), u8(1), u32(13), text("no")}),
       "Error(ErrorResponse { request_id: 8, kind: 1, message: [110, 111] })"},
      {cat({u8(9), u64(9), u32(12), text("{}")}),
       "TaskEvent(TaskEventPush { subscription_id: 9, event_json: [123, 125] })"},
      {one_json(10, 1, ""),
       "RegisterExternalSession(RegisterExternalSessionResponse { request_id: 1, error: [] })"},
      {one_json(11, 1, ""),
       "PrepareSession(PrepareSessionResponse { request_id: 1, result_json: [] })"},
      {one_json(12, 1, ""),
       "CleanupArenaWorkspace(CleanupArenaWorkspaceResponse { request_id: 1, result_json: [] })"},
      {one_json(13, 1, ""),
       "LaunchCommands(LaunchCommandsResponse { request_id: 1, commands_json: [] })"},
      {one_json(14, 1, ""),
       "PrepareWorkspace(PrepareWorkspaceResponse { request_id: 1, result_json: [] })"},
      {one_json(15, 1, ""),
       "CleanupWorkspace(CleanupWorkspaceResponse { request_id: 1, result_json: [] })"},
      {cat({u8(16), u64(1), u8(0), u32(13), text("e")}),
       "OpenSessionSocketTunnel(OpenSessionSocketTunnelResponse { request_id: 1, ok: false, "
       "error: [101] })"},
      {one_json(17, 1, ""), "SendPrompt(SendPromptResponse { request_id: 1, result_json: [] })"},
      {one_json(18, 1, ""),
       "ReconcileFleet(ReconcileFleetResponse { request_id: 1, result_json: [] })"},
      {cat({u8(19), u64(1), u8(1), u32(17), u32(20), text("abc"), text("e\"")}),
       "MintUiCredential(MintUiCredentialResponse { request_id: 1, ok: true, "
       "secret: [REDACTED; 3 bytes], error: \"e\\\"\" })"},
      {cat({u8(20), u64(1), u8(1), u32(21), u32(53), u32(58), WireBytes(32, 0x41), text("http:"),
            text("\xff")}),
       "MintSessionCapability(MintSessionCapabilityResponse { request_id: 1, ok: true, "
       "token: [REDACTED; 32 bytes], session_url: \"http:\", error: \"\xEF\xBF\xBD\" })"},
      {one_json(21, 1, ""),
       "GetServerConnections(GetServerConnectionsResponse { request_id: 1, result_json: [] })"},
      {cat({u8(22), u64(1), u8(1), u64(5), u32(25), u32(26), text("s"), text("")}),
       "SubscribeSessionEvents(SubscribeSessionEventsResponse { request_id: 1, ok: true, "
       "subscription_id: 5, server: [115], error: [] })"},
      {cat({u8(23), u64(4), u32(12), text("f")}),
       "SessionStreamFrame(SessionStreamFramePush { subscription_id: 4, frame_json: [102] })"},
      {cat({u8(24), u64(1), u8(1)}),
       "UnsubscribeSessionEvents(UnsubscribeSessionEventsResponse { request_id: 1, ok: true })"},
      {one_json(25, 1, ""),
       "GetRemoteSessions(GetRemoteSessionsResponse { request_id: 1, result_json: [] })"},
      {one_json(26, 1, ""), "GetSession(SessionRouteResponse { request_id: 1, result_json: [] })"},
      {one_json(27, 1, ""), "StopSession(SessionRouteResponse { request_id: 1, result_json: [] })"},
      {one_json(28, 1, ""),
       "SendSessionPrompt(SessionRouteResponse { request_id: 1, result_json: [] })"},
      {one_json(29, 1, ""),
       "GetSessionDiff(SessionRouteResponse { request_id: 1, result_json: [] })"},
      {one_json(30, 1, ""),
       "GetSessionTimeline(SessionRouteResponse { request_id: 1, result_json: [] })"},
      {one_json(31, 1, ""),
       "AttachSessionTerminal(SessionRouteResponse { request_id: 1, result_json: [] })"},
      {one_json(32, 1, ""),
       "GetFleetTargets(GetFleetTargetsResponse { request_id: 1, result_json: [] })"},
      {cat({u8(33), u64(1), u8(1), u32(25), u32(26), u32(30), u32(31), text("c"), text("gggg"),
            text("m"), text("r")}),
       "Desktop(DesktopResponse { request_id: 1, ok: true, code: [99], "
       "grant: [REDACTED; 4 bytes], message: [109], result_json: [114] })"},
      {cat({u8(34), u64(1), u8(1), u32(17), u32(19), text("[]"), text("")}),
       "DesktopGrants(DesktopGrantsResponse { request_id: 1, ok: true, "
       "grants_json: [REDACTED; 2 bytes], error: [] })"},
      {cat({u8(35), u64(1), u8(0), u32(17), u32(17), text("no")}),
       "MintDesktopCapability(MintDesktopCapabilityResponse { request_id: 1, ok: false, "
       "token: [REDACTED; 0 bytes], error: \"no\" })"},
      {cat({u8(36), u64(1), u8(1), u32(17), u32(18), text("o"), text("")}),
       "DesktopRequestGrant(DesktopRequestGrantResponse { request_id: 1, ok: true, "
       "outcome: [111], error: [] })"},
      {one_json(37, 1, ""),
       "GetFleetEnrollments(GetFleetEnrollmentsResponse { request_id: 1, result_json: [] })"},
  };
  // Ties the table to the union: a new alternative without an entry here fails before any decoding
  // is checked.
  ASSERT_EQ(cases.size(), std::variant_size_v<ControlResponse::Union>);
  for (std::size_t selector = 0; selector < cases.size(); ++selector) {
    SCOPED_TRACE(selector);
    const auto response = decode(cases[selector].bytes);
    ASSERT_TRUE(response.has_value()) << qv_ssz::to_string(response.error());
    // The debug text is compared separately because several alternatives share one record type,
    // such as SessionRouteResponse, and only the index and the variant name tell them apart.
    EXPECT_EQ(response->value.index(), selector);
    EXPECT_EQ(debug_string(*response), cases[selector].debug);
  }
}

TEST(ControlResponse, CredentialsNeverAppearInTheDebugText) {
  // The token runs from offset 21 to 33, which gives the 12 bytes named in the redacted text.
  const auto response = decode(
      cat({u8(20), u64(1), u8(1), u32(21), u32(33), u32(33), text("sk-secret-tok"), text("")}));
  ASSERT_TRUE(response.has_value());
  const auto debug = debug_string(*response);
  // The text could leak in two forms, as a list of byte values or as a string, so both are
  // searched for.
  EXPECT_EQ(debug.find("115, 107"), std::string::npos);  // "sk" as bytes
  EXPECT_EQ(debug.find("sk-secret"), std::string::npos);
  // Confirms that the field was printed in redacted form; without this, a debug text that left it
  // out would pass as well.
  EXPECT_NE(debug.find("[REDACTED; 12 bytes]"), std::string::npos);
}

// This reply has no success flag, so an empty error text is the only sign of success, and a
// failure carries its message as raw bytes.
TEST(ControlResponse, RegisterExternalSessionErrorCarriesTheFailureText) {
  const auto success = decode(one_json(10, 3, ""));
  const auto failure = decode(one_json(10, 3, "pane gone"));
  // Both results are dereferenced below, so a failed decode must end the test here.
  ASSERT_TRUE(success && failure);
  EXPECT_TRUE(
      std::get<ControlResponse::RegisterExternalSession>(success->value).value.error.empty());
  EXPECT_EQ(std::get<ControlResponse::RegisterExternalSession>(failure->value).value.error,
            text("pane gone"));
}

TEST(ControlResponse, RequestIdOfRepliesAndNoneForPushes) {
  // The id is also found for Pong, whose body is a bare number and not a record.
  EXPECT_EQ(decode(cat({u8(7), u64(7)}))->request_id(), 7u);
  // A push also begins with a 64-bit number, but it is a subscription id. Returning it as a
  // request id could match the push to an unrelated request that is waiting for its reply.
  EXPECT_EQ(decode(cat({u8(9), u64(9), u32(12)}))->request_id(), std::nullopt);
  EXPECT_EQ(decode(cat({u8(23), u64(9), u32(12)}))->request_id(), std::nullopt);
}

TEST(ControlResponse, TrailingContentBelongsToTheLastField) {
  // Both offsets are 16, so the first field is empty and the second runs from there to the end of
  // the body. The last field has no end offset of its own, so extra bytes are not an error but
  // become part of it.
  const auto response = decode(cat({u8(1), u64(2), u32(16), u32(16), text("xyz")}));
  ASSERT_TRUE(response.has_value());
  const auto& body = std::get<ControlResponse::GetInitialTasks>(response->value).value;
  EXPECT_TRUE(body.drafts_json.empty());
  EXPECT_EQ(body.executions_json, text("xyz"));
}

// Pairs malformed bytes with the exact error, including the number it carries, so a refusal for
// the wrong reason fails too.
struct RefusalCase {
  std::string_view name;
  WireBytes bytes;
  DecodeError error;
};

TEST(ControlResponse, RefusesMalformedInput) {
  // Lengths in the errors are those of the body without the selector. Fixed-size bodies must match
  // exactly, while bodies with offsets must at least cover their fixed part, which is checked
  // before an offset is read. The first offset must equal the fixed size: with 12 expected, 11
  // points into the fixed part and 13 would leave a byte that belongs to no field. Later offsets
  // may not fall below the one before or pass the end, as 30 does in an 18-byte body. Selector 38
  // is the first unused one and is refused even without a body.
  const std::vector<RefusalCase> cases = {
      {"empty input", {}, DecodeError::out_of_bounds_byte(0)},
      {"selector 38", {38}, DecodeError::union_selector_invalid(38)},
      {"selector 127", cat({u8(127), u64(1)}), DecodeError::union_selector_invalid(127)},
      {"selector 200", cat({u8(200), u64(1)}), DecodeError::union_selector_invalid(200)},
      {"SetMcpConfigPath of 9 bytes", cat({u8(5), u64(1), u8(0)}),
       DecodeError::invalid_byte_length(9, 8)},
      {"SetMcpConfigPath of 7 bytes", cat({u8(5), le(1, 7)}),
       DecodeError::invalid_byte_length(7, 8)},
      {"SubscribeTaskEventsAck of 8 bytes", cat({u8(6), u64(1)}),
       DecodeError::invalid_byte_length(8, 16)},
      {"Pong without body", {7}, DecodeError::invalid_byte_length(0, 8)},
      {"UnsubscribeSessionEvents of 10 bytes", cat({u8(24), u64(1), u8(1), u8(0)}),
       DecodeError::invalid_byte_length(10, 9)},
      {"body ends inside the fixed part", cat({u8(0), u64(1), u8(12)}),
       DecodeError::invalid_byte_length(9, 12)},
      {"body ends inside the first offset", cat({u8(0), u64(1), u8(12), u8(0)}),
       DecodeError::invalid_byte_length(10, 12)},
      {"record reply ends inside its fixed part", cat({u8(35), u64(1), u8(0), u32(17)}),
       DecodeError::invalid_byte_length(13, 17)},
      {"first offset inside the fixed part", cat({u8(0), u64(1), u32(11), text("xy")}),
       DecodeError::offset_into_fixed_portion(11)},
      {"first offset past the fixed part", cat({u8(0), u64(1), u32(13), text("xy")}),
       DecodeError::offset_skips_variable_bytes(13)},
      {"decreasing offsets", cat({u8(1), u64(1), u32(16), u32(15), text("ab")}),
       DecodeError::offsets_are_decreasing(15)},
      {"offset past the end", cat({u8(1), u64(1), u32(16), u32(30), text("ab")}),
       DecodeError::offset_out_of_bounds(30)},
      {"boolean byte 2", cat({u8(24), u64(1), u8(2)}), DecodeError::boolean_out_of_range(2)},
      {"boolean byte 2 in a container", cat({u8(16), u64(1), u8(2), u32(13)}),
       DecodeError::boolean_out_of_range(2)},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    const auto response = decode(refusal.bytes);
    // The error is read next, which is only allowed when there is no value.
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), refusal.error) << qv_ssz::to_string(response.error());
  }
}

TEST(ControlResponse, DecodeErrorDebugTextNamesTheCause) {
  // The text is compared separately from the error value because the refusal table checks equality
  // only and prints this text just on failure.
  EXPECT_EQ(qv_ssz::to_string(decode({38}).error()), "UnionSelectorInvalid(38)");
  EXPECT_EQ(qv_ssz::to_string(decode(cat({u8(5), u64(1), u8(0)})).error()),
            "InvalidByteLength { len: 9, expected: 8 }");
}

}  // namespace
}  // namespace qv_core::control_plane_wire
