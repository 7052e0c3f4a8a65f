/*
 * Gives the control-socket messages plain records and fixed selectors, so that the qv_ssz codec
 * can encode requests and decode replies from declarations alone. Each record lists its members in
 * ssz_fields, which sets their wire order; an Alt ties a body to a selector, and the Alts together
 * form a std::variant. A request goes out by filling one alternative, wrapping it in
 * ControlRequest and calling to_length_prefixed_bytes. On the way back the caller strips the
 * length word, passes the rest to ControlResponse::from_ssz_bytes and uses request_id to find the
 * request being answered. Requests and replies number their selectors separately.
 */
#pragma once
// Messages of the unified daemon's control socket: `ControlRequest`, sent by
// this program, and `ControlResponse`, sent by the daemon. Both are SSZ unions
// carried in frames of a 4-byte little-endian length and the union encoding.
//
// Each union alternative is a qv_ssz::Alt: a body record under its selector
// and variant name, so several variants can share one body shape. The body
// is the alternative's `.value`:
//
//   const auto frame = ControlRequest{ControlRequest::StopTask{{.request_id = 7,
//                                                              .task_id = "t-1"}}}
//                          .to_length_prefixed_bytes();
//
//   auto response = ControlResponse::from_ssz_bytes(body);
//   if (auto* pong = std::get_if<ControlResponse::Pong>(&response->value)) pong->value ...
//
// Replies are matched to requests by `request_id`; pushed frames (TaskEvent,
// SessionStreamFrame) carry a `subscription_id` instead.

#include <qv_ssz/ssz.hpp>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace qv_core::control_plane_wire {

using qv_ssz::Alt;
using qv_ssz::Bytes;
using qv_ssz::ByteView;
using qv_ssz::field;

// ---- Request bodies ---------------------------------------------------------
// Texts travel as their UTF-8 bytes. Fields whose role belongs to the daemon
// are named by position.

struct RequestIdOnly {
  // The caller sets this and later matches the reply by it. Nothing here assigns ids, so two
  // outstanding requests left at the default 0 could not be told apart by their replies.
  std::uint64_t request_id = 0;
  // Compares the data members, the id included: two requests that differ only in request_id are
  // unequal. The static ssz_fields takes no part.
  bool operator==(const RequestIdOnly&) const = default;
  // SSZ writes no field names or tags, so the order and types in this tuple are the wire format,
  // and both ends must agree on them. Reordering, inserting or retyping an entry changes the
  // bytes; reordering the data members alone does not. Here the body is just the 8 bytes of the
  // id.
  static constexpr auto ssz_fields = std::tuple{field("request_id", &RequestIdOnly::request_id)};
};

// The JSON form of `TaskLaunchParams`.
struct ParamsJsonRequest {
  // Sits first in the fixed part, so the id occupies the first 8 bytes of the body whatever the
  // length of the JSON after it.
  std::uint64_t request_id = 0;
  // Carried as opaque text: the SSZ layer sees only bytes, so malformed JSON would still encode
  // and frame normally.
  std::string params_json;
  bool operator==(const ParamsJsonRequest&) const = default;
  // A variable-size field leaves a 4-byte offset in the fixed part and puts its bytes after it.
  // The fixed part is 8 + 4 = 12 bytes, so params_json starts at offset 12 and runs to the end of
  // the body; no separate length is stored.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &ParamsJsonRequest::request_id),
                 field("params_json", &ParamsJsonRequest::params_json)};
};

// Shared by StopTask, ClearTask and SubscribeTaskEvents; the bytes of the body are the same for
// all three, and only the selector in front tells the daemon which one is meant.
struct TaskIdRequest {
  std::uint64_t request_id = 0;
  std::string task_id;
  bool operator==(const TaskIdRequest&) const = default;
  // For id 7 and task "t-1" the body is 8 id bytes, the offset 12 and 3 text bytes, 15 in all.
  // With the selector the union encoding is 16 bytes, and the length word makes the frame 20
  // bytes.
  static constexpr auto ssz_fields = std::tuple{field("request_id", &TaskIdRequest::request_id),
                                                field("task_id", &TaskIdRequest::task_id)};
};

// Has the same wire layout as TaskIdRequest, but a neutral field name because the role of the text
// is settled by the daemon. DesktopRequestGrant uses it.
struct OneTextRequest {
  std::uint64_t request_id = 0;
  std::string text;
  bool operator==(const OneTextRequest&) const = default;
  static constexpr auto ssz_fields = std::tuple{field("request_id", &OneTextRequest::request_id),
                                                field("text", &OneTextRequest::text)};
};

// Body of OpenSessionSocketTunnel, SubscribeSessionEvents, GetSession and GetSessionTimeline. Both
// texts have the same type, so swapping them compiles and encodes without complaint; the position
// alone carries the meaning.
struct TwoTextRequest {
  std::uint64_t request_id = 0;
  std::string first;
  std::string second;
  bool operator==(const TwoTextRequest&) const = default;
  // The fixed part is 8 + 4 + 4 = 16 bytes. The end of the first text is known only from the
  // second offset: with texts "ab" and "c" the offsets are 16 and 18, and the body is 19 bytes
  // long.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &TwoTextRequest::request_id),
                 field("first", &TwoTextRequest::first), field("second", &TwoTextRequest::second)};
};

