#pragma once
// Undoing, at the daemon's start, the Btrfs deletions its death cut short:
// for each entry of the journal, every subvolume still there goes back to
// its name (beside it, under a fresh name, when another entry took it
// meanwhile), its owner and its flags, the holding directory is removed,
// and the entry forgotten; a subvolume the deletion had destroyed is simply
// not there.
//
//   if (auto journal = DeletionJournal::open(host, dir)) undo_cut_short_deletions(*journal);
//
// Everything is found again by descriptor from the parent the entry names,
// which must be the very directory recorded (device and inode): the holding
// directory must be root's, mode 0700, and the one recorded; each
// subvolume must be a subvolume's root with the id recorded. What fails a
// check is left as found and logged, and so is its entry, for the next
// start or an administrator. Nothing anybody put at those names meanwhile
// makes root act on another entry.

#include "qv_fs_snapshots_daemon/operations/deletion_journal.hpp"

namespace qv_fs_snapshots_daemon::operations {

void undo_cut_short_deletions(const DeletionJournal& journal);

}  // namespace qv_fs_snapshots_daemon::operations
