#pragma once
// Payloads of the snapshot and branch operations and of the error response.
//
// Identifiers travel as text: a branch id as 16 lowercase hexadecimal digits, a
// snapshot id as 32. Text fields are not checked by the codec; servers read them
// leniently.

#include "quorvelfs_proto/shared_layouts.hpp"

namespace quorvelfs_proto::messages {

struct SnapshotCreateRequest {
  std::optional<Bytes> name{};       // absent: no name
  std::optional<Bytes> branch_id{};  // absent: the default branch

  static constexpr std::string_view debug_name = "SnapshotCreateRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("name", &SnapshotCreateRequest::name),
                 qv_ssz::field("branch_id", &SnapshotCreateRequest::branch_id)};
  friend bool operator==(const SnapshotCreateRequest&, const SnapshotCreateRequest&) = default;
};
static_assert(fixed_part_size<SnapshotCreateRequest> == 8);
struct BranchCreateRequest {
  Bytes snapshot_id{};              // snapshot to branch from
  std::optional<Bytes> name{};      // absent: no name
  std::optional<Bytes> option_c{};  // not read by the file system
  std::optional<Bytes> option_d{};  // not read by the file system

  static constexpr std::string_view debug_name = "BranchCreateRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("snapshot_id", &BranchCreateRequest::snapshot_id),
                 qv_ssz::field("name", &BranchCreateRequest::name),
                 qv_ssz::field("option_c", &BranchCreateRequest::option_c),
                 qv_ssz::field("option_d", &BranchCreateRequest::option_d)};
  friend bool operator==(const BranchCreateRequest&, const BranchCreateRequest&) = default;
};
static_assert(fixed_part_size<BranchCreateRequest> == 16);
struct BranchBindRequest {
  Bytes text_a{};
  std::optional<std::uint32_t> number_a{};

  static constexpr std::string_view debug_name = "BranchBindRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &BranchBindRequest::text_a),
                 qv_ssz::field("number_a", &BranchBindRequest::number_a)};
  friend bool operator==(const BranchBindRequest&, const BranchBindRequest&) = default;
};
static_assert(fixed_part_size<BranchBindRequest> == 8);
struct BranchUnbindRequest {
  std::optional<std::uint32_t> number_a{};

  static constexpr std::string_view debug_name = "BranchUnbindRequest";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &BranchUnbindRequest::number_a)};
  friend bool operator==(const BranchUnbindRequest&, const BranchUnbindRequest&) = default;
};
static_assert(fixed_part_size<BranchUnbindRequest> == 4);
// text_a: branch id; flag: delete even while processes are bound to it.
using BranchDeleteRequest = BytesFlagRecord<"BranchDeleteRequest">;
using SnapshotExportRequest = TwoBytesRecord<"SnapshotExportRequest">;
using SnapshotExportResponse = TwoBytesRecord<"SnapshotExportResponse">;
using SnapshotExportReleaseRequest = BytesRecord<"SnapshotExportReleaseRequest">;
using SnapshotExportReleaseResponse = BytesRecord<"SnapshotExportReleaseResponse">;
using SnapshotInfoRequest = BytesRecord<"SnapshotInfoRequest">;

struct SnapshotEntry {
  Bytes id{};                   // snapshot-id text
  std::optional<Bytes> name{};  // absent when the snapshot has none

  static constexpr std::string_view debug_name = "SnapshotEntry";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("id", &SnapshotEntry::id),
                                                qv_ssz::field("name", &SnapshotEntry::name)};
  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};
static_assert(fixed_part_size<SnapshotEntry> == 8);
struct BranchEntry {
  Bytes id{};                   // branch-id text
  std::optional<Bytes> name{};  // absent when the branch has none
  Bytes parent_snapshot{};      // snapshot-id text; empty when there is none

  static constexpr std::string_view debug_name = "BranchEntry";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("id", &BranchEntry::id), qv_ssz::field("name", &BranchEntry::name),
                 qv_ssz::field("parent_snapshot", &BranchEntry::parent_snapshot)};
  friend bool operator==(const BranchEntry&, const BranchEntry&) = default;
};
static_assert(fixed_part_size<BranchEntry> == 12);
struct SnapshotCreateResponse {
  SnapshotEntry snapshot{};

  static constexpr std::string_view debug_name = "SnapshotCreateResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("snapshot", &SnapshotCreateResponse::snapshot)};
  friend bool operator==(const SnapshotCreateResponse&, const SnapshotCreateResponse&) = default;
};
static_assert(fixed_part_size<SnapshotCreateResponse> == 4);
struct SnapshotListResponse {
  std::vector<SnapshotEntry> snapshots{};

  static constexpr std::string_view debug_name = "SnapshotListResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("snapshots", &SnapshotListResponse::snapshots)};
  friend bool operator==(const SnapshotListResponse&, const SnapshotListResponse&) = default;
};
static_assert(fixed_part_size<SnapshotListResponse> == 4);
struct BranchCreateResponse {
  BranchEntry branch{};
  std::optional<Bytes> text_a{};  // the file system sends it absent

  static constexpr std::string_view debug_name = "BranchCreateResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("branch", &BranchCreateResponse::branch),
                 qv_ssz::field("text_a", &BranchCreateResponse::text_a)};
  friend bool operator==(const BranchCreateResponse&, const BranchCreateResponse&) = default;
};
static_assert(fixed_part_size<BranchCreateResponse> == 8);
struct BranchListResponse {
  std::vector<BranchEntry> branches{};

  static constexpr std::string_view debug_name = "BranchListResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("branches", &BranchListResponse::branches)};
  friend bool operator==(const BranchListResponse&, const BranchListResponse&) = default;
};
static_assert(fixed_part_size<BranchListResponse> == 4);
struct BranchDeleteResponse {
  Bytes branch_id{};                  // the request's id bytes, unchanged
  std::uint64_t reclaimed_bytes = 0;  // storage reclaimed by the deletion

  static constexpr std::string_view debug_name = "BranchDeleteResponse";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("branch_id", &BranchDeleteResponse::branch_id),
                 qv_ssz::field("reclaimed_bytes", &BranchDeleteResponse::reclaimed_bytes)};
  friend bool operator==(const BranchDeleteResponse&, const BranchDeleteResponse&) = default;
};
static_assert(fixed_part_size<BranchDeleteResponse> == 12);
using BranchBindResponse = BytesU32Record<"BranchBindResponse">;
using BranchUnbindResponse = U32BytesRecord<"BranchUnbindResponse">;
using SnapshotInfoResponse = U64U64Record<"SnapshotInfoResponse">;

// message: human-readable text; code: numeric error code, always sent present.
using ErrorResponse = ErrorRecord<"ErrorResponse">;
static_assert(qv_ssz::Codec<SnapshotInfoResponse>::fixed_size == 16);

}  // namespace quorvelfs_proto::messages