// The four texts of `save_draft_task` in argument order, then the agent
// choices as a JSON array.
struct SaveDraftRequest {
  // The four texts after the id are all strings, so the compiler cannot catch a wrong order;
  // designated initialisers at the call site make the positions visible.
  std::uint64_t request_id = 0;
  std::string first;
  std::string second;
  std::string third;
  std::string fourth;
  // One JSON text rather than an SSZ list, so the shape of an agent choice can change without
  // altering this record's layout.
  std::string models_json;
  bool operator==(const SaveDraftRequest&) const = default;
  // Five variable-size fields give five offsets, so the fixed part is 8 + 5 * 4 = 28 bytes and the
  // first text starts at 28 even when it is empty.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &SaveDraftRequest::request_id),
                 field("first", &SaveDraftRequest::first),
                 field("second", &SaveDraftRequest::second),
                 field("third", &SaveDraftRequest::third),
                 field("fourth", &SaveDraftRequest::fourth),
                 field("models_json", &SaveDraftRequest::models_json)};
};

// `path` holds the path's raw bytes, empty when `has_path` is false.
struct SetMcpConfigPathRequest {
  std::uint64_t request_id = 0;
  // A std::string used as a byte container, so a path that is not valid UTF-8 passes through
  // unchanged, unlike the path of CleanupWorkspaceRequest.
  std::string path;
  // Separates "no path" from an empty path, which would otherwise have identical bytes. Whoever
  // fills the record keeps the pair consistent; the type does not enforce it.
  bool has_path = false;
  bool operator==(const SetMcpConfigPathRequest&) const = default;
  // The flag lies in the fixed part even though it is listed after the path: bytes 0-7 hold the
  // id, 8-11 the offset, 12 the flag, and the path's own bytes start at 13.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &SetMcpConfigPathRequest::request_id),
                 field("path", &SetMcpConfigPathRequest::path),
                 field("has_path", &SetMcpConfigPathRequest::has_path)};
};

// Describes a session by its multiplexer, window and pane together with its agent. The matching
// reply has selector 10, not this request's 8.
struct RegisterExternalSessionRequest {
  std::uint64_t request_id = 0;
  std::string session_id;
  // Still takes its 4 bytes on the wire. Dropping it would shorten the fixed part from 32 to 28
  // bytes and shift the offsets after it.
  std::uint32_t reserved = 0;
  std::string multiplexer;
  std::string window_id;
  std::string pane_id;
  // A single object, whereas models_json in SaveDraftRequest holds an array, so the same text does
  // not fit both fields.
  std::string agent_json;  // one AgentChoice object
  bool operator==(const RegisterExternalSessionRequest&) const = default;
  // Fixed part: 8 for the id, 4 for session_id's offset, 4 for reserved and 4 * 4 for the
  // remaining offsets, 32 bytes in all.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &RegisterExternalSessionRequest::request_id),
                 field("session_id", &RegisterExternalSessionRequest::session_id),
                 field("reserved", &RegisterExternalSessionRequest::reserved),
                 field("multiplexer", &RegisterExternalSessionRequest::multiplexer),
                 field("window_id", &RegisterExternalSessionRequest::window_id),
                 field("pane_id", &RegisterExternalSessionRequest::pane_id),
                 field("agent_json", &RegisterExternalSessionRequest::agent_json)};
};

// Encodes exactly like TaskIdRequest; the separate type keeps a workspace id from being filled in
// under the name task_id.
struct CleanupArenaWorkspaceRequest {
  std::uint64_t request_id = 0;
  std::string workspace_id;
  bool operator==(const CleanupArenaWorkspaceRequest&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &CleanupArenaWorkspaceRequest::request_id),
                 field("workspace_id", &CleanupArenaWorkspaceRequest::workspace_id)};
};

// The JSON of `workspace_prep::PrepareWorkspaceRequestPayload`.
struct PrepareWorkspaceRequest {
  // The body layout equals that of ParamsJsonRequest, but the JSON inside follows another schema,
  // hence the separate record.
  std::uint64_t request_id = 0;
  std::string payload_json;
  bool operator==(const PrepareWorkspaceRequest&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &PrepareWorkspaceRequest::request_id),
                 field("payload_json", &PrepareWorkspaceRequest::payload_json)};
};

// `path` as UTF-8 text, bytes that are not UTF-8 replaced by U+FFFD.
struct CleanupWorkspaceRequest {
  // The path below is text, so a path with bytes that are not UTF-8 arrives altered and no longer
  // names the same file. SetMcpConfigPathRequest carries raw bytes instead.
  std::uint64_t request_id = 0;
  std::string text;
  std::string path;
  bool operator==(const CleanupWorkspaceRequest&) const = default;
  static constexpr auto ssz_fields = std::tuple{
      field("request_id", &CleanupWorkspaceRequest::request_id),
      field("text", &CleanupWorkspaceRequest::text), field("path", &CleanupWorkspaceRequest::path)};
};

// Addresses a task by task_id. SendSessionPrompt is a different request, with selector 25 and a
// DesktopRequest body, and its reply also has a different record.
struct SendPromptRequest {
  std::uint64_t request_id = 0;
  std::string task_id;
  std::string prompt;
  bool operator==(const SendPromptRequest&) const = default;
  static constexpr auto ssz_fields = std::tuple{field("request_id", &SendPromptRequest::request_id),
                                                field("task_id", &SendPromptRequest::task_id),
                                                field("prompt", &SendPromptRequest::prompt)};
};

