#include "qv_fs_snapshots_daemon/tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;
using qv_platform::HostCall;
using qv_platform::HostError;
using qv_platform::HostResult;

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

// One removal: its rules, the top's device once known, and the first entry
// the rules kept.
class Walk {
 public:
  Walk(qv_platform::HostCalls& host, const TreeRemovalRules& rules) : host_(host), rules_(rules) {}

  HostResult<Outcome> remove(int parent, const std::string& name, const fs::path& shown) {
    const auto info = host_.fstatat(parent, name, AT_SYMLINK_NOFOLLOW);
    if (!info) {
      if (info.error().code == ENOENT)
        return Outcome::removed;
      return naming(info.error(), shown);
    }
    const bool top = !top_device_;
    if (!S_ISDIR(info->st_mode))
      return remove_other(parent, name, shown, top, info->st_uid);

    auto dir = host_.openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!dir) {
      const int code = dir.error().code;
      if (code == ENOENT)
        return Outcome::removed;
      // Swapped for something else since it was looked at: remove that entry
      // itself, whatever it points to; at the top, whose it is now is not
      // known, so a user's removal keeps it.
      if (code == ENOTDIR || code == ELOOP) {
        if (top && rules_.owner)
          return keep(EPERM, shown);
        return remove_other(parent, name, shown, top, info->st_uid);
      }
      return naming(dir.error(), shown);
    }
    // Judged by what was opened, not by the earlier look: the entry may
    // have been swapped in between.
    const auto opened = host_.fstat(dir->get());
    if (!opened)
      return naming(opened.error(), shown);
    if (top)
      top_device_ = opened->st_dev;
    if (rules_.same_device && opened->st_dev != *top_device_)
      return keep(EXDEV, shown);
    if (rules_.owner && opened->st_uid != *rules_.owner)
      return keep(EPERM, shown);

    const auto entries = host_.getdents(dir->get());
    if (!entries)
      return naming(entries.error(), shown);
    Outcome outcome = Outcome::removed;
    for (const qv_platform::HostDirEntry& entry : *entries) {
      auto removed = remove(dir->get(), entry.name, shown / entry.name);
      if (!removed)
        return removed;
      if (*removed == Outcome::kept)
        outcome = Outcome::kept;
    }
    if (outcome == Outcome::kept)
      return outcome;
    if (auto removed = unlink_entry(host_, parent, name, AT_REMOVEDIR, shown); !removed)
      return std::unexpected(removed.error());
    return Outcome::removed;
  }

  [[nodiscard]] const std::optional<HostError>& first_kept() const noexcept { return first_kept_; }

 private:
  // A name that is no directory. Inside the tree it goes, as its user could
  // remove any name from its own directories; the top lies in a directory
  // that need not be the user's, so there only the user's own entry goes.
  HostResult<Outcome> remove_other(int parent, const std::string& name, const fs::path& shown,
                                   bool top, uid_t owner) {
    if (top && rules_.owner && owner != *rules_.owner)
      return keep(EPERM, shown);
    if (auto removed = unlink_entry(host_, parent, name, 0, shown); !removed)
      return std::unexpected(removed.error());
    return Outcome::removed;
  }

  // Reported as the open the rules did not let the walk make.
  Outcome keep(int code, const fs::path& shown) {
    if (!first_kept_)
      first_kept_ = HostError{HostCall::Openat, shown.string(), code};
    return Outcome::kept;
  }

  qv_platform::HostCalls& host_;
  const TreeRemovalRules& rules_;
  std::optional<dev_t> top_device_;
  std::optional<HostError> first_kept_;
};

}  // namespace

HostResult<void> remove_tree_at(qv_platform::HostCalls& host, int parent, const std::string& name,
                                const fs::path& shown, const TreeRemovalRules& rules) {
  Walk walk(host, rules);
  const auto removed = walk.remove(parent, name, shown);
  if (!removed)
    return std::unexpected(removed.error());
  if (*removed == Outcome::kept)
    return std::unexpected(*walk.first_kept());
  return {};
}

}  // namespace qv_fs_snapshots_daemon
