#include "btrfs_recursive_delete.hpp"

#include <fcntl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "holding_directory.hpp"
#include "log_targets.hpp"
#include "qv_trace/trace.hpp"
#include "subvolume_root.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;
using qv_platform::kBtrfsSubvolumeReadOnly;

DeletionStop refused(qv_base::ErrorChain error) {
  return {.kind = DeletionStop::Kind::refused, .error = std::move(error)};
}

DeletionStop failed(qv_base::ErrorChain error) {
  return {.kind = DeletionStop::Kind::failed, .error = std::move(error)};
}

DeletionStop failed(const qv_platform::HostError& error) {
  return failed(qv_base::ErrorChain(error.text()));
}

// Who owned a subvolume's root before root took it.
struct Owner {
  ::uid_t uid = 0;
  ::gid_t gid = 0;
};

// One subvolume of the tree being deleted.
struct Member {
  HeldDirectory root = {};
  // The directory it lies in; none for the top, which lies in the entry's.
  std::optional<HeldDirectory> directory = std::nullopt;
  fs::path directory_below_above = {};  // that directory, below the root of the one above
  std::string name;                     // its name there
  std::size_t above = 0;                // the member it lies in
  std::uint64_t id = 0;
  std::uint64_t flags_found = 0;
  std::uint64_t flags = 0;  // as they are now
  Owner owner_found = {};
  bool handed_over = false;  // to root, from `owner_found`
  fs::path shown_as;
  std::string held_as = {};  // its name in the holding directory, while there
  bool deleted = false;
};

class TreeDeletion {
 public:
  TreeDeletion(qv_platform::HostCalls& host, SubvolumeEntry entry, HoldingDirectory holding,
               JournalRecord* journal)
      : host_(host),
        parent_(entry.parent),
        parent_path_(std::move(entry.parent_path)),
        holding_(std::move(holding)),
        journal_(journal) {
    members_.push_back(Member{.root = std::move(entry.top),
                              .name = entry.name.string(),
                              .shown_as = std::move(entry.shown_as)});
  }
  TreeDeletion(const TreeDeletion&) = delete;
  TreeDeletion& operator=(const TreeDeletion&) = delete;
  ~TreeDeletion() { (void)restore(); }

  // Deletes the tree; what is left when it stops is for `restore`.
  std::expected<void, DeletionStop> run(const SubvolumeJudge& judge) {
    Member& top = members_.front();
    if (auto found = find_as_it_is(top); !found)
      return std::unexpected(failed(found.error()));
    if (auto recorded = record(); !recorded)
      return std::unexpected(failed(recorded.error()));
    // A read-only subvolume does not move: its ".." would change.
    if (auto writable = set_flags(top, top.flags & ~kBtrfsSubvolumeReadOnly); !writable)
      return std::unexpected(failed(writable.error()));
    if (auto moved = move_into_holding(0); !moved)
      return std::unexpected(moved.error());
    if (auto frozen = hand_over_and_freeze(top); !frozen)
      return std::unexpected(failed(frozen.error()));
    if (auto found_all = hold_nested(judge); !found_all)
      return std::unexpected(found_all.error());
    if (judge.tree) {
      const std::vector<FormerOwner> roots = former_owners();
      if (auto judged = judge.tree(members_.front().root, roots); !judged)
        return std::unexpected(judged.error());
    }
    return delete_deepest_first();
  }