// Entirely fixed in size: 8 id bytes and 1 kind byte, with no offsets, so every body is exactly 9
// bytes.
struct MintUiCredentialRequest {
  std::uint64_t request_id = 0;
  // Sent as a bare number whose values the daemon defines. It is unrelated to ErrorResponse::kind,
  // which merely has the same type.
  std::uint8_t kind = 0;
  bool operator==(const MintUiCredentialRequest&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &MintUiCredentialRequest::request_id),
                 field("kind", &MintUiCredentialRequest::kind)};
};

// Mixes texts, a list and a number. The kind byte lies in the fixed part, before the bytes of text
// and list, although it is the last field.
struct MintSessionCapabilityRequest {
  std::uint64_t request_id = 0;
  std::string text;
  // A list of variable-size items is encoded as its own table of offsets followed by the items.
  // For {"a", "bc"} the offsets are 8 and 9, counted from the start of the list, and the list
  // takes 11 bytes; an empty list takes none.
  std::vector<std::string> list;
  std::uint8_t kind = 0;
  bool operator==(const MintSessionCapabilityRequest&) const = default;
  // The fixed part is 8 + 4 + 4 + 1 = 17 bytes, so text starts at offset 17.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &MintSessionCapabilityRequest::request_id),
                 field("text", &MintSessionCapabilityRequest::text),
                 field("list", &MintSessionCapabilityRequest::list),
                 field("kind", &MintSessionCapabilityRequest::kind)};
};

// Ends a session-event subscription. Its two numbers make a body of exactly 16 bytes.
struct UnsubscribeSessionEventsRequest {
  std::uint64_t request_id = 0;
  // The id that the daemon returned in SubscribeSessionEventsResponse, also carried by each pushed
  // SessionStreamFrame. It is not the request_id of the subscribe request.
  std::uint64_t subscription_id = 0;
  bool operator==(const UnsubscribeSessionEventsRequest&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &UnsubscribeSessionEventsRequest::request_id),
                 field("subscription_id", &UnsubscribeSessionEventsRequest::subscription_id)};
};

// Used by StopSession, SendSessionPrompt and AttachSessionTerminal as well as Desktop, so a change
// made for one of them alters the wire format of all four.
struct DesktopRequest {
  std::uint64_t request_id = 0;
  std::string first;
  std::string second;
  std::string third;
  bool operator==(const DesktopRequest&) const = default;
  static constexpr auto ssz_fields = std::tuple{
      field("request_id", &DesktopRequest::request_id), field("first", &DesktopRequest::first),
      field("second", &DesktopRequest::second), field("third", &DesktopRequest::third)};
};

// DesktopRequest with a fourth text. The fixed part grows from 20 to 24 bytes, so the two are not
// interchangeable: the first offset of each states its own size.
struct GetSessionDiffRequest {
  std::uint64_t request_id = 0;
  std::string first;
  std::string second;
  std::string third;
  std::string fourth;
  bool operator==(const GetSessionDiffRequest&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &GetSessionDiffRequest::request_id),
                 field("first", &GetSessionDiffRequest::first),
                 field("second", &GetSessionDiffRequest::second),
                 field("third", &GetSessionDiffRequest::third),
                 field("fourth", &GetSessionDiffRequest::fourth)};
};

// Field order matters twice here, since both the two texts and the two lists are pairs of equal
// type that can be swapped without a compile error.
struct MintDesktopCapabilityRequest {
  std::uint64_t request_id = 0;
  std::string first;
  std::string second;
  // Each list is encoded independently with offsets relative to its own start, so changing the
  // length of one moves the other as a block without altering its inner offsets.
  std::vector<std::string> first_list;
  std::vector<std::string> second_list;
  std::uint64_t number = 0;
  bool operator==(const MintDesktopCapabilityRequest&) const = default;
  // The fixed part is 8 + 4 * 4 + 8 = 32 bytes; number occupies bytes 24-31, ahead of the texts
  // and lists.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &MintDesktopCapabilityRequest::request_id),
                 field("first", &MintDesktopCapabilityRequest::first),
                 field("second", &MintDesktopCapabilityRequest::second),
                 field("first_list", &MintDesktopCapabilityRequest::first_list),
                 field("second_list", &MintDesktopCapabilityRequest::second_list),
                 field("number", &MintDesktopCapabilityRequest::number)};
};

