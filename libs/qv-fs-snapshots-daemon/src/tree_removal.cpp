#include "qv_fs_snapshots_daemon/tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE
#include <deque>
#include <vector>

#include "qv_base/try.hpp"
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

// The call's error with the path a reader knows the entry by.
std::unexpected<HostError> naming(HostError error, const fs::path& shown) {
  error.path = shown.string();
  return std::unexpected(std::move(error));
}

HostResult<void> unlink_entry(qv_platform::HostCalls& host, int parent, const std::string& name,
                              int flags, const fs::path& shown) {
  if (auto removed = host.unlinkat(parent, name, flags); !removed && removed.error().code != ENOENT)
    return naming(removed.error(), shown);
  return {};
}

// Whether an entry went, or the rules kept it (or something below it).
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

// One removal: its rules, the top's device once known, the first entry the
// rules kept, and the directories it holds, the top first. Every call is
// relative to a held descriptor, so no path is ever resolved again and no
// link is followed; the walk keeps no state per level it does not hold.
class Walk {
 public:
  Walk(qv_platform::HostCalls& host, int parent, const TreeRemovalRules& rules)
      : host_(host), parent_(parent), rules_(rules) {}

  HostResult<Outcome> remove(const std::string& name, const fs::path& shown) {
    Look top = QV_TRY(look(parent_, name, shown, Place::top));
    if (!top.directory.valid())
      return top.outcome;
    QV_TRY(enter(std::move(top.directory), name, shown));
    return drain();
  }

  // Empties the held directory `dir`, judged as the top is, and keeps it.
  HostResult<Outcome> empty(int dir, const fs::path& shown) {
    // Opened anew for listing: the holder may hold it only as a place.
    auto opened = host_.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened)
      return naming(opened.error(), shown);
    const auto info = host_.fstat(opened->get());
    if (!info)
      return naming(info.error(), shown);
    top_device_ = info->st_dev;
    if (rules_.owner && info->st_uid != *rules_.owner) {
      (void)keep(HostError{HostCall::Openat, {}, EPERM}, shown);
      return Outcome::kept;
    }
    keep_top_ = true;
    QV_TRY(enter(*std::move(opened), {}, shown));
    return drain();
  }

  [[nodiscard]] const std::optional<HostError>& first_kept() const noexcept { return first_kept_; }

 private:
  // Works through the held directories until the top is done with.
  HostResult<Outcome> drain() {
    Outcome outcome = Outcome::removed;
    while (!levels_.empty()) {
      if (levels_.back().pending.empty()) {
        if (QV_TRY(leave()) == Outcome::kept)
          outcome = Outcome::kept;
        continue;
      }
      Level& level = levels_.back();
      const std::string entry = std::move(level.pending.front());
      level.pending.pop_front();
      const fs::path entry_shown = level.shown / entry;
      Look found = QV_TRY(look(level.fd.get(), entry, entry_shown, Place::inside));
      if (found.outcome == Outcome::kept)
        level.kept = true;
      else if (!found.directory.valid())
        continue;
      else if (levels_.size() < kMaxHeldDirectories)
        QV_TRY(enter(std::move(found.directory), entry, entry_shown));
      else
        move_up(level, entry, entry_shown);
    }
    return outcome;
  }

  HostResult<Look> look(int parent, const std::string& name, const fs::path& shown, Place place) {
    const auto info = host_.fstatat(parent, name, AT_SYMLINK_NOFOLLOW);
    if (!info) {
      if (info.error().code == ENOENT)
        return Look{};
      return naming(info.error(), shown);
    }
    if (!S_ISDIR(info->st_mode))
      return remove_other(parent, name, shown, place, info->st_uid);

    auto dir = host_.openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!dir) {
      const int code = dir.error().code;
      if (code == ENOENT)
        return Look{};
      // Swapped for something else since it was looked at: remove that entry
      // itself, whatever it points to; at the top, whose it is now is not
      // known, so a user's removal keeps it.
      if (code == ENOTDIR || code == ELOOP) {
        if (place == Place::top && rules_.owner)
          return keep(HostError{HostCall::Openat, {}, EPERM}, shown);
        return remove_other(parent, name, shown, place, info->st_uid);
      }
      return naming(dir.error(), shown);
    }
    // Judged by what was opened, not by the earlier look: the entry may
    // have been swapped in between.
    const auto opened = host_.fstat(dir->get());
    if (!opened)
      return naming(opened.error(), shown);
    if (place == Place::top)
      top_device_ = opened->st_dev;
    if (rules_.same_device && opened->st_dev != *top_device_)
      return keep(HostError{HostCall::Openat, {}, EXDEV}, shown);
    if (rules_.owner && opened->st_uid != *rules_.owner)
      return keep(HostError{HostCall::Openat, {}, EPERM}, shown);
    return Look{.outcome = Outcome::removed, .directory = *std::move(dir)};
  }

  // A name that is no directory. Inside the tree it goes, as its user could
  // remove any name from its own directories; the top lies in a directory
  // that need not be the user's, so there only the user's own entry goes.
  HostResult<Look> remove_other(int parent, const std::string& name, const fs::path& shown,
                                Place place, uid_t owner) {
    if (place == Place::top && rules_.owner && owner != *rules_.owner)
      return keep(HostError{HostCall::Openat, {}, EPERM}, shown);
    QV_TRY(unlink_entry(host_, parent, name, 0, shown));
    return Look{};
  }

  HostResult<void> enter(qv_base::UniqueFd dir, const std::string& name, const fs::path& shown) {
    const auto entries = host_.getdents(dir.get());
    if (!entries)
      return naming(entries.error(), shown);
    Level level{.fd = std::move(dir), .name = name, .shown = shown, .pending = {}};
    for (const qv_platform::HostDirEntry& entry : *entries)
      level.pending.push_back(entry.name);
    levels_.push_back(std::move(level));
    return {};
  }

  // Done with the deepest held directory: removed when everything in it
  // went, kept (and so its parent too) otherwise.
  HostResult<Outcome> leave() {
    const Level done = std::move(levels_.back());
    levels_.pop_back();
    if (done.kept) {
      if (!levels_.empty())
        levels_.back().kept = true;
      return Outcome::kept;
    }
    if (levels_.empty() && keep_top_)
      return Outcome::removed;
    const int parent = levels_.empty() ? parent_ : levels_.back().fd.get();
    QV_TRY(unlink_entry(host_, parent, done.name, AT_REMOVEDIR, done.shown));
    return Outcome::removed;
  }

  // A directory too deep to hold as well: renamed into the top under a
  // name of its own, to be emptied from there. It stays inside the tree and
  // on its device, and whatever the name holds by then is judged afresh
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
  std::optional<dev_t> top_device_;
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
  const Outcome removed = QV_TRY(walk.remove(name, shown));
  if (removed == Outcome::kept)
    return std::unexpected(*walk.first_kept());
  return {};
}

HostResult<void> empty_directory(qv_platform::HostCalls& host, int dir, const fs::path& shown,
                                 const TreeRemovalRules& rules) {
  Walk walk(host, -1, rules);
  const Outcome emptied = QV_TRY(walk.empty(dir, shown));
  if (emptied == Outcome::kept)
    return std::unexpected(*walk.first_kept());
  return {};
}

bool kept_by_rules(const HostError& error) noexcept {
  return error.call == HostCall::Openat && (error.code == EPERM || error.code == EXDEV);
}

}  // namespace qv_fs_snapshots_daemon
