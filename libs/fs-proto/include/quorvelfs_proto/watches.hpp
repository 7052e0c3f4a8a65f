/*
 * Describes message payloads as plain records plus a compile-time wire layout. Each record's
 * ssz_fields tuple pairs field names with member pointers, and the codec walks it to encode,
 * decode and print. Fixed-size members sit inline; a variable one leaves a 4-byte offset there and
 * its bytes follow the fixed part. The static_asserts stop the build when a fixed part changes
 * size. Payloads with a common shape are aliases of shared record templates that differ only in
 * their name string, and the daemon-state reply is a union wrapped in a record.
 */
#pragma once
// Payloads of the change-notification operations (watch registration, event
// broadcast, draining of synthesized kernel events), interposition settings,
// handles passed between processes, the daemon-state queries and the host identity.

#include <variant>

#include "quorvelfs_proto/shared_layouts.hpp"

namespace quorvelfs_proto::messages {

using FSEventsTranslatePathsRequest = BytesListRecord<"FSEventsTranslatePathsRequest">;
using FSEventsTranslatePathsResponse = BytesListRecord<"FSEventsTranslatePathsResponse">;
// Only paths varies in length, so number_c and number_d are encoded ahead of the path bytes
// although they are declared after paths.
struct WatchRegisterFSEventsRequest {
  std::uint32_t number_a = 0;
  std::uint64_t number_b = 0;
  // Each path is variable too, so the list opens with one 4-byte offset per path: "a" and "bc"
  // give offsets 8 and 9 and 11 bytes in all.
  std::vector<Bytes> paths{};
  std::uint32_t number_c = 0;
  std::uint64_t number_d = 0;

  static constexpr std::string_view debug_name = "WatchRegisterFSEventsRequest";
  // Tuple order is wire order. Swapping number_a and number_c, both 32 bits wide, would change the
  // bytes peers read and still pass the size assert.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &WatchRegisterFSEventsRequest::number_a),
                 qv_ssz::field("number_b", &WatchRegisterFSEventsRequest::number_b),
                 qv_ssz::field("paths", &WatchRegisterFSEventsRequest::paths),
                 qv_ssz::field("number_c", &WatchRegisterFSEventsRequest::number_c),
                 qv_ssz::field("number_d", &WatchRegisterFSEventsRequest::number_d)};
  // Equality covers the members, not the tuple, so a member missing from ssz_fields would be
  // compared here but not encoded.
  friend bool operator==(const WatchRegisterFSEventsRequest&,
                         const WatchRegisterFSEventsRequest&) = default;
};
// 4 + 8 + 4 + 4 + 8, where the middle 4 is the offset of paths; the path bytes themselves are not
// counted.
static_assert(fixed_part_size<WatchRegisterFSEventsRequest> == 28);
using WatchRegisterFSEventsPortRequest = U32BytesRecord<"WatchRegisterFSEventsPortRequest">;
// With an empty path and no text_b this takes 21 bytes: the 20 fixed ones, in which both offsets
// are 20, then the selector byte 0 of the absent option.
struct FsEventBroadcastRequest {
  std::uint64_t number_a = 0;
  std::uint32_t number_b = 0;
  Bytes text_a{};  // path
  // Absent is a lone 0 byte and present is a 1 byte followed by the content, so nullopt and an
  // empty string stay distinct on the wire.
  std::optional<Bytes> text_b{};

  static constexpr std::string_view debug_name = "FsEventBroadcastRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &FsEventBroadcastRequest::number_a),
                 qv_ssz::field("number_b", &FsEventBroadcastRequest::number_b),
                 qv_ssz::field("text_a", &FsEventBroadcastRequest::text_a),
                 qv_ssz::field("text_b", &FsEventBroadcastRequest::text_b)};
  friend bool operator==(const FsEventBroadcastRequest&, const FsEventBroadcastRequest&) = default;
};
static_assert(fixed_part_size<FsEventBroadcastRequest> == 20);
using WatchRegisterKqueueResponse = U64Record<"WatchRegisterKqueueResponse">;
using WatchRegisterFSEventsResponse = U64Record<"WatchRegisterFSEventsResponse">;
using QueryDoorbellIdentResponse = U64Record<"QueryDoorbellIdentResponse">;
using AnnounceCrossProcessHandleResponse = U64Record<"AnnounceCrossProcessHandleResponse">;

