#include "qv_fs_snapshots_daemon/operations/cut_short_deletions.hpp"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "holding_directory.hpp"
#include "log_targets.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_trace/trace.hpp"
#include "subvolume_root.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;
using qv_platform::kBtrfsSubvolumeReadOnly;

// One subvolume of the entry as found again.
struct FoundSubvolume {
  std::optional<HeldDirectory> root;       // none: not there any more
  std::optional<HeldDirectory> directory;  // a nested one's, to go back to
  bool in_holding = false;
};

class Undo {
 public:
  Undo(qv_platform::HostCalls& host, const JournalEntry& entry) : host_(host), entry_(entry) {}

  // Whether nothing of the entry is left to undo.
  bool run() {
    auto parent = hold_directory(host_, entry_.parent, O_PATH | O_CLOEXEC);
    if (!parent)
      return left("its directory cannot be opened: " + parent.error().text());
    if (parent->status.st_dev != entry_.parent_device ||
        parent->status.st_ino != entry_.parent_inode)
      return left("its directory is not the one recorded");
    auto dir = hold_directory_below(host_, parent->fd.get(), entry_.holding, O_RDONLY | O_CLOEXEC);
    if (!dir) {
      // Never made, or removed once empty: nothing was moved there.
      if (dir.error().code == ENOENT)
        return true;
      return left("its holding directory cannot be opened: " + dir.error().text());
    }
    if (!entry_.holding_made)
      return remove_if_never_used(parent->fd.get(), *std::move(dir));
    if (!only_roots(dir->status) || dir->status.st_dev != entry_.holding_made->device ||
        dir->status.st_ino != entry_.holding_made->inode)
      return left("its holding directory is not the one recorded");
    auto holding =
        HoldingDirectory::adopt(host_, parent->fd.get(), *std::move(dir), entry_.holding);
    if (!holding)
      return left(holding.error().text());
    parent_ = &*parent;
    holding_ = &*holding;
    find_all();
    for (std::size_t index = found_.size(); index-- > 0;)
      put_back(index);
    return whole_;
  }

 private:
  [[nodiscard]] fs::path shown(std::size_t index) const {
    const JournaledSubvolume& subvolume = entry_.subvolumes[index];
    if (index == 0)
      return entry_.parent / subvolume.name;
    return shown(subvolume.above) / subvolume.directory / subvolume.name;
  }

  bool left(const std::string& why) {
    const fs::path subvolume =
        entry_.subvolumes.empty() ? fs::path() : entry_.parent / entry_.subvolumes.front().name;
    QV_ERROR(log_targets::kOperations, "Left a Btrfs deletion cut short as it was",
             {"subvolume", subvolume.string()}, {"directory", entry_.parent.string()},
             {"holding", entry_.holding}, {"error", why});
    whole_ = false;
    return false;
  }

  static bool only_roots(const struct ::stat& status) {
    return status.st_uid == 0 && (status.st_mode & 07777) == 0700;
  }

  // A holding directory the deletion named, and perhaps made, before it
  // recorded which one it is: nothing was moved into it yet. An empty one
  // only root may enter is the deletion's and goes; anything else under
  // its name is somebody else's doing and stays.
  bool remove_if_never_used(int parent, HeldDirectory dir) {
    if (!only_roots(dir.status)) {
      QV_WARN(log_targets::kOperations,
              "Left a directory in the place of a Btrfs deletion's holding directory",
              {"directory", entry_.parent.string()}, {"holding", entry_.holding});
      return true;
    }
    const auto names = host_.getdents(dir.fd.get());
    if (!names)
      return left("its holding directory cannot be listed: " + names.error().text());
    if (!names->empty())
      return left("its holding directory holds entries the deletion never moved there");
    // Removed when dropped, by its name and only while it is this one.
    auto holding = HoldingDirectory::adopt(host_, parent, std::move(dir), entry_.holding);
    if (!holding)
      return left(holding.error().text());
    return true;
  }

