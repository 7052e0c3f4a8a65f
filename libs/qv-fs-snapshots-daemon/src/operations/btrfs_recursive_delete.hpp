#pragma once
// Deleting a Btrfs subvolume together with every subvolume nested below it,
// so that what is deleted is what was opened and judged, whatever anybody
// renames meanwhile.
//
// The kernel deletes a subvolume by its name in a directory, looked up when
// it acts; the name it was found by may have been swapped since. So first
// the subvolume is moved, by the held directory it lies in, into a holding
// directory only root may enter (see holding_directory.hpp), and what
// arrived there must be the very subvolume held, or it is put back and the
// deletion refused. Then it is made read-only (frozen): nothing in it can be
// created, renamed or removed until it is deleted or restored, so what is
// judged is what will be deleted. Before it is frozen, each subvolume's
// root is given to root (its owner and group kept aside): the read-only
// flag is one its owner may clear, and the owner is the peer the deletion
// is judged for. The subvolumes nested in it are found by
// the kernel's own list of each one's children, each opened below the
// frozen one above it, judged by the caller (whose it is) and frozen in
// turn. The caller then judges the frozen tree as a whole (whether a peer
// could empty it). Last, deepest first, each nested one is made writable
// with the one it lies in (the kernel neither moves a read-only subvolume
// nor removes a name in one), moved into the holding directory the same
// checked way and deleted there; then the top.
//
// A deletion that stops early puts back every name, owner and flag it
// changed. One the daemon's death cuts short is written in the journal
// (deletion_journal.hpp) before anything changes, for the next start to
// undo.
//
//   auto deleted = delete_subvolume_tree(
//       host, {.parent = parent, .name = "work", .top = std::move(top), .shown_as = "/ws/work"},
//       {.nested = owned_by_peer, .tree = removable_by_peer}, &journal);
//
// Everything here blocks (a flag set commits a transaction): run it off the
// daemon's thread.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "peer_removable.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/operations/deletion_journal.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::operations {

// Why a deletion did not happen: refused, its text answered as it is, or
// failed, answered as a failure to delete.
struct DeletionStop {
  enum class Kind : bool { refused, failed };
  Kind kind = Kind::failed;
  qv_base::ErrorChain error;
};

// The subvolume to delete: held, with the held directory it was found in
// under `name`.
struct SubvolumeEntry {
  const HeldDirectory& parent;        // O_PATH will do
  std::filesystem::path parent_path;  // as it resolved, for the journal
  std::filesystem::path name;
  HeldDirectory top;  // O_RDONLY: its root
  std::filesystem::path shown_as;
};

// The caller's judgement of the subvolumes to delete; an error refuses.
struct SubvolumeJudge {
  // A nested subvolume, before anything is done to it.
  std::function<std::expected<void, qv_base::ErrorChain>(const struct ::stat& root,
                                                         const std::filesystem::path& shown_as)>
      nested;
  // The whole tree, frozen: its top, and the subvolume roots taken from
  // their owners, to be judged as still theirs.
  std::function<std::expected<void, DeletionStop>(const HeldDirectory& top,
                                                  std::span<const FormerOwner> roots)>
      tree;
};

// Deletes `entry` and every subvolume nested in it. A nested one that fails
// is "nested subvolume {shown_as}: {error}". Recorded in `journal` while
// under way; none: not recorded.
[[nodiscard]] std::expected<void, DeletionStop> delete_subvolume_tree(
    qv_platform::HostCalls& host, SubvolumeEntry entry, const SubvolumeJudge& judge,
    const DeletionJournal* journal);

}  // namespace qv_fs_snapshots_daemon::operations