struct WatchDrainEventsResponse {
  // Events have a fixed size of 32 bytes, so they lie back to back without an offset table: two of
  // them make 4 + 64 = 68 bytes.
  std::vector<SynthesizedKevent> events{};

  static constexpr std::string_view debug_name = "WatchDrainEventsResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("events", &WatchDrainEventsResponse::events)};
  friend bool operator==(const WatchDrainEventsResponse&,
                         const WatchDrainEventsResponse&) = default;
};
static_assert(fixed_part_size<WatchDrainEventsResponse> == 4);
// A text_a of "ab" without text_b encodes as offsets 8 and 10, the two text bytes and a 0
// selector, 11 bytes in all.
struct InterposeSetGetRequest {
  Bytes text_a{};
  std::optional<Bytes> text_b{};

  static constexpr std::string_view debug_name = "InterposeSetGetRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &InterposeSetGetRequest::text_a),
                 qv_ssz::field("text_b", &InterposeSetGetRequest::text_b)};
  friend bool operator==(const InterposeSetGetRequest&, const InterposeSetGetRequest&) = default;
};
static_assert(fixed_part_size<InterposeSetGetRequest> == 8);
using InterposeSetGetResponse = BytesRecord<"InterposeSetGetResponse">;

// ---- Handles passed between processes ----

struct AnnounceCrossProcessHandleRequest {
  std::uint64_t number_a = 0;
  std::uint32_t number_b = 0;
  std::uint64_t number_c = 0;
  // Its bytes come last in the message, from offset 66, behind the inline identity and share.
  Bytes text_a{};
  std::uint8_t number_d = 0;
  // identity and share have fixed sizes, 24 and 17 bytes, and are embedded without offsets.
  // Changing the width of either shifts what follows it and breaks the size asserts of the records
  // that hold it.
  PassedHandleIdentity identity{};
  PassedHandleShare share{};

  static constexpr std::string_view debug_name = "AnnounceCrossProcessHandleRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &AnnounceCrossProcessHandleRequest::number_a),
                 qv_ssz::field("number_b", &AnnounceCrossProcessHandleRequest::number_b),
                 qv_ssz::field("number_c", &AnnounceCrossProcessHandleRequest::number_c),
                 qv_ssz::field("text_a", &AnnounceCrossProcessHandleRequest::text_a),
                 qv_ssz::field("number_d", &AnnounceCrossProcessHandleRequest::number_d),
                 qv_ssz::field("identity", &AnnounceCrossProcessHandleRequest::identity),
                 qv_ssz::field("share", &AnnounceCrossProcessHandleRequest::share)};
  friend bool operator==(const AnnounceCrossProcessHandleRequest&,
                         const AnnounceCrossProcessHandleRequest&) = default;
};
// 8 + 4 + 8 + 4 + 1 + 24 + 17, the first lone 4 being number_b and the second the offset of
// text_a.
static_assert(fixed_part_size<AnnounceCrossProcessHandleRequest> == 66);
// Has the shape of CrossProcessHandleEntry less one 64-bit number, hence 45 bytes against 53.
struct CrossProcessHandleMetadataResponse {
  std::uint64_t number_a = 0;
  Bytes text_a{};
  std::uint8_t number_b = 0;
  PassedHandleIdentity identity{};
  std::uint64_t number_c = 0;