  // Puts back every name, owner and flag of what is left, deepest first, so
  // that each one's directory is still writable when it is given back.
  // Whether all of it went back; nothing is done twice.
  bool restore() {
    bool whole = true;
    for (std::size_t index = members_.size(); index-- > 0;) {
      Member& member = members_[index];
      if (member.deleted)
        continue;
      // Neither a read-only subvolume moves nor its root's owner changes.
      if (!member.held_as.empty() || member.handed_over)
        (void)set_flags(member, member.flags & ~kBtrfsSubvolumeReadOnly);
      if (!member.held_as.empty()) {
        const auto given = holding_.give_back(member.held_as, directory_of(member), member.name);
        if (given && *given != member.name) {
          QV_WARN(log_targets::kOperations, "Gave a Btrfs subvolume back under a new name",
                  {"subvolume", member.shown_as.string()}, {"name", *given});
        }
        if (given) {
          member.held_as.clear();
        } else {
          whole = false;
          QV_ERROR(log_targets::kOperations, "Could not give a Btrfs subvolume back",
                   {"subvolume", member.shown_as.string()}, {"error", given.error().text()});
        }
      }
      if (member.handed_over) {
        if (auto back =
                host_.fchown(member.root.fd.get(), member.owner_found.uid, member.owner_found.gid);
            back) {
          member.handed_over = false;
        } else {
          whole = false;
          QV_ERROR(log_targets::kOperations, "Could not give a Btrfs subvolume back to its owner",
                   {"subvolume", member.shown_as.string()}, {"error", back.error().text()});
        }
      }
      if (auto set = set_flags(member, member.flags_found); !set) {
        whole = false;
        QV_ERROR(log_targets::kOperations, "Could not restore a Btrfs subvolume's flags",
                 {"subvolume", member.shown_as.string()}, {"error", set.error().text()});
      }
    }
    return whole;
  }

 private:
  [[nodiscard]] int directory_of(const Member& member) const {
    return member.directory ? member.directory->fd.get() : parent_.fd.get();
  }

  // `error` of `member`, a nested one named as such.
  [[nodiscard]] qv_base::ErrorChain about(const Member& member, qv_base::ErrorChain error) const {
    if (&member == &members_.front())
      return error;
    return std::move(error).context("nested subvolume " + member.shown_as.string());
  }

  // The member's id, flags and owner before anything is done to it.
  qv_platform::HostResult<void> find_as_it_is(Member& member) {
    const auto id = host_.btrfs_subvolume_id(member.root.fd.get());
    if (!id)
      return std::unexpected(id.error());
    const auto flags = host_.btrfs_subvolume_flags(member.root.fd.get());
    if (!flags)
      return std::unexpected(flags.error());
    const auto status = host_.fstat(member.root.fd.get());
    if (!status)
      return std::unexpected(status.error());
    member.id = *id;
    member.flags_found = member.flags = *flags;
    member.owner_found = {.uid = status->st_uid, .gid = status->st_gid};
    return {};
  }

  // Writes where every member lies and how it was, for the next start to
  // undo should the daemon die before this deletion ends.
  std::expected<void, qv_base::ErrorChain> record() const {
    if (journal_ == nullptr)
      return {};
    JournalEntry entry{.parent = parent_path_,
                       .parent_device = parent_.status.st_dev,
                       .parent_inode = parent_.status.st_ino,
                       .holding = holding_.name(),
                       .holding_made = HoldingIdentity{.device = holding_.status().st_dev,
                                                       .inode = holding_.status().st_ino},
                       .subvolumes = {}};
    for (const Member& member : members_) {
      entry.subvolumes.push_back({.above = member.above,
                                  .directory = member.directory_below_above,
                                  .name = member.name,
                                  .id = member.id,
                                  .flags = member.flags_found,
                                  .uid = member.owner_found.uid,
                                  .gid = member.owner_found.gid});
    }
    return journal_->rewrite(entry);
  }

  // Gives the member's root to root, so that its owner cannot clear the
  // read-only flag, then sets it. A read-only root cannot change owner:
  // first the one, then the other.
  qv_platform::HostResult<void> hand_over_and_freeze(Member& member) {
    if (auto writable = set_flags(member, member.flags & ~kBtrfsSubvolumeReadOnly); !writable)
      return writable;
    if (auto handed = host_.fchown(member.root.fd.get(), 0, 0); !handed)
      return handed;
    member.handed_over = true;
    return set_flags(member, member.flags | kBtrfsSubvolumeReadOnly);
  }

  [[nodiscard]] std::vector<FormerOwner> former_owners() const {
    std::vector<FormerOwner> roots;
    for (const Member& member : members_) {
      roots.push_back({.device = member.root.status.st_dev,
                       .inode = member.root.status.st_ino,
                       .uid = member.owner_found.uid,
                       .gid = member.owner_found.gid});
    }
    return roots;
  }

