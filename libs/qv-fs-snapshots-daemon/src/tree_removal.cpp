#include "qv_fs_snapshots_daemon/tree_removal.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>  // RENAME_NOREPLACE
#include <deque>
#include <optional>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;
using qv_platform::HostCall;
using qv_platform::HostError;
using qv_platform::HostResult;

// How many directories the walk holds open at once. A directory found
// deeper than that is moved up to the top of the tree and emptied from
// there, so descriptors and memory stay bounded however deep the tree is.
constexpr std::size_t kMaxHeldDirectories = 64;

// What a directory moved up to the top is named, with a number after it.
constexpr std::string_view kMovedUpPrefix = ".qv-removal-";

// An entry already gone counts as removed.
HostResult<void> unlink_entry(qv_platform::HostCalls& host, int parent, const std::string& name,
                              int flags) {
  if (auto removed = host.unlinkat(parent, name, flags); !removed && removed.error().code != ENOENT)
    return removed;
  return {};
}

// Never a link followed, nor an automount triggered, nor a FUSE or network
// server asked for fresh attributes: whoever serves a file system mounted
// there, the answer comes from what the kernel already holds.
constexpr int kLookFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
constexpr unsigned kLookFields = STATX_TYPE | STATX_MODE | STATX_UID;

// A directory is opened only on the mount it was looked at on. A user whose
// FUSE mounts others may enter (user_allow_other) could mount one on it
// between the look and the open; the open then fails with EXDEV before the
// user's server hears of it, instead of handing it root's open.
constexpr std::uint64_t kOpenOnTheTreesMount =
    RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;

// Which mounted file system an entry is on: its device, and the mount's id
// where the kernel tells it (a bind mount keeps the device but not the id).
struct MountOf {
  dev_t device = 0;
  std::optional<std::uint64_t> id;
  friend bool operator==(const MountOf&, const MountOf&) = default;
};

MountOf mount_of(const struct ::statx& status) {
  return {.device = makedev(status.stx_dev_major, status.stx_dev_minor),
          .id = (status.stx_mask & STATX_MNT_ID) != 0 ? std::optional(status.stx_mnt_id)
                                                      : std::nullopt};
}

// Whether an entry went, or was left (or something below it was).
enum class Outcome : bool { removed, kept };

// Where an entry lies: the top lies in a directory that need not be the
// user's, anything else in one of the user's own directories.
enum class Place : bool { top, inside };

// What looking at one entry came to: done with, or a directory held open
// to empty and then remove.
struct Look {
  Outcome outcome = Outcome::removed;
  qv_base::UniqueFd directory;
};

// A directory being emptied: its descriptor, the name it has in the
// directory above, and the names in it still to look at.
struct Level {
  qv_base::UniqueFd fd;
  std::string name;
  fs::path shown;
  std::deque<std::string> pending;
  bool kept = false;
};

// One removal: its rules, the mount the tree lies on, the first entry left,
// and the directories it holds, the top first. Every call is relative to a
// held descriptor, so no path is ever resolved again and no link is
// followed; the walk keeps no state per level it does not hold. Nothing is
// tried twice: an entry that cannot be removed now would not be on the next
// try either, so it is left, and the walk goes on with its siblings.
class Walk {
 public:
  Walk(qv_platform::HostCalls& host, int parent, const TreeRemovalRules& rules)
      : host_(host), parent_(parent), rules_(rules) {}

  Outcome remove(const std::string& name, const fs::path& shown) {
    // The tree belongs to the mount its parent is on, the top included: a
    // file system mounted on the top itself is left as any inside.
    const auto parent = host_.statx(parent_, "", AT_EMPTY_PATH | kLookFlags, 0);
    if (!parent)
      return keep(parent.error(), shown).outcome;
    mount_ = mount_of(*parent);
    Look top = look(parent_, name, shown, Place::top);
    if (!top.directory.valid())
      return top.outcome;
    if (!enter(std::move(top.directory), name, shown))
      return Outcome::kept;
    return drain();
  }