  static constexpr std::string_view debug_name = "CrossProcessHandleMetadataResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &CrossProcessHandleMetadataResponse::number_a),
                 qv_ssz::field("text_a", &CrossProcessHandleMetadataResponse::text_a),
                 qv_ssz::field("number_b", &CrossProcessHandleMetadataResponse::number_b),
                 qv_ssz::field("identity", &CrossProcessHandleMetadataResponse::identity),
                 qv_ssz::field("number_c", &CrossProcessHandleMetadataResponse::number_c)};
  friend bool operator==(const CrossProcessHandleMetadataResponse&,
                         const CrossProcessHandleMetadataResponse&) = default;
};
static_assert(fixed_part_size<CrossProcessHandleMetadataResponse> == 45);
// The field suffixes do not line up with CrossProcessHandleMetadataResponse: number_b is 64 bits
// wide here and 8 bits there, so copy between the two by position and type, not by name.
struct CrossProcessHandleEntry {
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  Bytes text_a{};
  std::uint8_t number_c = 0;
  PassedHandleIdentity identity{};
  std::uint64_t number_d = 0;

  static constexpr std::string_view debug_name = "CrossProcessHandleEntry";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &CrossProcessHandleEntry::number_a),
                 qv_ssz::field("number_b", &CrossProcessHandleEntry::number_b),
                 qv_ssz::field("text_a", &CrossProcessHandleEntry::text_a),
                 qv_ssz::field("number_c", &CrossProcessHandleEntry::number_c),
                 qv_ssz::field("identity", &CrossProcessHandleEntry::identity),
                 qv_ssz::field("number_d", &CrossProcessHandleEntry::number_d)};
  friend bool operator==(const CrossProcessHandleEntry&, const CrossProcessHandleEntry&) = default;
};
static_assert(fixed_part_size<CrossProcessHandleEntry> == 53);
struct CrossProcessHandleListResponse {
  // Entries vary in length through text_a, so the list carries an offset table: one entry with an
  // empty text_a takes 4 + 4 + 53 = 61 bytes.
  std::vector<CrossProcessHandleEntry> entries{};

  static constexpr std::string_view debug_name = "CrossProcessHandleListResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("entries", &CrossProcessHandleListResponse::entries)};
  friend bool operator==(const CrossProcessHandleListResponse&,
                         const CrossProcessHandleListResponse&) = default;
};
static_assert(fixed_part_size<CrossProcessHandleListResponse> == 4);
// ---- Daemon state ----

using DaemonStateProcessesRequest = BytesRecord<"DaemonStateProcessesRequest">;
using DaemonStateStatsRequest = BytesRecord<"DaemonStateStatsRequest">;
using DaemonStateBackstoreRequest = BytesRecord<"DaemonStateBackstoreRequest">;

struct ProcessEntry {
  std::uint32_t pid = 0;  // process id
  // For pid 7 and "sh" the record is 07 00 00 00, the offset 08 00 00 00, then 73 68.
  Bytes text_a{};

  static constexpr std::string_view debug_name = "ProcessEntry";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("pid", &ProcessEntry::pid),
                                                qv_ssz::field("text_a", &ProcessEntry::text_a)};
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};
static_assert(fixed_part_size<ProcessEntry> == 8);
// All members are fixed, so the encoding has no offsets and no padding. It is 20 bytes even where
// alignment makes the struct in memory larger, so the two cannot be copied onto each other.
struct FsStats {
  std::uint32_t branches = 0;
  std::uint32_t snapshots = 0;
  std::uint32_t open_handles = 0;
  std::uint64_t memory_bytes = 0;

  static constexpr std::string_view debug_name = "FsStats";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("branches", &FsStats::branches),
                 qv_ssz::field("snapshots", &FsStats::snapshots),
                 qv_ssz::field("open_handles", &FsStats::open_handles),
                 qv_ssz::field("memory_bytes", &FsStats::memory_bytes)};
  friend bool operator==(const FsStats&, const FsStats&) = default;
};
static_assert(fixed_part_size<FsStats> == 20);
// Three offsets plus 4 and 8 bytes of numbers make 24. A default entry has offsets 24, 24 and 25
// and ends in two 0 selectors, 26 bytes in all.
struct FilesystemEntry {
  Bytes text_a{};
  std::uint32_t number_a = 0;
  std::uint64_t number_b = 0;
  std::optional<Bytes> text_b{};
  std::optional<Bytes> text_c{};

