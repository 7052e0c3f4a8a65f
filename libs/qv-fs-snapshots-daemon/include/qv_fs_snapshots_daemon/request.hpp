#pragma once
// The snapshots daemon's request union: one selector byte (0 to 35), then the
// variant's payload. A byte-string payload is every byte after the selector;
// pairs and triples are containers with one offset per element; records are
// laid out as their own containers.
//
// Each alternative is qv_ssz::Alt<selector, Payload, "VariantName">; its
// payload is `.value`. The debug form (qv_ssz/debug.hpp) shows the variant
// name and every field, with decision tokens and environment values redacted.
// The daemon decodes requests and encodes replies (response.hpp); clients do
// the mirror image, so both directions are offered for both unions.

#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"

namespace qv_fs_snapshots_daemon::types {

// Fixed size, exactly 1 byte.
struct ResetFskitRequest {
  static constexpr std::string_view debug_name = "ResetFskitRequest";
  // Reset the system's file-system extension service even when detection finds
  // no reason to.
  bool force = false;

  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("force", &ResetFskitRequest::force)};
  friend bool operator==(const ResetFskitRequest&, const ResetFskitRequest&) = default;
};

// No fields: the body of its request is the selector byte alone.
struct RecoverQuorvelFsWedgeRequest {
  static constexpr std::string_view debug_name = "RecoverQuorvelFsWedgeRequest";
  static constexpr std::tuple<> ssz_fields{};
  friend bool operator==(const RecoverQuorvelFsWedgeRequest&,
                         const RecoverQuorvelFsWedgeRequest&) = default;
};

using BytePair = std::tuple<ByteString, ByteString>;

namespace request {
using qv_ssz::Alt;

// Byte strings marked "ignored" are decoded and then not used (clients send
// them empty).
using Ping = Alt<0, ByteString, "Ping">;                          // ignored
using ListZfsSnapshots = Alt<1, ByteString, "ListZfsSnapshots">;  // dataset
using CloneZfs = Alt<2, BytePair, "CloneZfs">;                    // snapshot, clone name; legacy
using SnapshotZfs = Alt<3, BytePair, "SnapshotZfs">;      // source dataset, snapshot name; legacy
using DeleteZfs = Alt<4, ByteString, "DeleteZfs">;        // dataset; legacy
using CloneBtrfs = Alt<5, BytePair, "CloneBtrfs">;        // source subvolume, destination
using SnapshotBtrfs = Alt<6, BytePair, "SnapshotBtrfs">;  // source subvolume, destination
using DeleteBtrfs = Alt<7, ByteString, "DeleteBtrfs">;    // subvolume
using MountQuorvelFsFuse = Alt<8, QuorvelFsFuseMountRequest, "MountQuorvelFsFuse">;
using UnmountQuorvelFsFuse = Alt<9, ByteString, "UnmountQuorvelFsFuse">;  // ignored
using StatusQuorvelFsFuse = Alt<10, ByteString, "StatusQuorvelFsFuse">;   // ignored
using MountQuorvelFsInterpose = Alt<11, QuorvelFsInterposeMountRequest, "MountQuorvelFsInterpose">;
using UnmountQuorvelFsInterpose = Alt<12, ByteString, "UnmountQuorvelFsInterpose">;  // ignored
using StatusQuorvelFsInterpose = Alt<13, ByteString, "StatusQuorvelFsInterpose">;    // ignored
using MountQuorvelFsInterposeWithHints =
    Alt<14, std::tuple<QuorvelFsInterposeMountRequest, QuorvelFsInterposeMountHints>,
        "MountQuorvelFsInterposeWithHints">;
using LaunchQuorvelFsSandbox = Alt<15, MacosLaunchRequest, "LaunchQuorvelFsSandbox">;
using SetMountpointZfs = Alt<16, BytePair, "SetMountpointZfs">;  // dataset, mountpoint; legacy
using UnmountZfs = Alt<17, ByteString, "UnmountZfs">;            // dataset; legacy
using QgroupShowBtrfs = Alt<18, ByteString, "QgroupShowBtrfs">;  // subvolume
using ZfsListSnapshot = Alt<19, ByteString, "ZfsListSnapshot">;  // snapshot
using RegisterDecisionToken = Alt<20, DecisionTokenRegistration, "RegisterDecisionToken">;
using RunElevated = Alt<21, RunElevatedRequest, "RunElevated">;
using ResetFskit = Alt<22, ResetFskitRequest, "ResetFskit">;
using ValidateZfsDataset = Alt<23, ByteString, "ValidateZfsDataset">;  // dataset
using RecoverQuorvelFsWedge = Alt<24, RecoverQuorvelFsWedgeRequest, "RecoverQuorvelFsWedge">;
using SnapshotZfsOwned = Alt<25, std::tuple<ByteString, ByteString, ZfsResourceIdentity>,
                             "SnapshotZfsOwned">;  // source, snapshot name
using CloneZfsOwned = Alt<26, std::tuple<ByteString, ByteString, ZfsResourceIdentity>,
                          "CloneZfsOwned">;  // snapshot, clone
using DeleteZfsOwned =
    Alt<27, std::tuple<ByteString, ZfsResourcePolicy>, "DeleteZfsOwned">;  // target
using UnmountZfsOwned =
    Alt<28, std::tuple<ByteString, ZfsResourcePolicy>, "UnmountZfsOwned">;         // target
using ValidateZfsOwnedProtocol = Alt<29, ByteString, "ValidateZfsOwnedProtocol">;  // dataset
using CreateZfsOwned =
    Alt<30, std::tuple<ByteString, ZfsResourceIdentity>, "CreateZfsOwned">;  // dataset
using ValidateZfsOwnedCreateProtocol =
    Alt<31, ByteString, "ValidateZfsOwnedCreateProtocol">;  // dataset
using RenewZfsLease = Alt<32, ZfsLeaseRenewalRequest, "RenewZfsLease">;
using DeleteZfsExact =
    Alt<33, std::tuple<ByteString, ZfsExactResourcePolicy>, "DeleteZfsExact">;  // target
using UnmountZfsExact =
    Alt<34, std::tuple<ByteString, ZfsExactResourcePolicy>, "UnmountZfsExact">;  // target
using ConfirmZfsAbsentExact =
    Alt<35, std::tuple<ByteString, ZfsExactResourcePolicy>, "ConfirmZfsAbsentExact">;  // target
}  // namespace request

