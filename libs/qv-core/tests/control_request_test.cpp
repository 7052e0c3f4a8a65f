/*
 * Checks the exact bytes that control requests encode to. A frame is a 32-bit little-endian count,
 * one selector byte and a body in SSZ layout: the fixed fields and offsets come first, the
 * variable content after them. The golden table covers the frames through
 * to_length_prefixed_bytes, while the later tests call encode_ssz, which writes the selector and
 * body without the count. Together they pin selectors, offsets and field order, so a change to a
 * record or to the order of the variant shows up here as a change of the wire format.
 */
#include <qv_core/control_plane_wire.hpp>

#include <gtest/gtest.h>

#include "wire_bytes.hpp"

namespace qv_core::control_plane_wire {
namespace {

using namespace qv_core::testing;

// Holds one request and its full frame. The expected bytes are built by hand and not by the
// encoder, so a mistake in the encoder cannot hide in both.
struct GoldenFrame {
  std::string_view name;
  ControlRequest request;
  WireBytes expected;  // count, selector, body
};

// Every request this program sends, with its body laid out by hand.
std::vector<GoldenFrame> golden_frames() {
  using R = ControlRequest;
  // Offsets count from the start of the body, after the selector, while the leading count includes
  // the selector. For LaunchTask the body has 8 bytes of id, a 4-byte offset and 2 bytes of text,
  // so the offset is 12 and the count 1 + 14 = 15. An empty field takes no content but keeps its
  // offset: in SaveDraftTask the fixed part is 8 + 5 * 4 = 28, and the empty third field shares
  // offset 31 with the fourth.
  return {
      {"LaunchTask",
       {R::LaunchTask{{.request_id = 2, .params_json = "{}"}}},
       cat({u32(15), u8(0), u64(2), u32(12), text("{}")})},
      {"GetInitialTasks", {R::GetInitialTasks{{.request_id = 1}}}, cat({u32(9), u8(1), u64(1)})},
      {"SaveDraftTask",
       {R::SaveDraftTask{{.request_id = 3,
                          .first = "a",
                          .second = "bc",
                          .third = "",
                          .fourth = "d",
                          .models_json = "[]"}}},
       cat({u32(35), u8(2), u64(3), u32(28), u32(29), u32(31), u32(31), u32(32), text("a"),
            text("bc"), text("d"), text("[]")})},
      {"StopTask",
       {R::StopTask{{.request_id = 4, .task_id = "t1"}}},
       cat({u32(15), u8(3), u64(4), u32(12), text("t1")})},
      {"ClearTask",
       {R::ClearTask{{.request_id = 5, .task_id = "t1"}}},
       cat({u32(15), u8(4), u64(5), u32(12), text("t1")})},
      {"SetMcpConfigPath without path",
       {R::SetMcpConfigPath{{.request_id = 6, .path = "", .has_path = false}}},
       cat({u32(14), u8(5), u64(6), u32(13), u8(0)})},
      {"SetMcpConfigPath with path",
       {R::SetMcpConfigPath{{.request_id = 6, .path = "/m\xff", .has_path = true}}},
       cat({u32(17), u8(5), u64(6), u32(13), u8(1), text("/m\xff")})},
      {"SubscribeTaskEvents",
       {R::SubscribeTaskEvents{{.request_id = 7, .task_id = "t"}}},
       cat({u32(14), u8(6), u64(7), u32(12), text("t")})},
      {"RegisterExternalSession",
       {R::RegisterExternalSession{{.request_id = 8,
                                    .session_id = "s",
                                    .reserved = 0,
                                    .multiplexer = "tmux",
                                    .window_id = "@1",
                                    .pane_id = "%2",
                                    .agent_json = "{}"}}},
       cat({u32(44), u8(8), u64(8), u32(32), u32(0), u32(33), u32(37), u32(39), u32(41), text("s"),
            text("tmux"), text("@1"), text("%2"), text("{}")})},
      {"PrepareSession",
       {R::PrepareSession{{.request_id = 9, .params_json = "{}"}}},
       cat({u32(15), u8(9), u64(9), u32(12), text("{}")})},
      {"CleanupArenaWorkspace",
       {R::CleanupArenaWorkspace{{.request_id = 10, .workspace_id = "w"}}},
       cat({u32(14), u8(10), u64(10), u32(12), text("w")})},
      {"LaunchCommands",
       {R::LaunchCommands{{.request_id = 11, .params_json = "{}"}}},
       cat({u32(15), u8(11), u64(11), u32(12), text("{}")})},
      {"PrepareWorkspace",
       {R::PrepareWorkspace{{.request_id = 12, .payload_json = "{}"}}},
       cat({u32(15), u8(12), u64(12), u32(12), text("{}")})},
      {"CleanupWorkspace",
       {R::CleanupWorkspace{{.request_id = 13, .text = "k", .path = "/p"}}},
       cat({u32(20), u8(13), u64(13), u32(16), u32(17), text("k"), text("/p")})},
      {"SendPrompt",
       {R::SendPrompt{{.request_id = 15, .task_id = "t", .prompt = "hi"}}},
       cat({u32(20), u8(15), u64(15), u32(16), u32(17), text("t"), text("hi")})},
      {"GetFleetTargets", {R::GetFleetTargets{{.request_id = 1}}}, cat({u32(9), u8(29), u64(1)})},
  };
}

TEST(ControlRequest, GoldenFramesOfEveryRequestThisProgramSends) {
  for (const auto& golden : golden_frames()) {
    SCOPED_TRACE(golden.name);
    EXPECT_EQ(golden.request.to_length_prefixed_bytes(), golden.expected);
  }
}

// Spelled out byte by byte without the helpers, so an error in their byte order would surface
// here. The count is 1 selector byte plus 8 bytes of id.
TEST(ControlRequest, GetInitialTasksFrameIsCountNineSelectorOneIdOne) {
  const ControlRequest request{ControlRequest::GetInitialTasks{{.request_id = 1}}};
  EXPECT_EQ(request.to_length_prefixed_bytes(), (WireBytes{9, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ControlRequest, SetMcpConfigPathWithoutPathHasThirteenByteBody) {
  const ControlRequest request{
      ControlRequest::SetMcpConfigPath{{.request_id = 1, .path = {}, .has_path = false}}};
  // The absent path still has its offset of 13, and the flag byte follows it, which makes 8 + 4 +
  // 1 bytes.
  Bytes encoded;
  request.encode_ssz(encoded);
  // Must stop the test on failure, since back() needs a non-empty buffer.
  ASSERT_EQ(encoded.size(), 1u + 13u);
  EXPECT_EQ(encoded.back(), 0);
}

// The shapes of the requests the daemon defines and this program never
// builds: their fixed parts have the sizes the daemon expects.
TEST(ControlRequest, FixedPartSizesOfEveryShape) {
  using R = ControlRequest;
  // The first offset equals the size of the fixed part, because variable content starts right
  // behind it. It is read at byte 9, after the selector and the 8-byte id, so this only works for
  // shapes whose first field after the id has variable length.
  const auto first_offset = [](const ControlRequest& request) {
    Bytes encoded;
    request.encode_ssz(encoded);
    return qv_ssz::load_u32_le(ByteView(encoded).subspan(9, 4));
  };
  EXPECT_EQ(first_offset({R::OpenSessionSocketTunnel{}}), 16u);
  EXPECT_EQ(first_offset({R::MintSessionCapability{}}), 17u);
  EXPECT_EQ(first_offset({R::StopSession{}}), 20u);
  EXPECT_EQ(first_offset({R::GetSessionDiff{}}), 24u);
  EXPECT_EQ(first_offset({R::MintDesktopCapability{}}), 32u);
  EXPECT_EQ(first_offset({R::DesktopRequestGrant{}}), 12u);

  // This shape and the next have no variable field and so no offset to read; their whole encoding
  // is compared instead.
  Bytes mint_ui;
  ControlRequest{R::MintUiCredential{{.request_id = 1, .kind = 3}}}.encode_ssz(mint_ui);
  EXPECT_EQ(mint_ui, cat({u8(17), u64(1), u8(3)}));
  Bytes unsubscribe;
  ControlRequest{R::UnsubscribeSessionEvents{{.request_id = 1, .subscription_id = 9}}}.encode_ssz(
      unsubscribe);
  EXPECT_EQ(unsubscribe, cat({u8(21), u64(1), u64(9)}));
}

TEST(ControlRequest, ListsOfByteStringsCarryTheirOwnOffsetTable) {
  // The fixed part is 8 + 4 + 4 + 1 = 17 bytes, so the text sits at 17 and the list at 18. Offsets
  // inside the list count from its own start: two entries of 4 bytes put "ab" at 8 and "c" at 10.
  const ControlRequest request{ControlRequest::MintSessionCapability{
      {.request_id = 1, .text = "s", .list = {"ab", "c"}, .kind = 2}}};
  Bytes encoded;
  request.encode_ssz(encoded);
  EXPECT_EQ(encoded, cat({u8(18), u64(1), u32(17), u32(18), u8(2), text("s"), u32(8), u32(10),
                          text("ab"), text("c")}));
}

TEST(ControlRequest, SelectorsFollowDeclarationOrder) {
  ControlRequest::Union every;
  // emplace needs an index known at compile time, so the fold below expands over all alternatives
  // and runs only the one that matches the loop index.
  for (std::size_t index = 0; index < std::variant_size_v<ControlRequest::Union>; ++index) {
    Bytes encoded;
    // Default-construct the alternative at `index` and check its selector byte.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == index ? (every.emplace<I>(), 0) : 0), ...);
    }
    (std::make_index_sequence<std::variant_size_v<ControlRequest::Union>>{});
    ControlRequest{every}.encode_ssz(encoded);
    // The selector is the position in the variant. Inserting or moving an alternative renumbers
    // those behind it and breaks the agreement with the daemon.
    EXPECT_EQ(encoded.front(), index);
  }
}

TEST(ControlRequest, RequestIdAndVariantName) {
  const ControlRequest request{
      ControlRequest::SendPrompt{{.request_id = 42, .task_id = "t", .prompt = "p"}}};
  EXPECT_EQ(request.request_id(), 42u);
  EXPECT_EQ(request.variant_name(), "SendPrompt");
}

}  // namespace
}  // namespace qv_core::control_plane_wire