// The selectors 0 to 34 are a contract with the daemon: a new request takes the next free number,
// and a used one keeps its meaning. Reply selectors differ from 8 on, so GetSession goes out as 23
// and is answered as 26. The Union lists the alternatives in selector order, which makes the
// variant index equal to the selector. Alternatives sharing a body remain distinct types through
// their selector and name, which std::get_if needs to tell StopTask from ClearTask.
struct ControlRequest {
  using LaunchTask = Alt<0, ParamsJsonRequest, "LaunchTask">;
  using GetInitialTasks = Alt<1, RequestIdOnly, "GetInitialTasks">;
  using SaveDraftTask = Alt<2, SaveDraftRequest, "SaveDraftTask">;
  using StopTask = Alt<3, TaskIdRequest, "StopTask">;
  using ClearTask = Alt<4, TaskIdRequest, "ClearTask">;
  using SetMcpConfigPath = Alt<5, SetMcpConfigPathRequest, "SetMcpConfigPath">;
  using SubscribeTaskEvents = Alt<6, TaskIdRequest, "SubscribeTaskEvents">;
  using Ping = Alt<7, RequestIdOnly, "Ping">;
  using RegisterExternalSession = Alt<8, RegisterExternalSessionRequest, "RegisterExternalSession">;
  using PrepareSession = Alt<9, ParamsJsonRequest, "PrepareSession">;
  using CleanupArenaWorkspace = Alt<10, CleanupArenaWorkspaceRequest, "CleanupArenaWorkspace">;
  using LaunchCommands = Alt<11, ParamsJsonRequest, "LaunchCommands">;
  using PrepareWorkspace = Alt<12, PrepareWorkspaceRequest, "PrepareWorkspace">;
  using CleanupWorkspace = Alt<13, CleanupWorkspaceRequest, "CleanupWorkspace">;
  using OpenSessionSocketTunnel = Alt<14, TwoTextRequest, "OpenSessionSocketTunnel">;
  using SendPrompt = Alt<15, SendPromptRequest, "SendPrompt">;
  using ReconcileFleet = Alt<16, RequestIdOnly, "ReconcileFleet">;
  using MintUiCredential = Alt<17, MintUiCredentialRequest, "MintUiCredential">;
  using MintSessionCapability = Alt<18, MintSessionCapabilityRequest, "MintSessionCapability">;
  using GetServerConnections = Alt<19, RequestIdOnly, "GetServerConnections">;
  using SubscribeSessionEvents = Alt<20, TwoTextRequest, "SubscribeSessionEvents">;
  using UnsubscribeSessionEvents =
      Alt<21, UnsubscribeSessionEventsRequest, "UnsubscribeSessionEvents">;
  using GetRemoteSessions = Alt<22, RequestIdOnly, "GetRemoteSessions">;
  using GetSession = Alt<23, TwoTextRequest, "GetSession">;
  using StopSession = Alt<24, DesktopRequest, "StopSession">;
  using SendSessionPrompt = Alt<25, DesktopRequest, "SendSessionPrompt">;
  using GetSessionDiff = Alt<26, GetSessionDiffRequest, "GetSessionDiff">;
  using GetSessionTimeline = Alt<27, TwoTextRequest, "GetSessionTimeline">;
  using AttachSessionTerminal = Alt<28, DesktopRequest, "AttachSessionTerminal">;
  using GetFleetTargets = Alt<29, RequestIdOnly, "GetFleetTargets">;
  using Desktop = Alt<30, DesktopRequest, "Desktop">;
  using DesktopGrants = Alt<31, RequestIdOnly, "DesktopGrants">;
  using MintDesktopCapability = Alt<32, MintDesktopCapabilityRequest, "MintDesktopCapability">;
  using DesktopRequestGrant = Alt<33, OneTextRequest, "DesktopRequestGrant">;
  using GetFleetEnrollments = Alt<34, RequestIdOnly, "GetFleetEnrollments">;

  using Union = std::variant<
      LaunchTask, GetInitialTasks, SaveDraftTask, StopTask, ClearTask, SetMcpConfigPath,
      SubscribeTaskEvents, Ping, RegisterExternalSession, PrepareSession, CleanupArenaWorkspace,
      LaunchCommands, PrepareWorkspace, CleanupWorkspace, OpenSessionSocketTunnel, SendPrompt,
      ReconcileFleet, MintUiCredential, MintSessionCapability, GetServerConnections,
      SubscribeSessionEvents, UnsubscribeSessionEvents, GetRemoteSessions, GetSession, StopSession,
      SendSessionPrompt, GetSessionDiff, GetSessionTimeline, AttachSessionTerminal, GetFleetTargets,
      Desktop, DesktopGrants, MintDesktopCapability, DesktopRequestGrant, GetFleetEnrollments>;

  // A std::variant starts out holding its first alternative, so a default-built request is a
  // LaunchTask with id 0 and empty JSON, not an empty state.
  Union value;

  // The `request_id` every request carries.
  std::uint64_t request_id() const;
  // Names the alternative, not the body record: StopTask and ClearTask both hold a TaskIdRequest
  // but give different names.
  std::string_view variant_name() const;

  // Appends the selector and the body to `out`.
  void encode_ssz(Bytes& out) const;
  // The complete frame: the 4-byte little-endian length of the union
  // encoding, then the encoding. Cannot fail.
  Bytes to_length_prefixed_bytes() const;
};

// ---- Response bodies --------------------------------------------------------
// Byte fields stay raw: text and JSON validity are for the payload readers.
// A record may list fields its debug text shows as quoted text or redacted.

// The shape shared by the replies that carry one JSON text.
template <qv_ssz::FixedName Name>
struct ResultJsonResponse {
  // Same position in every reply body of this shape, and the value that
  // ControlResponse::request_id reports for them.
  std::uint64_t request_id = 0;
  // Raw bytes, so a reply whose JSON is not valid UTF-8 or does not parse still decodes here; the
  // error appears only when the payload is read.
  Bytes result_json;
  // The aliases below differ only in this name, which the debug text prints in front of the
  // fields. The name never travels on the wire.
  static constexpr std::string_view debug_name = Name.view();
  // Compares the JSON byte by byte: texts that differ only in spacing or key order count as
  // different.
  bool operator==(const ResultJsonResponse&) const = default;
  // The fixed part is 12 bytes, so a reply with an empty result_json is a valid body of exactly 12
  // bytes, with the offset pointing at its end.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &ResultJsonResponse::request_id),
                 field("result_json", &ResultJsonResponse::result_json)};
};