  qv_platform::HostResult<void> set_flags(Member& member, std::uint64_t flags) {
    if (flags == member.flags)
      return {};
    if (auto set = host_.set_btrfs_subvolume_flags(member.root.fd.get(), flags); !set)
      return set;
    member.flags = flags;
    return {};
  }

  // Moves member `index` into the holding directory, by the held directory
  // it lies in; gives back whatever else a swap brought there instead.
  std::expected<void, DeletionStop> move_into_holding(std::size_t index) {
    Member& member = members_[index];
    const std::string as = std::to_string(index);
    const auto arrived = holding_.take(directory_of(member), member.name, as, member.root.status);
    if (!arrived)
      return std::unexpected(failed(about(member, qv_base::ErrorChain(arrived.error().text()))));
    if (*arrived) {
      member.held_as = as;
      return {};
    }
    const auto given = holding_.give_back(as, directory_of(member), member.name);
    QV_WARN(log_targets::kOperations, "Another entry took a Btrfs subvolume's name while deleted",
            {"subvolume", member.shown_as.string()},
            {"given_back_as", given ? *given : given.error().text()});
    const qv_base::ErrorChain swapped("Btrfs subvolume " + member.shown_as.string() +
                                      " was swapped for another entry while it was being deleted");
    return std::unexpected(index == 0 ? refused(swapped) : failed(about(member, swapped)));
  }

  // Every subvolume nested below the top, each found in the frozen one
  // above it, judged, held and frozen before its own are looked for.
  std::expected<void, DeletionStop> hold_nested(const SubvolumeJudge& judge) {
    for (std::size_t above = 0; above < members_.size(); ++above) {
      const int above_fd = members_[above].root.fd.get();
      const auto children = host_.btrfs_child_subvolumes(above_fd);
      if (!children)
        return std::unexpected(
            failed(about(members_[above], qv_base::ErrorChain(children.error().text()))));
      for (const qv_platform::BtrfsChildSubvolume& child : *children) {
        auto held = hold_child(above, child);
        if (!held)
          return std::unexpected(held.error());
        if (judge.nested) {
          if (auto judged = judge.nested(held->root.status, held->shown_as); !judged)
            return std::unexpected(refused(judged.error()));
        }
        if (auto found = find_as_it_is(*held); !found)
          return std::unexpected(failed(about(*held, qv_base::ErrorChain(found.error().text()))));
        members_.push_back(*std::move(held));
        Member& added = members_.back();
        if (auto recorded = record(); !recorded)
          return std::unexpected(failed(about(added, std::move(recorded).error())));
        if (auto frozen = hand_over_and_freeze(added); !frozen)
          return std::unexpected(failed(about(added, qv_base::ErrorChain(frozen.error().text()))));
      }
    }
    return {};
  }

  // The child `child` of member `above`, opened below it; the one above is
  // frozen, so the names that lead there stay.
  std::expected<Member, DeletionStop> hold_child(std::size_t above,
                                                 const qv_platform::BtrfsChildSubvolume& child) {
    const Member& parent = members_[above];
    const auto link = host_.btrfs_subvolume_link(parent.root.fd.get(), child);
    if (!link)
      return std::unexpected(failed(about(parent, qv_base::ErrorChain(link.error().text()))));
    Member member{.directory_below_above = link->directory,
                  .name = link->name,
                  .above = above,
                  .shown_as = parent.shown_as / link->directory / link->name};
    const auto opened = [&]() -> qv_platform::HostResult<void> {
      auto directory =
          hold_directory_below(host_, parent.root.fd.get(), link->directory, O_RDONLY | O_CLOEXEC);
      if (!directory)
        return std::unexpected(directory.error());
      auto root =
          hold_directory_below(host_, directory->fd.get(), link->name, O_RDONLY | O_CLOEXEC);
      if (!root)
        return std::unexpected(root.error());
      member.directory = *std::move(directory);
      member.root = *std::move(root);
      return {};
    }();
    if (!opened)
      return std::unexpected(failed(about(member, qv_base::ErrorChain(opened.error().text()))));
    const auto id = host_.btrfs_subvolume_id(member.root.fd.get());
    if (!id)
      return std::unexpected(failed(about(member, qv_base::ErrorChain(id.error().text()))));
    if (!is_subvolume_root(member.root.status) || *id != child.id)
      return std::unexpected(failed(
          about(member, qv_base::ErrorChain("not the subvolume " + std::to_string(child.id)))));
    return member;
  }

