#include "peer_removable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/try.hpp"
#include "qv_base/unique_fd.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;
using qv_platform::HostDirEntry;
using qv_platform::HostError;
using qv_platform::HostResult;

// A directory being looked through: what was opened, and its names.
struct CheckedLevel {
  qv_base::UniqueFd fd;
  struct ::stat status {};
  fs::path shown;
  std::vector<HostDirEntry> entries;
  std::size_t next = 0;
};

std::unexpected<HostError> naming(HostError error, const fs::path& shown) {
  error.path = shown.string();
  return std::unexpected(std::move(error));
}

class RemovalCheck {
 public:
  RemovalCheck(qv_platform::HostCalls& host, const server::PeerRights& peer,
               std::span<const FormerOwner> former_owners)
      : host_(host), peer_(peer), former_owners_(former_owners) {}

  HostResult<std::optional<Unremovable>> run(int top, const fs::path& shown) {
    auto opened = host_.openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened)
      return naming(opened.error(), shown);
    QV_TRY(enter(*std::move(opened), shown));
    while (!levels_.empty()) {
      CheckedLevel& level = levels_.back();
      if (level.next == level.entries.size()) {
        levels_.pop_back();
        continue;
      }
      const std::string name = level.entries[level.next++].name;
      const unsigned char type = level.entries[level.next - 1].type;
      const fs::path entry_shown = level.shown / name;
      const bool open = open_to_peer(level.status);
      const bool guarded = guarded_from_peer(level.status);
      // Most names need no look of their own: a name that is no directory
      // goes with its directory's rights alone.
      if (open && !guarded && type != DT_DIR && type != DT_UNKNOWN)
        continue;
      auto info = host_.fstatat(level.fd.get(), name, AT_SYMLINK_NOFOLLOW);
      if (!info) {
        if (info.error().code == ENOENT)
          continue;
        return naming(info.error(), entry_shown);
      }
      as_owned_before(*info);
      if (!open || (guarded && info->st_uid != peer_.uid()))
        return Unremovable{
            .why = Unremovable::Why::rights, .shown = entry_shown, .owner = info->st_uid};
      if (!S_ISDIR(info->st_mode))
        continue;
      if (levels_.size() >= kMaxCheckedDepth)
        return Unremovable{
            .why = Unremovable::Why::depth, .shown = entry_shown, .owner = info->st_uid};
      auto dir =
          host_.openat(level.fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (!dir) {
        // Gone, or swapped for something that is no directory: such a name
        // goes with its directory's rights, judged above.
        const int code = dir.error().code;
        if (code == ENOENT || code == ENOTDIR || code == ELOOP)
          continue;
        return naming(dir.error(), entry_shown);
      }
      QV_TRY(enter(*std::move(dir), entry_shown));
    }
    return std::nullopt;
  }

 private:
  // Judged on what was opened, which may differ from the name's earlier look.
  HostResult<void> enter(qv_base::UniqueFd dir, const fs::path& shown) {
    auto status = host_.fstat(dir.get());
    if (!status)
      return naming(status.error(), shown);
    as_owned_before(*status);
    auto entries = host_.getdents(dir.get());
    if (!entries)
      return naming(entries.error(), shown);
    levels_.push_back(CheckedLevel{
        .fd = std::move(dir), .status = *status, .shown = shown, .entries = *std::move(entries)});
    return {};
  }

  void as_owned_before(struct ::stat& status) const {
    for (const FormerOwner& former : former_owners_) {
      if (status.st_dev == former.device && status.st_ino == former.inode) {
        status.st_uid = former.uid;
        status.st_gid = former.gid;
      }
    }
  }

  // Whether the peer may find and remove names in the directory; its own
  // directory it may open to itself.
  [[nodiscard]] bool open_to_peer(const struct ::stat& directory) const {
    return directory.st_uid == peer_.uid() ||
           (peer_.may_list(directory) && peer_.may_add_entries(directory));
  }

  // Whether only a name's owner may remove it from the directory.
  [[nodiscard]] bool guarded_from_peer(const struct ::stat& directory) const {
    return (directory.st_mode & S_ISVTX) != 0 && directory.st_uid != peer_.uid();
  }

  qv_platform::HostCalls& host_;
  const server::PeerRights& peer_;
  std::span<const FormerOwner> former_owners_;
  std::vector<CheckedLevel> levels_;
};

}  // namespace

HostResult<std::optional<Unremovable>> first_unremovable(
    qv_platform::HostCalls& host, int top, const fs::path& shown, const server::PeerRights& peer,
    std::span<const FormerOwner> former_owners) {
  return RemovalCheck(host, peer, former_owners).run(top, shown);
}

}  // namespace qv_fs_snapshots_daemon::operations