using LaunchTaskResponse = ResultJsonResponse<"LaunchTaskResponse">;
using SaveDraftResponse = ResultJsonResponse<"SaveDraftResponse">;
using StopTaskResponse = ResultJsonResponse<"StopTaskResponse">;
using ClearTaskResponse = ResultJsonResponse<"ClearTaskResponse">;
using PrepareSessionResponse = ResultJsonResponse<"PrepareSessionResponse">;
using CleanupArenaWorkspaceResponse = ResultJsonResponse<"CleanupArenaWorkspaceResponse">;
using PrepareWorkspaceResponse = ResultJsonResponse<"PrepareWorkspaceResponse">;
using CleanupWorkspaceResponse = ResultJsonResponse<"CleanupWorkspaceResponse">;
using SendPromptResponse = ResultJsonResponse<"SendPromptResponse">;
using ReconcileFleetResponse = ResultJsonResponse<"ReconcileFleetResponse">;
using GetServerConnectionsResponse = ResultJsonResponse<"GetServerConnectionsResponse">;
using GetRemoteSessionsResponse = ResultJsonResponse<"GetRemoteSessionsResponse">;
using SessionRouteResponse = ResultJsonResponse<"SessionRouteResponse">;
using GetFleetTargetsResponse = ResultJsonResponse<"GetFleetTargetsResponse">;
using GetFleetEnrollmentsResponse = ResultJsonResponse<"GetFleetEnrollmentsResponse">;

// Returns two JSON texts instead of one, so it cannot use ResultJsonResponse. The fixed part is 8
// + 4 + 4 = 16 bytes, and drafts_json ends where the second offset says executions_json begins.
struct GetInitialTasksResponse {
  std::uint64_t request_id = 0;
  Bytes drafts_json;
  Bytes executions_json;
  static constexpr std::string_view debug_name = "GetInitialTasksResponse";
  bool operator==(const GetInitialTasksResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &GetInitialTasksResponse::request_id),
                 field("drafts_json", &GetInitialTasksResponse::drafts_json),
                 field("executions_json", &GetInitialTasksResponse::executions_json)};
};

// A bare acknowledgement with a body of exactly 8 bytes. It has no failure field, so a refusal
// cannot be expressed in this record; ErrorResponse is the reply that carries a message for an
// arbitrary request.
struct SetMcpConfigPathResponse {
  std::uint64_t request_id = 0;
  static constexpr std::string_view debug_name = "SetMcpConfigPathResponse";
  bool operator==(const SetMcpConfigPathResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &SetMcpConfigPathResponse::request_id)};
};

// Links the two kinds of id: request_id matches the reply to its SubscribeTaskEvents, and
// subscription_id is what later TaskEvent pushes carry. A reader must keep the second, because the
// pushes do not repeat the first.
struct SubscribeAckResponse {
  std::uint64_t request_id = 0;
  std::uint64_t subscription_id = 0;
  static constexpr std::string_view debug_name = "SubscribeAckResponse";
  bool operator==(const SubscribeAckResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &SubscribeAckResponse::request_id),
                 field("subscription_id", &SubscribeAckResponse::subscription_id)};
};

// `kind` 1: the daemon does not implement the operation. Other kinds are the
// daemon's own categories.
struct ErrorResponse {
  // The id of the request that failed, so an error is matched like any other reply although its
  // alternative differs from the one expected.
  std::uint64_t request_id = 0;
  std::uint8_t kind = 0;
  // Not listed for quoting, so the debug text shows it as numbers: the message "no" prints as
  // [110, 111].
  Bytes message;
  // The one kind this program names. It lets a caller tell a daemon that lacks an operation from
  // one that tried it and failed, without reading the message text.
  static constexpr std::uint8_t kind_unimplemented = 1;
  static constexpr std::string_view debug_name = "ErrorResponse";
  bool operator==(const ErrorResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &ErrorResponse::request_id),
                 field("kind", &ErrorResponse::kind), field("message", &ErrorResponse::message)};
};

// One SessionEvent, pushed without a request.
struct TaskEventPush {
  // Stands where replies have their request_id and is also 8 bytes wide. Reading it as a request
  // id could match an unrelated request, which is why ControlResponse::request_id gives none for
  // this record.
  std::uint64_t subscription_id = 0;
  Bytes event_json;
  static constexpr std::string_view debug_name = "TaskEventPush";
  bool operator==(const TaskEventPush&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("subscription_id", &TaskEventPush::subscription_id),
                 field("event_json", &TaskEventPush::event_json)};
};

// An empty `error` means success.
struct RegisterExternalSessionResponse {
  // There is no ok flag in this record, so the emptiness of error is the only sign of success.
  std::uint64_t request_id = 0;
  Bytes error;
  static constexpr std::string_view debug_name = "RegisterExternalSessionResponse";
  bool operator==(const RegisterExternalSessionResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &RegisterExternalSessionResponse::request_id),
                 field("error", &RegisterExternalSessionResponse::error)};
};

// Keeps its JSON under the name commands_json, so it is a record of its own, though its bytes are
// laid out like those of ResultJsonResponse.
struct LaunchCommandsResponse {
  std::uint64_t request_id = 0;
  Bytes commands_json;
  static constexpr std::string_view debug_name = "LaunchCommandsResponse";
  bool operator==(const LaunchCommandsResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &LaunchCommandsResponse::request_id),
                 field("commands_json", &LaunchCommandsResponse::commands_json)};
};