// Alternative index = wire selector.
using Request = std::variant<
    request::Ping, request::ListZfsSnapshots, request::CloneZfs, request::SnapshotZfs,
    request::DeleteZfs, request::CloneBtrfs, request::SnapshotBtrfs, request::DeleteBtrfs,
    request::MountQuorvelFsFuse, request::UnmountQuorvelFsFuse, request::StatusQuorvelFsFuse,
    request::MountQuorvelFsInterpose, request::UnmountQuorvelFsInterpose,
    request::StatusQuorvelFsInterpose, request::MountQuorvelFsInterposeWithHints,
    request::LaunchQuorvelFsSandbox, request::SetMountpointZfs, request::UnmountZfs,
    request::QgroupShowBtrfs, request::ZfsListSnapshot, request::RegisterDecisionToken,
    request::RunElevated, request::ResetFskit, request::ValidateZfsDataset,
    request::RecoverQuorvelFsWedge, request::SnapshotZfsOwned, request::CloneZfsOwned,
    request::DeleteZfsOwned, request::UnmountZfsOwned, request::ValidateZfsOwnedProtocol,
    request::CreateZfsOwned, request::ValidateZfsOwnedCreateProtocol, request::RenewZfsLease,
    request::DeleteZfsExact, request::UnmountZfsExact, request::ConfirmZfsAbsentExact>;

// Decoded once, in the module, rather than in every caller.
extern template std::expected<Request, qv_ssz::DecodeError> from_ssz_bytes<Request>(
    qv_ssz::ByteView);
extern template qv_ssz::Bytes as_ssz_bytes<Request>(const Request&);

// The answer to the five unowned ZFS mutations (CloneZfs, SnapshotZfs,
// DeleteZfs, SetMountpointZfs, UnmountZfs): they decode, but are never run.
inline constexpr std::string_view kLegacyZfsMutationRefusal =
    "legacy unowned ZFS mutation request is disabled; use an owned ZFS request";
[[nodiscard]] bool is_legacy_zfs_mutation(const Request& request);

}  // namespace qv_fs_snapshots_daemon::types
