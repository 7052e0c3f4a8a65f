// The sweep's rows for the places of the FUSE and interpose hosts: a peer's
// interpose host serves, binds and keeps its files only in the places that
// were checked, and a FUSE host mounts on, and keeps its store in, the
// checked directories.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "peer_path_sweep.hpp"
#include "qv_testkit/case_name.hpp"

// A namespace of its own: the test files are compiled in batches, whose
// file-local names must not meet.
namespace qv_fs_snapshots_daemon::peer_testing::path_sweep::mounts {
namespace {

// Ends the peer's interpose session if the request started one.
std::string interpose_outcome(const Ask& ask, const std::string& reply) {
  std::string outcome = outcome_of(reply);
  // Only this answer means that a host was started. It is ended at once, so that the next request
  // of a looping row does not meet the session of the one before.
  if (outcome == "answered InterposeStatus") {
    const std::string ended =
        outcome_of(round_trip(ask.socket, request_frame(request::UnmountQuorvelFsInterpose{})));
    // A clean unmount leaves no trace in the outcome. A failed one makes it, for example,
    // "answered InterposeStatus | unmount refused: ...", which equals no accepted outcome and does
    // not begin with "refused: " either, so the row fails.
    if (ended != "answered Success")
      outcome += " | unmount " + ended;
  }
  return outcome;
}

std::string interpose_mount(const Ask& ask, const fs::path& repo, const fs::path& socket_path,
                            const fs::path& runtime) {
  // The three places travel in one request: the repository in the mount part, the socket and
  // runtime directory as hints. Each interpose field puts ask.name in one of them and fixed places
  // under ask.others in the rest.
  return interpose_outcome(
      ask, round_trip(ask.socket, request_frame(request::MountQuorvelFsInterposeWithHints{
                                      {{.repo_root = text(repo.string()),
                                        .uid = kNobody,
                                        .gid = kNobody,
                                        .mount_timeout_ms = 20000},
                                       {.socket_path = text(socket_path.string()),
                                        .runtime_dir = text(runtime.string())}}})));
}

std::string fuse_mount(const Ask& ask, const fs::path& mount_point,
                       std::optional<fs::path> store = std::nullopt) {
  types::QuorvelFsFuseMountRequest mount;
  mount.mount_point = text(mount_point.string());
  mount.uid = kNobody;
  mount.gid = kNobody;
  mount.mount_timeout_ms = 20000;
  // Without a store the request keeps its default backstore, so the mount point is the only path
  // this function puts into it.
  if (store)
    mount.backstore = types::HostFsBackstore{{text(store->string()), false}};
  std::string outcome =
      outcome_of(round_trip(ask.socket, request_frame(request::MountQuorvelFsFuse{mount})));
  // The mount is undone here for the same reason as in interpose_outcome, and a failed unmount is
  // likewise added to the outcome so that it cannot match a row.
  if (outcome == "answered FuseStatus") {
    const std::string ended =
        outcome_of(round_trip(ask.socket, request_frame(request::UnmountQuorvelFsFuse{})));
    if (ended != "answered Success")
      outcome += " | unmount " + ended;
  }
  return outcome;
}

const Field kInterposeRepoRoot{
    .label = "interpose repo_root",
    .base = &PeerPathSweep::home_base,
    .make = &make_directory,
    .ask = [](const Ask& ask) {
      // The socket and the runtime directory stay outside the swept name, so a refusal points at
      // the repository root.
      return interpose_mount(ask, ask.name, ask.others / "sock" / "host.sock", ask.others / "run");
    }};
const Field kInterposeRuntimeDir{
    .label = "interpose runtime_dir",
    .base = &PeerPathSweep::home_base,
    .make = &make_directory,
    .ask = [](const Ask& ask) {
      return interpose_mount(ask, ask.others / "repo", ask.others / "sock" / "host.sock", ask.name);
    }};
// With this leaf the swept name is the socket file, and its directory is the place. The refusals
// below tell them apart as {name} and {place}.
const Field kInterposeSocketPath{.label = "interpose socket_path",
                                 .base = &PeerPathSweep::home_base,
                                 .make = &make_directory,
                                 .leaf = "host.sock",
                                 .ask = [](const Ask& ask) {
                                   return interpose_mount(ask, ask.others / "repo", ask.name,
                                                          ask.others / "run");
                                 }};
// The Needs::fuse mark sets the two FUSE fields apart from the interpose ones, which leave needs
// at its default.
const Field kFuseMountPoint{.label = "FUSE mount_point",
                            .needs = Needs::fuse,
                            .base = &PeerPathSweep::home_base,
                            .make = &make_directory,
                            .ask = [](const Ask& ask) { return fuse_mount(ask, ask.name); }};
const Field kFuseHostFsRoot{
    .label = "FUSE HostFs root",
    .needs = Needs::fuse,
    .base = &PeerPathSweep::home_base,
    .make = &make_directory,
    .ask = [](const Ask& ask) { return fuse_mount(ask, ask.others / "mnt", ask.name); }};

std::vector<SweepRow> mount_rows() {
  const std::string interpose_mounted = "answered InterposeStatus";
  const std::string fuse_mounted = "answered FuseStatus";
  // The same ownership refusal arrives under two prefixes, "I/O error" from the interpose host's
  // places and "failed to prepare runtime" from the FUSE ones, so each needs its own text.
  const std::string owned_by_root =
      "refused: I/O error: refusing to use {name} for uid 65534: "
      "it is owned by uid 0";
  const std::string fuse_owned_by_root =
      "refused: failed to prepare runtime: refusing to use {name} for uid 65534: it is owned by "
      "uid 0";
  const std::string fuse_not_a_directory =
      "refused: failed to prepare runtime: cannot reach {name} for uid 65534: log directory "
      "component {name} is not a directory";
  // Whatever lies behind a directory closed to the peer, a file, a
  // directory or nothing, it is told the same.
  const std::string closed_to_it = " for uid 65534: a directory on the way is closed to it";
  std::vector<SweepRow> rows;
  const auto add = [&](const Field& field, Swap swap, std::vector<std::string> outcomes) {
    add_row(rows, field, swap, std::move(outcomes));
  };
  // A peer's interpose host serves, binds and keeps its files only in the
  // places that were checked.
  add(kInterposeRepoRoot, Swap::exchange_loop, {interpose_mounted, kRefusalNamingIt});
  // The link is refused for want of read access and not for its owner. The text is the same as for
  // a closed directory below, so the peer cannot tell the two cases apart.
  add(kInterposeRepoRoot, Swap::link,
      {"refused: QuorvelFS interpose mount refused: peer uid 65534 cannot read the repository "
       "root {name}"});
  // The FIFO gets past the read check that stops the link, and is refused later, when the runtime
  // is prepared, for not being a directory.
  add(kInterposeRepoRoot, Swap::fifo,
      {"refused: failed to prepare runtime: repository root is not a directory: {name}"});
  // A newline is an ordinary character in a path, so the mount is expected to succeed, unlike the
  // ZFS names, where it is refused.
  add(kInterposeRepoRoot, Swap::newline, {interpose_mounted});
  add(kInterposeRepoRoot, Swap::behind_closed,
      {"refused: QuorvelFS interpose mount refused: peer uid 65534 cannot read the repository "
       "root {name}"});
  // While the directory is being swapped, the refusal depends on the moment it was looked at.
  // kRefusalNamingIt therefore accepts any outcome that begins with "refused: " and mentions
  // {name} or {place}.
  add(kInterposeRuntimeDir, Swap::exchange_loop, {interpose_mounted, kRefusalNamingIt});
  add(kInterposeRuntimeDir, Swap::link, {owned_by_root});
  add(kInterposeRuntimeDir, Swap::fifo,
      {"refused: I/O error: cannot reach {name} for uid 65534: log directory component {name} "
       "is not a directory"});
  add(kInterposeRuntimeDir, Swap::newline, {interpose_mounted});
  add(kInterposeRuntimeDir, Swap::behind_closed,
      {"refused: I/O error: cannot reach {name}" + closed_to_it});
  add(kInterposeSocketPath, Swap::exchange_loop, {interpose_mounted, kRefusalNamingIt});
  // The link replaces the directory that holds the socket, so the refusal speaks of {place} and
  // comes before the socket's own name matters.
  add(kInterposeSocketPath, Swap::link,
      {"refused: I/O error: refusing to use {place} for uid 65534: it is owned by uid 0"});
  // Here the directory is acceptable and the FIFO sits at the socket's own name. Only a socket may
  // be removed to make way for the new one, so anything else there is refused and kept.
  add(kInterposeSocketPath, Swap::fifo,
      {"refused: I/O error: refusing to remove {name}: it is not a socket"});
  add(kInterposeSocketPath, Swap::newline, {interpose_mounted});
  add(kInterposeSocketPath, Swap::behind_closed,
      {"refused: I/O error: cannot reach {place}" + closed_to_it});
  // A FUSE host mounts on, and keeps its store in, the checked directories.
  add(kFuseMountPoint, Swap::exchange_loop, {fuse_mounted, kRefusalNamingIt});
  add(kFuseMountPoint, Swap::link, {fuse_owned_by_root});
  add(kFuseMountPoint, Swap::fifo, {fuse_not_a_directory});
  add(kFuseMountPoint, Swap::newline, {fuse_mounted});
  add(kFuseMountPoint, Swap::behind_closed,
      {"refused: failed to prepare runtime: cannot reach {name}" + closed_to_it});
  // The store directory is held to the same rules as the mount point, so these five rows expect
  // the same outcomes as the five above.
  add(kFuseHostFsRoot, Swap::exchange_loop, {fuse_mounted, kRefusalNamingIt});
  add(kFuseHostFsRoot, Swap::link, {fuse_owned_by_root});
  add(kFuseHostFsRoot, Swap::fifo, {fuse_not_a_directory});
  add(kFuseHostFsRoot, Swap::newline, {fuse_mounted});
  add(kFuseHostFsRoot, Swap::behind_closed,
      {"refused: failed to prepare runtime: cannot reach {name}" + closed_to_it});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Fields, PeerPathSweep, ::testing::ValuesIn(mount_rows()),
                         qv_testkit::NameFromLabel{});

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::path_sweep::mounts