// Carries an explicit ok flag next to the error text. The record does not tie the two together,
// and ok starts as false, so a default-built value does not read as a success.
struct OpenSessionSocketTunnelResponse {
  std::uint64_t request_id = 0;
  bool ok = false;
  Bytes error;
  static constexpr std::string_view debug_name = "OpenSessionSocketTunnelResponse";
  bool operator==(const OpenSessionSocketTunnelResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &OpenSessionSocketTunnelResponse::request_id),
                 field("ok", &OpenSessionSocketTunnelResponse::ok),
                 field("error", &OpenSessionSocketTunnelResponse::error)};
};

// The first reply here whose payload is a credential. The fixed part is 8 + 1 + 4 + 4 = 17 bytes,
// so the secret starts at offset 17.
struct MintUiCredentialResponse {
  std::uint64_t request_id = 0;
  bool ok = false;
  Bytes secret;
  Bytes error;
  static constexpr std::string_view debug_name = "MintUiCredentialResponse";
  // Keeps the secret out of error messages: 32 bytes print as [REDACTED; 32 bytes]. The entry has
  // to be spelled like the name in ssz_fields, and the array size has to grow with the entries.
  // Only the debug text is affected; the member itself holds the full value.
  static constexpr std::array<std::string_view, 1> debug_redacted{"secret"};
  // Shown as quoted text instead of a list of byte values, which keeps the error readable in a
  // log.
  static constexpr std::array<std::string_view, 1> debug_quoted{"error"};
  bool operator==(const MintUiCredentialResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &MintUiCredentialResponse::request_id),
                 field("ok", &MintUiCredentialResponse::ok),
                 field("secret", &MintUiCredentialResponse::secret),
                 field("error", &MintUiCredentialResponse::error)};
};

// Token and URL arrive together. The fixed part is 8 + 1 + 3 * 4 = 21 bytes.
struct MintSessionCapabilityResponse {
  std::uint64_t request_id = 0;
  bool ok = false;
  Bytes token;
  Bytes session_url;
  Bytes error;
  static constexpr std::string_view debug_name = "MintSessionCapabilityResponse";
  // Covers the token alone; session_url is in the quoted list and so appears in full in the debug
  // text.
  static constexpr std::array<std::string_view, 1> debug_redacted{"token"};
  static constexpr std::array<std::string_view, 2> debug_quoted{"session_url", "error"};
  bool operator==(const MintSessionCapabilityResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &MintSessionCapabilityResponse::request_id),
                 field("ok", &MintSessionCapabilityResponse::ok),
                 field("token", &MintSessionCapabilityResponse::token),
                 field("session_url", &MintSessionCapabilityResponse::session_url),
                 field("error", &MintSessionCapabilityResponse::error)};
};

// Answers SubscribeSessionEvents. Compared with SubscribeAckResponse it adds ok, server and error,
// so a failed subscription can be reported in the reply itself.
struct SubscribeSessionEventsResponse {
  std::uint64_t request_id = 0;
  bool ok = false;
  // The key for the SessionStreamFrame pushes that follow and for the later
  // UnsubscribeSessionEvents. It is a plain number with default 0, so ok has to be read before it
  // is used.
  std::uint64_t subscription_id = 0;
  Bytes server;
  Bytes error;
  static constexpr std::string_view debug_name = "SubscribeSessionEventsResponse";
  bool operator==(const SubscribeSessionEventsResponse&) const = default;
  // The fixed part is 8 + 1 + 8 + 4 + 4 = 25 bytes. SSZ packs fields without padding, so
  // subscription_id starts at byte 9, unaligned; the struct cannot simply be copied over the
  // bytes.
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &SubscribeSessionEventsResponse::request_id),
                 field("ok", &SubscribeSessionEventsResponse::ok),
                 field("subscription_id", &SubscribeSessionEventsResponse::subscription_id),
                 field("server", &SubscribeSessionEventsResponse::server),
                 field("error", &SubscribeSessionEventsResponse::error)};
};

// Has the same layout as TaskEventPush, so only the selector, 23 against 9, says which kind of
// subscription the id belongs to.
struct SessionStreamFramePush {
  std::uint64_t subscription_id = 0;
  Bytes frame_json;
  static constexpr std::string_view debug_name = "SessionStreamFramePush";
  bool operator==(const SessionStreamFramePush&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("subscription_id", &SessionStreamFramePush::subscription_id),
                 field("frame_json", &SessionStreamFramePush::frame_json)};
};

// A fixed body of 9 bytes, id and flag. It does not repeat the subscription id, so the caller has
// to remember which one the request named.
struct UnsubscribeSessionEventsResponse {
  std::uint64_t request_id = 0;
  bool ok = false;
  static constexpr std::string_view debug_name = "UnsubscribeSessionEventsResponse";
  bool operator==(const UnsubscribeSessionEventsResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &UnsubscribeSessionEventsResponse::request_id),
                 field("ok", &UnsubscribeSessionEventsResponse::ok)};
};

// `grant` is a credential: the debug text shows only its length.
struct DesktopResponse {
  // The fixed part is 8 + 1 + 4 * 4 = 25 bytes; the four byte fields follow in the order of
  // ssz_fields.
  std::uint64_t request_id = 0;
  bool ok = false;
  Bytes code;
  Bytes grant;
  Bytes message;
  Bytes result_json;
  static constexpr std::string_view debug_name = "DesktopResponse";
  // Only grant is hidden. The code, message and result_json beside it print as byte lists, so a
  // credential placed in one of them would appear in the debug text.
  static constexpr std::array<std::string_view, 1> debug_redacted{"grant"};
  bool operator==(const DesktopResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &DesktopResponse::request_id),
                 field("ok", &DesktopResponse::ok),
                 field("code", &DesktopResponse::code),
                 field("grant", &DesktopResponse::grant),
                 field("message", &DesktopResponse::message),
                 field("result_json", &DesktopResponse::result_json)};
};