  // Empties the held directory `dir`, judged as the top is, and keeps it.
  Outcome empty(int dir, const fs::path& shown) {
    // Opened anew for listing: the holder may hold it only as a place.
    auto opened = host_.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened)
      return keep(opened.error(), shown).outcome;
    const auto info = host_.statx(opened->get(), "", AT_EMPTY_PATH | kLookFlags, STATX_UID);
    if (!info)
      return keep(info.error(), shown).outcome;
    mount_ = mount_of(*info);
    if (rules_.owner && info->stx_uid != *rules_.owner)
      return keep(HostError{HostCall::Openat, {}, EPERM}, shown).outcome;
    keep_top_ = true;
    if (!enter(*std::move(opened), {}, shown))
      return Outcome::kept;
    return drain();
  }

  [[nodiscard]] const std::optional<HostError>& first_kept() const noexcept { return first_kept_; }

 private:
  // Works through the held directories until the top is done with.
  Outcome drain() {
    Outcome outcome = Outcome::removed;
    while (!levels_.empty()) {
      if (levels_.back().pending.empty()) {
        if (leave() == Outcome::kept)
          outcome = Outcome::kept;
        continue;
      }
      Level& level = levels_.back();
      const std::string entry = std::move(level.pending.front());
      level.pending.pop_front();
      const fs::path entry_shown = level.shown / entry;
      Look found = look(level.fd.get(), entry, entry_shown, Place::inside);
      if (found.outcome == Outcome::kept)
        level.kept = true;
      else if (!found.directory.valid())
        continue;
      else if (levels_.size() >= kMaxHeldDirectories)
        move_up(level, entry, entry_shown);
      else if (!enter(std::move(found.directory), entry, entry_shown))
        levels_.back().kept = true;  // nothing was pushed: still `level`
    }
    return outcome;
  }

  Look look(int parent, const std::string& name, const fs::path& shown, Place place) {
    const auto info = host_.statx(parent, name, kLookFlags, kLookFields);
    if (!info) {
      if (info.error().code == ENOENT)
        return Look{};
      // A FUSE file system its user did not open to others refuses root
      // even the status of its root; asked for nothing, it still tells
      // which mount it is.
      const auto bare = host_.statx(parent, name, kLookFlags, 0);
      if (bare && mount_of(*bare) != mount_)
        return keep(HostError{HostCall::Openat, {}, EXDEV}, shown);
      return keep(info.error(), shown);
    }
    // Whatever is mounted here, a file or a directory, stays whole and
    // unlooked into: it is not part of the tree.
    if (mount_of(*info) != mount_)
      return keep(HostError{HostCall::Openat, {}, EXDEV}, shown);
    if (!S_ISDIR(info->stx_mode))
      return remove_other(parent, name, shown, place, info->stx_uid);

    auto dir = host_.openat2(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                             kOpenOnTheTreesMount);
    if (!dir) {
      const int code = dir.error().code;
      if (code == ENOENT)
        return Look{};
      if (code == EXDEV)
        return keep(HostError{HostCall::Openat, {}, EXDEV}, shown);
      // Swapped for something else since it was looked at: remove that entry
      // itself, whatever it points to; at the top, whose it is now is not
      // known, so a user's removal keeps it.
      if (code == ENOTDIR || code == ELOOP) {
        if (place == Place::top && rules_.owner)
          return keep(HostError{HostCall::Openat, {}, EPERM}, shown);
        return remove_other(parent, name, shown, place, info->stx_uid);
      }
      return keep(dir.error(), shown);
    }
    // Judged by what was opened, not by the earlier look: the entry may
    // have been swapped in between. It is on the tree's mount whatever
    // happened: the open could not have left it.
    const auto opened = host_.statx(dir->get(), "", AT_EMPTY_PATH | kLookFlags, STATX_UID);
    if (!opened)
      return keep(opened.error(), shown);
    if (rules_.owner && opened->stx_uid != *rules_.owner)
      return keep(HostError{HostCall::Openat, {}, EPERM}, shown);
    return Look{.outcome = Outcome::removed, .directory = *std::move(dir)};
  }

  // A name that is no directory. Inside the tree it goes, as its user could
  // remove any name from its own directories; the top lies in a directory
  // that need not be the user's, so there only the user's own entry goes.
  Look remove_other(int parent, const std::string& name, const fs::path& shown, Place place,
                    uid_t owner) {
    if (place == Place::top && rules_.owner && owner != *rules_.owner)
      return keep(HostError{HostCall::Openat, {}, EPERM}, shown);
    if (auto removed = unlink_entry(host_, parent, name, 0); !removed)
      return keep(removed.error(), shown);
    return Look{};
  }

  // Holds `dir` to empty it; false, and the directory left, when it cannot
  // be listed.
  [[nodiscard]] bool enter(qv_base::UniqueFd dir, const std::string& name, const fs::path& shown) {
    const auto entries = host_.getdents(dir.get());
    if (!entries) {
      (void)keep(entries.error(), shown);
      return false;
    }
    Level level{.fd = std::move(dir), .name = name, .shown = shown, .pending = {}};
    for (const qv_platform::HostDirEntry& entry : *entries)
      level.pending.push_back(entry.name);
    levels_.push_back(std::move(level));
    return true;
  }

  // Done with the deepest held directory: removed when everything in it
  // went, kept (and so its parent too) otherwise.
  Outcome leave() {
    const Level done = std::move(levels_.back());
    levels_.pop_back();
    const auto kept = [&] {
      if (!levels_.empty())
        levels_.back().kept = true;
      return Outcome::kept;
    };
    if (done.kept)
      return kept();
    if (levels_.empty() && keep_top_)
      return Outcome::removed;
    const int parent = levels_.empty() ? parent_ : levels_.back().fd.get();
    if (auto removed = unlink_entry(host_, parent, done.name, AT_REMOVEDIR); !removed) {
      (void)keep(removed.error(), done.shown);
      return kept();
    }
    return Outcome::removed;
  }

  // A directory too deep to hold as well: renamed into the top under a
  // name of its own, to be emptied from there. It stays inside the tree and
  // on its mount, and whatever the name holds by then is judged afresh
  // when the top reaches it.
  void move_up(Level& level, const std::string& name, const fs::path& shown) {
    Level& top = levels_.front();
    for (;;) {
      const std::string moved = std::string(kMovedUpPrefix) + std::to_string(++moved_);
      const auto renamed =
          host_.renameat2(level.fd.get(), name, top.fd.get(), moved, RENAME_NOREPLACE);
      if (renamed) {
        top.pending.push_back(moved);
        return;
      }
      if (renamed.error().code == EEXIST)
        continue;
      if (renamed.error().code != ENOENT) {
        (void)keep(renamed.error(), shown);
        level.kept = true;
      }
      return;
    }
  }

  Look keep(HostError error, const fs::path& shown) {
    if (!first_kept_) {
      error.path = shown.string();
      first_kept_ = std::move(error);
    }
    return Look{.outcome = Outcome::kept, .directory = {}};
  }

  qv_platform::HostCalls& host_;
  int parent_;
  const TreeRemovalRules& rules_;
  MountOf mount_;
  std::optional<HostError> first_kept_;
  std::vector<Level> levels_;
  std::size_t moved_ = 0;
  // The top is a held directory that is emptied, not removed.
  bool keep_top_ = false;
};

}  // namespace

HostResult<void> remove_tree_at(qv_platform::HostCalls& host, int parent, const std::string& name,
                                const fs::path& shown, const TreeRemovalRules& rules) {
  Walk walk(host, parent, rules);
  if (walk.remove(name, shown) == Outcome::kept)
    return std::unexpected(*walk.first_kept());
  return {};
}

HostResult<void> empty_directory(qv_platform::HostCalls& host, int dir, const fs::path& shown,
                                 const TreeRemovalRules& rules) {
  Walk walk(host, -1, rules);
  if (walk.empty(dir, shown) == Outcome::kept)
    return std::unexpected(*walk.first_kept());
  return {};
}

}  // namespace qv_fs_snapshots_daemon
