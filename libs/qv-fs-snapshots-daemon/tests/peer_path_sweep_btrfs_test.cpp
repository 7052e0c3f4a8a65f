// The sweep's rows for Btrfs paths: copies come only from the peer's
// subvolumes, into its directories; deletions and quota queries reach only
// its own, and every tool is handed the held place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_path_sweep.hpp"
#include "qv_testkit/case_name.hpp"

// A namespace of its own: the test files are compiled in batches, whose
// file-local names must not meet.
namespace qv_fs_snapshots_daemon::peer_testing::path_sweep::btrfs {
namespace {

std::string btrfs_copy(const Ask& ask, const fs::path& source, const fs::path& destination) {
  return outcome_of(round_trip(
      ask.socket,
      request_frame(request::CloneBtrfs{{text(source.string()), text(destination.string())}})));
}

// Every lines of what a tool or host was handed holds the held place's
// path, not the name the peer sent.
void expect_every_call_by_held_place(PeerPathSweep& sweep) {
  const std::string held = "/proc/" + std::to_string(sweep.daemon_pid()) + "/fd/";
  for (const auto& call : sweep.tool_calls("btrfs"))
    EXPECT_TRUE(call.argv.back().starts_with(held)) << call.argv.back();
}

const Field kCloneSource{
    .label = "CloneBtrfs source",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &PeerPathSweep::make_subvolume,
    .ask = [](const Ask& ask) { return btrfs_copy(ask, ask.name, ask.others / "copy"); }};
const Field kCloneDestination{
    .label = "CloneBtrfs destination",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &make_directory,
    .leaf = "copy",
    .ask = [](const Ask& ask) { return btrfs_copy(ask, ask.sweep.peers_source(), ask.name); }};
const Field kSnapshotSource{
    .label = "SnapshotBtrfs source",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &PeerPathSweep::make_subvolume,
    .ask = [](const Ask& ask) {
      return outcome_of(round_trip(
          ask.socket, request_frame(request::SnapshotBtrfs{
                          {text(ask.name.string()), text((ask.others / "copy").string())}})));
    }};
const Field kSnapshotDestination{
    .label = "SnapshotBtrfs destination",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &make_directory,
    .leaf = "copy",
    .ask = [](const Ask& ask) {
      return outcome_of(round_trip(
          ask.socket, request_frame(request::SnapshotBtrfs{
                          {text(ask.sweep.peers_source().string()), text(ask.name.string())}})));
    }};
const Field kDeleteBtrfs{
    .label = "DeleteBtrfs",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &PeerPathSweep::make_subvolume,
    .ask = [](const Ask& ask) {
      return outcome_of(
          round_trip(ask.socket, request_frame(request::DeleteBtrfs{text(ask.name.string())})));
    }};
const Field kQgroupShow{
    .label = "QgroupShowBtrfs",
    .base = &PeerPathSweep::quota_base,
    .make = &make_directory,
    .ask =
        [](const Ask& ask) {
          return outcome_of(round_trip(
              ask.socket, request_frame(request::QgroupShowBtrfs{text(ask.name.string())})));
        },
    .check = &expect_every_call_by_held_place};

std::vector<SweepRow> btrfs_rows() {
  const std::string copied = "answered BtrfsSubvolume";
  const std::string no_subvolume = "refused: Btrfs subvolume {name} does not exist";
  const std::string unreachable =
      "refused: Btrfs path {name} is not reachable by the requesting uid 65534";
  std::vector<SweepRow> rows;
  const auto add = [&](const Field& field, Swap swap, std::vector<std::string> outcomes) {
    add_row(rows, field, swap, std::move(outcomes));
  };
  // Btrfs copies come only from the peer's subvolumes, into its
  // directories; deletions and quota queries reach only its own.
  for (const Field* source : {&kCloneSource, &kSnapshotSource}) {
    add(*source, Swap::exchange_loop, {copied, kRefusalNamingIt});
    add(*source, Swap::link, {no_subvolume});
    add(*source, Swap::fifo, {no_subvolume});
    add(*source, Swap::newline, {copied});
  }
  for (const Field* destination : {&kCloneDestination, &kSnapshotDestination}) {
    add(*destination, Swap::exchange_loop, {copied, kRefusalNamingIt});
    add(*destination, Swap::link, {unreachable});
    add(*destination, Swap::fifo, {"refused: Destination {name} already exists"});
    add(*destination, Swap::newline, {copied});
  }
  add(kDeleteBtrfs, Swap::exchange_loop, {"answered Success", kRefusalNamingIt});
  add(kDeleteBtrfs, Swap::link, {no_subvolume});
  add(kDeleteBtrfs, Swap::fifo, {no_subvolume});
  add(kDeleteBtrfs, Swap::newline, {"answered Success"});
  add(kDeleteBtrfs, Swap::behind_closed, {unreachable});
  // Deleted only by a name nobody else can swap: another user's subvolume
  // exchanged with the peer's on the way is put back and the deletion refused.
  add(kDeleteBtrfs, Swap::exchange_with_theirs, {"answered Success", kRefusalNamingIt});
  add(kQgroupShow, Swap::exchange_loop, {"answered BtrfsQgroupUsage", kRefusalNamingIt});
  // The peer may look at root's directory itself, not into it: the usage of
  // what holds it is answered, as it is for the peer's own lookup.
  add(kQgroupShow, Swap::link, {"answered BtrfsQgroupUsage"});
  add(kQgroupShow, Swap::fifo, {"refused: Btrfs path {name} is not a directory"});
  add(kQgroupShow, Swap::newline, {"answered BtrfsQgroupUsage"});
  add(kQgroupShow, Swap::behind_closed, {unreachable});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Fields, PeerPathSweep, ::testing::ValuesIn(btrfs_rows()),
                         qv_testkit::NameFromLabel{});

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::path_sweep::btrfs