// `grants_json` lists credentials: the debug text shows only its length.
struct DesktopGrantsResponse {
  // Unlike DesktopResponse, which holds a single grant, this carries a whole list in one JSON
  // text.
  std::uint64_t request_id = 0;
  bool ok = false;
  Bytes grants_json;
  Bytes error;
  static constexpr std::string_view debug_name = "DesktopGrantsResponse";
  // The JSON is hidden as a whole, since the debug text works field by field and cannot mask
  // single values within it.
  static constexpr std::array<std::string_view, 1> debug_redacted{"grants_json"};
  bool operator==(const DesktopGrantsResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &DesktopGrantsResponse::request_id),
                 field("ok", &DesktopGrantsResponse::ok),
                 field("grants_json", &DesktopGrantsResponse::grants_json),
                 field("error", &DesktopGrantsResponse::error)};
};

// Like MintSessionCapabilityResponse without the URL. Its token is redacted and its error quoted
// in the debug text.
struct MintDesktopCapabilityResponse {
  std::uint64_t request_id = 0;
  bool ok = false;
  Bytes token;
  Bytes error;
  static constexpr std::string_view debug_name = "MintDesktopCapabilityResponse";
  static constexpr std::array<std::string_view, 1> debug_redacted{"token"};
  static constexpr std::array<std::string_view, 1> debug_quoted{"error"};
  bool operator==(const MintDesktopCapabilityResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &MintDesktopCapabilityResponse::request_id),
                 field("ok", &MintDesktopCapabilityResponse::ok),
                 field("token", &MintDesktopCapabilityResponse::token),
                 field("error", &MintDesktopCapabilityResponse::error)};
};

// Reports the result as an outcome next to the ok flag. The record lists neither redacted nor
// quoted fields, so outcome and error both print as byte lists.
struct DesktopRequestGrantResponse {
  std::uint64_t request_id = 0;
  bool ok = false;
  Bytes outcome;
  Bytes error;
  static constexpr std::string_view debug_name = "DesktopRequestGrantResponse";
  bool operator==(const DesktopRequestGrantResponse&) const = default;
  static constexpr auto ssz_fields =
      std::tuple{field("request_id", &DesktopRequestGrantResponse::request_id),
                 field("ok", &DesktopRequestGrantResponse::ok),
                 field("outcome", &DesktopRequestGrantResponse::outcome),
                 field("error", &DesktopRequestGrantResponse::error)};
};

// Replies are read like session-event records: a body that ends inside a reply's
// fixed part is a wrong length (found, needed) before any of its offsets is judged.
template <class T>
concept ReplyRecord =
    (std::same_as<T, GetInitialTasksResponse> || std::same_as<T, SetMcpConfigPathResponse> ||
     std::same_as<T, SubscribeAckResponse> || std::same_as<T, ErrorResponse> ||
     std::same_as<T, TaskEventPush> || std::same_as<T, RegisterExternalSessionResponse> ||
     std::same_as<T, LaunchCommandsResponse> || std::same_as<T, OpenSessionSocketTunnelResponse> ||
     std::same_as<T, MintUiCredentialResponse> || std::same_as<T, MintSessionCapabilityResponse> ||
     std::same_as<T, SubscribeSessionEventsResponse> || std::same_as<T, SessionStreamFramePush> ||
     std::same_as<T, UnsubscribeSessionEventsResponse> || std::same_as<T, DesktopResponse> ||
     std::same_as<T, DesktopGrantsResponse> || std::same_as<T, MintDesktopCapabilityResponse> ||
     std::same_as<T, DesktopRequestGrantResponse>);

// The pointer has no name because only its type matters: it picks the overload and is never read.
// A new reply record has to be added to the ReplyRecord concept, or this overload will not accept
// it. For example, a 20-byte SubscribeSessionEvents body is reported as length 20 where 25 is
// needed, not as a bad offset.
template <ReplyRecord T>
constexpr bool ssz_fixed_part_first(const T*) {
  return true;
}
// Covers all ResultJsonResponse instances at once, so a new alias of that template needs no entry
// in ReplyRecord.
template <qv_ssz::FixedName Name>
constexpr bool ssz_fixed_part_first(const ResultJsonResponse<Name>*) {
  return true;
}