  static constexpr std::string_view debug_name = "FilesystemEntry";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &FilesystemEntry::text_a),
                 qv_ssz::field("number_a", &FilesystemEntry::number_a),
                 qv_ssz::field("number_b", &FilesystemEntry::number_b),
                 qv_ssz::field("text_b", &FilesystemEntry::text_b),
                 qv_ssz::field("text_c", &FilesystemEntry::text_c)};
  friend bool operator==(const FilesystemEntry&, const FilesystemEntry&) = default;
};
static_assert(fixed_part_size<FilesystemEntry> == 24);
struct FilesystemState {
  // Being a record field, the list sits behind its own 4-byte offset, unlike the list in the
  // Processes alternative, which directly follows the union selector.
  std::vector<FilesystemEntry> entries{};

  static constexpr std::string_view debug_name = "FilesystemState";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("entries", &FilesystemState::entries)};
  friend bool operator==(const FilesystemState&, const FilesystemState&) = default;
};
static_assert(fixed_part_size<FilesystemState> == 4);
struct BackstoreStatus {
  Bytes text_a{};
  std::optional<Bytes> text_b{};
  // An optional number is variable, 1 byte when absent and 5 when present, so it too is reached
  // through an offset.
  std::optional<std::uint32_t> number_a{};
  std::optional<Bytes> text_c{};
  std::optional<std::uint32_t> number_b{};

  static constexpr std::string_view debug_name = "BackstoreStatus";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &BackstoreStatus::text_a),
                 qv_ssz::field("text_b", &BackstoreStatus::text_b),
                 qv_ssz::field("number_a", &BackstoreStatus::number_a),
                 qv_ssz::field("text_c", &BackstoreStatus::text_c),
                 qv_ssz::field("number_b", &BackstoreStatus::number_b)};
  friend bool operator==(const BackstoreStatus&, const BackstoreStatus&) = default;
};
// Five offsets and nothing inline, since every member is variable.
static_assert(fixed_part_size<BackstoreStatus> == 20);
// Checks more than the assert on the fixed part: BackstoreStatus also has a 20-byte fixed part but
// is variable, whereas FsStats must be fixed as a whole.
static_assert(qv_ssz::Codec<FsStats>::fixed_size == 20);

namespace daemon_state {
using Processes = qv_ssz::Alt<0, std::vector<ProcessEntry>, "Processes">;
using Stats = qv_ssz::Alt<1, FsStats, "Stats">;
using Filesystems = qv_ssz::Alt<2, FilesystemState, "Filesystems">;
using Backstore = qv_ssz::Alt<3, BackstoreStatus, "Backstore">;
}  // namespace daemon_state

using DaemonStateResponse = std::variant<daemon_state::Processes, daemon_state::Stats,
                                         daemon_state::Filesystems, daemon_state::Backstore>;

// The union needs a record around it to be a message: offset 4, one selector byte from 0 to 3,
// then the chosen body. Stats is thus 4 + 1 + 20 = 25 bytes.
struct DaemonStateResponseWrapper {
  // Value-initialization picks the first alternative, so a default wrapper holds Processes with an
  // empty list and encodes as 04 00 00 00 00.
  DaemonStateResponse state{};

  static constexpr std::string_view debug_name = "DaemonStateResponseWrapper";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("state", &DaemonStateResponseWrapper::state)};
  friend bool operator==(const DaemonStateResponseWrapper&,
                         const DaemonStateResponseWrapper&) = default;
};
static_assert(fixed_part_size<DaemonStateResponseWrapper> == 4);
// number_a, then text_a: the layout of BranchUnbindResponse.
using HostIdentityResponse = U32BytesRecord<"HostIdentityResponse">;

}  // namespace quorvelfs_proto::messages