  std::expected<void, DeletionStop> delete_deepest_first() {
    // Members are listed each level after the one above it.
    for (std::size_t index = members_.size(); index-- > 1;) {
      Member& member = members_[index];
      // The kernel neither removes a name in a read-only subvolume nor
      // moves a read-only one. Writable again, what is in them can change,
      // but only by names moved inside them, all judged already, or by a
      // subvolume moved in, which keeps the one it is in from deletion.
      for (Member* writable : {&members_[member.above], &member}) {
        if (auto set = set_flags(*writable, writable->flags & ~kBtrfsSubvolumeReadOnly); !set)
          return std::unexpected(failed(about(*writable, qv_base::ErrorChain(set.error().text()))));
      }
      if (auto moved = move_into_holding(index); !moved)
        return std::unexpected(moved.error());
      if (auto gone = host_.btrfs_destroy_subvolume(holding_.fd(), member.held_as); !gone)
        return std::unexpected(failed(about(member, qv_base::ErrorChain(gone.error().text()))));
      member.deleted = true;
    }
    Member& top = members_.front();
    if (auto gone = host_.btrfs_destroy_subvolume(holding_.fd(), top.held_as); !gone)
      return std::unexpected(failed(qv_base::ErrorChain(gone.error().text())));
    top.deleted = true;
    return {};
  }

  qv_platform::HostCalls& host_;
  const HeldDirectory& parent_;
  fs::path parent_path_;
  HoldingDirectory holding_;
  JournalRecord* journal_;
  std::vector<Member> members_;
};

}  // namespace

std::expected<void, DeletionStop> delete_subvolume_tree(qv_platform::HostCalls& host,
                                                        SubvolumeEntry entry,
                                                        const SubvolumeJudge& judge,
                                                        const DeletionJournal* journal) {
  // The holding directory's name is written down before it is made: a
  // death right after leaves it for the next start to find and remove.
  std::optional<JournalRecord> record;
  const auto write_name_down =
      [&](const std::string& name) -> std::expected<void, qv_base::ErrorChain> {
    if (journal == nullptr)
      return {};
    if (record) {
      (void)record->forget();
      record.reset();
    }
    auto written = journal->record({.parent = entry.parent_path,
                                    .parent_device = entry.parent.status.st_dev,
                                    .parent_inode = entry.parent.status.st_ino,
                                    .holding = name,
                                    .holding_made = std::nullopt,
                                    .subvolumes = {}});
    if (!written)
      return std::unexpected(std::move(written).error());
    record.emplace(*std::move(written));
    return {};
  };
  auto holding = HoldingDirectory::make(host, entry.parent.fd.get(), write_name_down,
                                        HoldingPurpose::deletion);
  if (!holding) {
    if (record)
      (void)record->forget();
    return std::unexpected(failed(holding.error()));
  }
  const fs::path shown_as = entry.shown_as;
  std::expected<void, DeletionStop> result;
  bool settled = false;
  {
    TreeDeletion deletion(host, std::move(entry), *std::move(holding), record ? &*record : nullptr);
    result = deletion.run(judge);
    settled = deletion.restore();
  }
  // Forgotten once the holding directory is gone too, and only when nothing
  // is left to undo: else the next start tries again.
  if (settled && record) {
    if (auto forgotten = record->forget(); !forgotten) {
      QV_ERROR(log_targets::kOperations, "Could not remove a Btrfs deletion's journal entry",
               {"subvolume", shown_as.string()}, {"error", forgotten.error().text()});
    }
  }
  return result;
}

}  // namespace qv_fs_snapshots_daemon::operations
