// The sweep's rows for ZFS names: a name is checked as a name, never looked
// up as a path, so one with a newline or "..", in any request, is refused
// before the tool runs.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "peer_path_sweep.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"
#include "qv_testkit/case_name.hpp"

// A namespace of its own: the test files are compiled in batches, whose
// file-local names must not meet.
namespace qv_fs_snapshots_daemon::peer_testing::path_sweep::zfs {
namespace {

// A ZFS request naming `ask.name`.
template <class Make>
Field zfs_field(std::string_view label, Make make) {
  // There is no base and no make, because a ZFS name is only text: nothing has to be put on disk
  // for it. The callable is captured by value, since the field outlives this call.
  return Field{
      .label = label,
      .base = nullptr,
      .make = nullptr,
      .ask =
          [make](const Ask& ask) {
            return outcome_of(round_trip(ask.socket, request_frame(make(text(ask.name.string())))));
          },
      .check =
          [](PeerPathSweep& sweep) {
            // The test body runs this once the row's requests are done. It separates a refusal
            // made by the daemon itself from one that merely passes on a failure of the tool,
            // which the reply text alone might not show.
            EXPECT_EQ(sweep.tool_calls("zfs").size(), 0U) << "the tool never ran";
          }};
}

// The identity is complete and names the peer as owner, so that the swept name is the part of the
// request the refusal is about. A fresh value is returned each time, because every request takes
// its own.
types::ZfsResourceIdentity nobodys_identity() {
  return {.owner = text("nobody"),
          .branch = text("main"),
          .lease_id = text("lease-1"),
          .lease_expires_epoch = 1893456000,
          .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
}
const types::ZfsResourcePolicy kNobodysPolicy{
    .owner = text("nobody"), .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
// The exact requests also carry a branch and a lease, which kNobodysPolicy lacks; both are given
// the same values as in nobodys_identity().
const types::ZfsExactResourcePolicy kNobodysExactPolicy{
    .owner = text("nobody"),
    .branch = text("main"),
    .lease_id = text("lease-1"),
    .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};

// Each entry puts the swept name into one slot and well-formed names into the others. Requests
// with two names, such as SnapshotZfsOwned and CloneZfsOwned, appear twice, once for each slot, so
// that a check missing on either one would show.
const Field kZfsFields[] = {
    zfs_field("ListZfsSnapshots dataset",
              [](types::ByteString name) { return request::ListZfsSnapshots{std::move(name)}; }),
    zfs_field("CreateZfsOwned dataset",
              [](types::ByteString name) {
                return request::CreateZfsOwned{{std::move(name), nobodys_identity()}};
              }),
    zfs_field("SnapshotZfsOwned source",
              [](types::ByteString name) {
                // The snapshot name is fixed and valid here, so the refusal must come from the
                // source. The later "SnapshotZfsOwned snapshot" entry turns this round.
                return request::SnapshotZfsOwned{
                    {std::move(name), text("pool/ws/mine@snap"), nobodys_identity()}};
              }),
    zfs_field("CloneZfsOwned clone",
              [](types::ByteString name) {
                return request::CloneZfsOwned{
                    {text("pool/ws/mine@snap"), std::move(name), nobodys_identity()}};
              }),
    zfs_field("DeleteZfsOwned target",
              [](types::ByteString name) {
                return request::DeleteZfsOwned{{std::move(name), kNobodysPolicy}};
              }),
    zfs_field("RenewZfsLease target",
              [](types::ByteString name) {
                // The targets are a list, and the swept name is its only element, so no valid
                // neighbour can influence the answer.
                return request::RenewZfsLease{
                    {.targets = {std::move(name)}, .identity = nobodys_identity()}};
              }),
    zfs_field("ZfsListSnapshot snapshot",
              [](types::ByteString name) { return request::ZfsListSnapshot{std::move(name)}; }),
    zfs_field("ValidateZfsDataset dataset",
              [](types::ByteString name) { return request::ValidateZfsDataset{std::move(name)}; }),
    zfs_field(
        "ValidateZfsOwnedProtocol dataset",
        [](types::ByteString name) { return request::ValidateZfsOwnedProtocol{std::move(name)}; }),
    zfs_field("ValidateZfsOwnedCreateProtocol dataset",
              [](types::ByteString name) {
                return request::ValidateZfsOwnedCreateProtocol{std::move(name)};
              }),
    zfs_field("SnapshotZfsOwned snapshot",
              [](types::ByteString name) {
                return request::SnapshotZfsOwned{
                    {text("pool/ws/mine"), std::move(name), nobodys_identity()}};
              }),
    zfs_field("CloneZfsOwned snapshot",
              [](types::ByteString name) {
                return request::CloneZfsOwned{
                    {std::move(name), text("pool/ws/clone"), nobodys_identity()}};
              }),
    zfs_field("UnmountZfsOwned target",
              [](types::ByteString name) {
                return request::UnmountZfsOwned{{std::move(name), kNobodysPolicy}};
              }),
    zfs_field("DeleteZfsExact target",
              [](types::ByteString name) {
                return request::DeleteZfsExact{{std::move(name), kNobodysExactPolicy}};
              }),
    zfs_field("UnmountZfsExact target",
              [](types::ByteString name) {
                return request::UnmountZfsExact{{std::move(name), kNobodysExactPolicy}};
              }),
    zfs_field("ConfirmZfsAbsentExact target",
              [](types::ByteString name) {
                return request::ConfirmZfsAbsentExact{{std::move(name), kNobodysExactPolicy}};
              }),
};

// The unowned mutations decode and are refused whatever they name, the
// mountpoint path of SetMountpointZfs included.
const Field kLegacyZfsFields[] = {
    zfs_field("CloneZfs clone",
              [](types::ByteString name) {
                // These requests carry no identity or policy, so there is no ownership for the
                // daemon to check, in contrast to the owned forms above.
                return request::CloneZfs{{text("pool/ws/mine@snap"), std::move(name)}};
              }),
    zfs_field("SnapshotZfs source",
              [](types::ByteString name) {
                return request::SnapshotZfs{{std::move(name), text("pool/ws/mine@snap")}};
              }),
    zfs_field("DeleteZfs dataset",
              [](types::ByteString name) { return request::DeleteZfs{std::move(name)}; }),
    zfs_field("SetMountpointZfs mountpoint",
              [](types::ByteString name) {
                // This is the only slot in the two tables that holds a path and not a ZFS name. It
                // still goes through zfs_field, as the request is refused without the path being
                // looked at.
                return request::SetMountpointZfs{{text("pool/ws/mine"), std::move(name)}};
              }),
    zfs_field("UnmountZfs dataset",
              [](types::ByteString name) { return request::UnmountZfs{std::move(name)}; }),
};

std::vector<SweepRow> zfs_rows() {
  std::vector<SweepRow> rows;
  const auto add = [&](const Field& field, Swap swap, std::vector<std::string> outcomes) {
    add_row(rows, field, swap, std::move(outcomes));
  };
  // A ZFS name is checked as a name, never looked up as a path.
  for (const Field& field : kZfsFields) {
    // The closing "..." makes this a prefix match in accepts(), so the description of the
    // offending character is left open. The name itself must still be quoted in the refusal.
    add(field, Swap::newline, {"refused: ZFS dataset '{name}' contains an illegal character ..."});
    // This text ends in a single full stop, so it is compared whole, unlike the newline case
    // above.
    add(field, Swap::dot_dot,
        {"refused: ZFS dataset '{name}' contains a '.'/'..' component; traversal is not "
         "allowed."});
  }
  // The text is taken from the constant in types, so the rows follow a change in its wording.
  const std::string legacy = "refused: " + std::string(types::kLegacyZfsMutationRefusal);
  for (const Field& field : kLegacyZfsFields) {
    // Both kinds of name get the identical refusal, without {name} in it, which shows that the
    // request is turned down for what it is and not for the name. The check that the tool never
    // ran applies here too, as zfs_field sets it.
    add(field, Swap::newline, {legacy});
    add(field, Swap::dot_dot, {legacy});
  }
  return rows;
}

// The rows join the shared PeerPathSweep test, so beyond the refusal each one also checks that
// root's directory is untouched and that the daemon still answers a ping.
INSTANTIATE_TEST_SUITE_P(Fields, PeerPathSweep, ::testing::ValuesIn(zfs_rows()),
                         qv_testkit::NameFromLabel{});

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::path_sweep::zfs
