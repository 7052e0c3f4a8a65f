#pragma once
// The four Btrfs requests: a writable snapshot of a subvolume made for the
// requester (CloneBtrfs and SnapshotBtrfs alike), a recursive delete, and
// the space accounted to a subvolume's quota group. Every tool runs through
// CommandRunner::run_privileged_command, and a deletion is made by the
// kernel's own calls on held descriptors; every failure is an ErrorText
// reply, and only a deletion puts back what it changed when it stops.
//
// Paths reach these handlers only after the allowlist check, as BtrfsPath.
// Each handler looks its paths up off the daemon's event loop, in the
// requester's lane of `lookups`, since a peer may stall the lookup of a path
// it names (server/path_lookup_lanes.hpp). The subvolumes and the destination's directory are then
// opened along the resolved path that passed the check, following no symbolic link, judged within
// the allowed entry held at that check (the allowlist's refusal otherwise), and acted on through
// those descriptors (a tool is given /proc/{pid}/fd/{fd}), so nothing renamed or linked in later
// can redirect them; replies and logs keep the request's own text.
//
// A requester other than root (the peer, or without one the daemon's own
// user) may snapshot and delete only subvolumes it owns, nested ones
// included: "Btrfs subvolume {path} is owned by uid {owner}, not by the
// requesting uid {uid}". A peer other than root also acts only as its own
// lookup could (server/peer_directory_access.hpp), judged on the directories
// the daemon then acts in:
// - a path behind a directory it cannot search gets the same answer for
//   every name, present or absent: "Btrfs path {path} is not reachable by
//   the requesting uid {uid}";
// - the directory its lookup reaches must be the one the daemon acts in, so
//   a link turned or a name swapped in between changes nothing;
// - a snapshot is made in a directory the peer could write, its own, or
//   root's (root's directories in the allowed paths are the shared places
//   made for snapshots); never in another user's directory closed to it:
//   "Btrfs destination {path} is in a directory owned by uid {owner} that
//   the requesting uid {uid} cannot write".

#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/allowlists.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"

namespace qv_fs_snapshots_daemon::operations {

class DeletionJournal;

struct BtrfsPath {
  std::string requested;           // as the request spelled it (lossily decoded)
  std::filesystem::path resolved;  // as it resolved when it passed the allowlist
  // The allowed entry it passed in, held since: every place held for the
  // request must lie within it. Nothing when no allowlist applies.
  std::optional<server::AllowedRoot> allowed = std::nullopt;
};

// Snapshots `source` (a subvolume's root, else "Btrfs subvolume {} does not
// exist") to `destination` (which must not exist). For a peer the copy
// keeps the owner of every entry, as the snapshot made it: the peer owns the
// copy's top as it owned the source's, its own entries stay its own, and
// what others kept in the tree stays theirs, so nothing the peer could not
// read becomes its, and no tree is walked or searched. Without a peer the
// copy goes to the daemon's SUDO_USER or USER with `chown -R`, whose failure
// still answers the destination (BtrfsSubvolume).
[[nodiscard]] asio::awaitable<types::Response> handle_btrfs_clone(
    const CommandRunner& runner, std::shared_ptr<server::PathLookupLanes> lookups, BtrfsPath source,
    BtrfsPath destination, std::optional<server::PeerCredentials> requester);
// The same request under its other name.
[[nodiscard]] asio::awaitable<types::Response> handle_btrfs_snapshot(
    const CommandRunner& runner, std::shared_ptr<server::PathLookupLanes> lookups, BtrfsPath source,
    BtrfsPath destination, std::optional<server::PeerCredentials> requester);

// Deletes the subvolume and every subvolume below it, deepest first, each
// moved first into a directory only root may enter and frozen while judged
// (btrfs_recursive_delete.hpp): Success, empty. A subvolume swapped for
// another entry on the way is refused: "Btrfs subvolume {path} was swapped
// for another entry while it was being deleted". A peer other than root
// deletes only a tree it could empty itself: "Btrfs subvolume {path} holds
// {entry}, owned by uid {owner}, which the requesting uid {uid} cannot
// remove".
//
// While under way a deletion is recorded in `journal` (none: not recorded),
// so that the next start undoes one the daemon's death cut short.
[[nodiscard]] asio::awaitable<types::Response> handle_btrfs_delete(
    const CommandRunner& runner, std::shared_ptr<server::PathLookupLanes> lookups, BtrfsPath path,
    std::optional<server::PeerCredentials> requester, const DeletionJournal* journal);

// "Btrfs path {requested} is not reachable by the requesting uid {uid}": the
// answer for a path behind a directory the peer cannot search, the same for
// every name there, present or absent.
[[nodiscard]] std::string unreachable_btrfs_path(std::string_view requested, ::uid_t uid);

// BtrfsQgroupUsage (exclusive, then referenced bytes) of the path's quota
// group; with quotas off, "btrfs_qgroup_disabled: {tool error}".
[[nodiscard]] asio::awaitable<types::Response> handle_btrfs_qgroup_show(
    const CommandRunner& runner, std::shared_ptr<server::PathLookupLanes> lookups, BtrfsPath path,
    std::optional<server::PeerCredentials> requester);

// The usage in the output of `btrfs qgroup show -e --raw -f`: the first line
// whose first field holds a "/" gives referenced (second field) and
// exclusive (third field) bytes. Else "btrfs qgroup show output had
// unexpected shape; first 200 bytes: {quoted start of the output}".
[[nodiscard]] std::expected<types::BtrfsQgroupUsageData, qv_base::ErrorChain> parse_qgroup_show(
    std::string_view output);

}  // namespace qv_fs_snapshots_daemon::operations