// Selectors 0 to 37, with the Union again in selector order so that index and selector agree.
// Besides direct answers it holds Error, which can stand in for another reply, and the two pushes.
// Selectors 26 to 31 share SessionRouteResponse, so only the alternative tells a GetSession reply
// from a StopSession one. Pong is the one body that is a bare number instead of a record, so its
// value is the request id itself and has no members.
struct ControlResponse {
  using LaunchTask = Alt<0, LaunchTaskResponse, "LaunchTask">;
  using GetInitialTasks = Alt<1, GetInitialTasksResponse, "GetInitialTasks">;
  using SaveDraftTask = Alt<2, SaveDraftResponse, "SaveDraftTask">;
  using StopTask = Alt<3, StopTaskResponse, "StopTask">;
  using ClearTask = Alt<4, ClearTaskResponse, "ClearTask">;
  using SetMcpConfigPath = Alt<5, SetMcpConfigPathResponse, "SetMcpConfigPath">;
  using SubscribeTaskEventsAck = Alt<6, SubscribeAckResponse, "SubscribeTaskEventsAck">;
  using Pong = Alt<7, std::uint64_t, "Pong">;  // the request id alone
  using Error = Alt<8, ErrorResponse, "Error">;
  using TaskEvent = Alt<9, TaskEventPush, "TaskEvent">;
  using RegisterExternalSession =
      Alt<10, RegisterExternalSessionResponse, "RegisterExternalSession">;
  using PrepareSession = Alt<11, PrepareSessionResponse, "PrepareSession">;
  using CleanupArenaWorkspace = Alt<12, CleanupArenaWorkspaceResponse, "CleanupArenaWorkspace">;
  using LaunchCommands = Alt<13, LaunchCommandsResponse, "LaunchCommands">;
  using PrepareWorkspace = Alt<14, PrepareWorkspaceResponse, "PrepareWorkspace">;
  using CleanupWorkspace = Alt<15, CleanupWorkspaceResponse, "CleanupWorkspace">;
  using OpenSessionSocketTunnel =
      Alt<16, OpenSessionSocketTunnelResponse, "OpenSessionSocketTunnel">;
  using SendPrompt = Alt<17, SendPromptResponse, "SendPrompt">;
  using ReconcileFleet = Alt<18, ReconcileFleetResponse, "ReconcileFleet">;
  using MintUiCredential = Alt<19, MintUiCredentialResponse, "MintUiCredential">;
  using MintSessionCapability = Alt<20, MintSessionCapabilityResponse, "MintSessionCapability">;
  using GetServerConnections = Alt<21, GetServerConnectionsResponse, "GetServerConnections">;
  using SubscribeSessionEvents = Alt<22, SubscribeSessionEventsResponse, "SubscribeSessionEvents">;
  using SessionStreamFrame = Alt<23, SessionStreamFramePush, "SessionStreamFrame">;
  using UnsubscribeSessionEvents =
      Alt<24, UnsubscribeSessionEventsResponse, "UnsubscribeSessionEvents">;
  using GetRemoteSessions = Alt<25, GetRemoteSessionsResponse, "GetRemoteSessions">;
  using GetSession = Alt<26, SessionRouteResponse, "GetSession">;
  using StopSession = Alt<27, SessionRouteResponse, "StopSession">;
  using SendSessionPrompt = Alt<28, SessionRouteResponse, "SendSessionPrompt">;
  using GetSessionDiff = Alt<29, SessionRouteResponse, "GetSessionDiff">;
  using GetSessionTimeline = Alt<30, SessionRouteResponse, "GetSessionTimeline">;
  using AttachSessionTerminal = Alt<31, SessionRouteResponse, "AttachSessionTerminal">;
  using GetFleetTargets = Alt<32, GetFleetTargetsResponse, "GetFleetTargets">;
  using Desktop = Alt<33, DesktopResponse, "Desktop">;
  using DesktopGrants = Alt<34, DesktopGrantsResponse, "DesktopGrants">;
  using MintDesktopCapability = Alt<35, MintDesktopCapabilityResponse, "MintDesktopCapability">;
  using DesktopRequestGrant = Alt<36, DesktopRequestGrantResponse, "DesktopRequestGrant">;
  using GetFleetEnrollments = Alt<37, GetFleetEnrollmentsResponse, "GetFleetEnrollments">;

  using Union =
      std::variant<LaunchTask, GetInitialTasks, SaveDraftTask, StopTask, ClearTask,
                   SetMcpConfigPath, SubscribeTaskEventsAck, Pong, Error, TaskEvent,
                   RegisterExternalSession, PrepareSession, CleanupArenaWorkspace, LaunchCommands,
                   PrepareWorkspace, CleanupWorkspace, OpenSessionSocketTunnel, SendPrompt,
                   ReconcileFleet, MintUiCredential, MintSessionCapability, GetServerConnections,
                   SubscribeSessionEvents, SessionStreamFrame, UnsubscribeSessionEvents,
                   GetRemoteSessions, GetSession, StopSession, SendSessionPrompt, GetSessionDiff,
                   GetSessionTimeline, AttachSessionTerminal, GetFleetTargets, Desktop,
                   DesktopGrants, MintDesktopCapability, DesktopRequestGrant, GetFleetEnrollments>;

  // Code that visits this must handle Pong apart from the records, because its body has no
  // request_id member, and the two pushes, which have a subscription_id in its place.
  Union value;

  // Decodes one frame's union encoding (without its length word). Refuses an
  // empty input, a selector above 37, a fixed-size body of the wrong length,
  // bad offsets and booleans other than 0 or 1; never yields a partial value.
  static std::expected<ControlResponse, qv_ssz::DecodeError> from_ssz_bytes(ByteView bytes);

  // Gives the alternative's name, such as "GetSession", where the record's debug_name would be
  // "SessionRouteResponse" for six different replies.
  std::string_view variant_name() const;
  // The request this reply answers; none for the pushed TaskEvent and
  // SessionStreamFrame, which carry a subscription id instead.
  std::optional<std::uint64_t> request_id() const;
};

// The debug text used in error messages: `Variant(Record { field: value, … })`,
// numbers in decimal, booleans as true/false, bytes as `[1, 2]`; `Pong(7)`.
// Credentials print as "[REDACTED; N bytes]" and never their content.
std::string debug_string(const ControlResponse& response);

}  // namespace qv_core::control_plane_wire