  // Each subvolume where the deletion left it: in the holding directory
  // under its index, else at its place in the one above.
  void find_all() {
    for (std::size_t index = 0; index < entry_.subvolumes.size(); ++index) {
      const JournaledSubvolume& subvolume = entry_.subvolumes[index];
      FoundSubvolume found;
      const std::string as = std::to_string(index);
      const std::optional<HeldDirectory>* above_root =
          index == 0 ? nullptr : &found_[subvolume.above].root;
      if (auto there = hold_directory_below(host_, holding_->fd(), as, O_RDONLY | O_CLOEXEC)) {
        found.root = *std::move(there);
        found.in_holding = true;
        if (above_root != nullptr && *above_root)
          found.directory = below((*above_root)->fd.get(), subvolume.directory);
      } else if (above_root != nullptr && *above_root) {
        found.directory = below((*above_root)->fd.get(), subvolume.directory);
        if (found.directory)
          found.root = below(found.directory->fd.get(), subvolume.name);
      }
      if (found.root && !recorded(index, *found.root)) {
        left("what lies at the place of " + shown(index).string() +
             " is not the subvolume recorded");
        found.root.reset();
      }
      found_.push_back(std::move(found));
    }
  }

  std::optional<HeldDirectory> below(int dir, const fs::path& relative) {
    auto held = hold_directory_below(host_, dir, relative.empty() ? fs::path(".") : relative,
                                     O_RDONLY | O_CLOEXEC);
    if (!held)
      return std::nullopt;
    return *std::move(held);
  }

  bool recorded(std::size_t index, const HeldDirectory& root) {
    const auto id = host_.btrfs_subvolume_id(root.fd.get());
    return is_subvolume_root(root.status) && id && *id == entry_.subvolumes[index].id;
  }

  qv_platform::HostResult<void> make_writable(const HeldDirectory& root) {
    const auto flags = host_.btrfs_subvolume_flags(root.fd.get());
    if (!flags)
      return std::unexpected(flags.error());
    if ((*flags & kBtrfsSubvolumeReadOnly) == 0)
      return {};
    return host_.set_btrfs_subvolume_flags(root.fd.get(), *flags & ~kBtrfsSubvolumeReadOnly);
  }

  // Its name, owner and flags, as recorded. Neither a read-only subvolume
  // nor its root's owner changes, nor a name in a read-only one: each is
  // made writable first, and the one above gets its own flags back after.
  void put_back(std::size_t index) {
    const FoundSubvolume& found = found_[index];
    const JournaledSubvolume& subvolume = entry_.subvolumes[index];
    if (!found.root)
      return;
    const auto failed = [&](const qv_platform::HostError& error) {
      left("could not put back " + shown(index).string() + ": " + error.text());
    };
    if (auto writable = make_writable(*found.root); !writable)
      return failed(writable.error());
    if (found.in_holding) {
      const int to =
          index == 0 ? parent_->fd.get() : (found.directory ? found.directory->fd.get() : -1);
      if (to < 0)
        return (void)left("the place of " + shown(index).string() + " is gone");
      if (index != 0) {
        if (auto writable = make_writable(*found_[subvolume.above].root); !writable)
          return failed(writable.error());
      }
      const auto given = holding_->give_back(std::to_string(index), to, subvolume.name);
      if (!given)
        return failed(given.error());
      if (*given != subvolume.name) {
        QV_WARN(log_targets::kOperations,
                "Gave a Btrfs subvolume of a deletion cut short back under a new name",
                {"subvolume", shown(index).string()}, {"name", *given});
      }
    }
    if (auto owner = host_.fchown(found.root->fd.get(), subvolume.uid, subvolume.gid); !owner)
      return failed(owner.error());
    if (auto flags = host_.set_btrfs_subvolume_flags(found.root->fd.get(), subvolume.flags); !flags)
      return failed(flags.error());
    QV_INFO(log_targets::kOperations, "Undid a Btrfs deletion cut short by the daemon's end",
            {"subvolume", shown(index).string()});
  }

  qv_platform::HostCalls& host_;
  const JournalEntry& entry_;
  const HeldDirectory* parent_ = nullptr;
  HoldingDirectory* holding_ = nullptr;
  std::vector<FoundSubvolume> found_;
  bool whole_ = true;
};

}  // namespace

void undo_cut_short_deletions(const DeletionJournal& journal) {
  for (LeftEntry& left : journal.left_entries()) {
    // The holding directory goes with `Undo`'s run, before the entry.
    const bool undone = Undo(journal.host(), left.entry).run();
    if (!undone)
      continue;
    if (auto forgotten = left.record.forget(); !forgotten) {
      QV_ERROR(log_targets::kOperations, "Could not remove a Btrfs deletion's journal entry",
               {"holding", left.entry.holding}, {"error", forgotten.error().text()});
    }
  }
}

}  // namespace qv_fs_snapshots_daemon::operations
