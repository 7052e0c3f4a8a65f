#include "tree_hand_over.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<qv_base::ErrorChain> failed(const qv_platform::HostError& error,
                                            const fs::path& at) {
  return std::unexpected(
      qv_base::ErrorChain::caused_by("handing over " + at.string(), error.text()));
}

// A directory being walked: its descriptor, its name in errors, and the
// subdirectories still to enter. Only the directories on the way down are
// held open, so a wide tree costs no more descriptors than a narrow one.
struct Level {
  qv_base::UniqueFd fd;
  fs::path shown_as;
  std::vector<std::string> subdirectories = {};
  std::size_t next = 0;
};

class HandOver {
 public:
  HandOver(qv_platform::HostCalls& host, ::uid_t uid, ::gid_t gid, ::dev_t device)
      : host_(host), uid_(uid), gid_(gid), device_(device) {}

  [[nodiscard]] bool owned(const struct ::stat& status) const {
    return status.st_uid == uid_ && status.st_gid == gid_;
  }

  // Gives away the entries of `level` and notes its subdirectories.
  std::expected<void, qv_base::ErrorChain> visit(Level& level) const {
    auto entries = host_.getdents(level.fd.get());
    if (!entries)
      return failed(entries.error(), level.shown_as);
    for (const qv_platform::HostDirEntry& entry : *entries) {
      const fs::path shown_as = level.shown_as / entry.name;
      const auto status = host_.fstatat(level.fd.get(), entry.name, AT_SYMLINK_NOFOLLOW);
      if (!status)
        return failed(status.error(), shown_as);
      // Another file system mounted here since the tree was made is not
      // part of it.
      if (status->st_dev != device_)
        continue;
      if (!owned(*status)) {
        if (auto changed =
                host_.fchownat(level.fd.get(), entry.name, uid_, gid_, AT_SYMLINK_NOFOLLOW);
            !changed)
          return failed(changed.error(), shown_as);
      }
      if (S_ISDIR(status->st_mode))
        level.subdirectories.push_back(entry.name);
    }
    return {};
  }

  // The next subdirectory of `level`, opened; nothing when all were taken.
  std::expected<std::optional<Level>, qv_base::ErrorChain> enter_next(Level& level) const {
    while (level.next < level.subdirectories.size()) {
      const std::string& name = level.subdirectories[level.next++];
      const fs::path shown_as = level.shown_as / name;
      auto opened = host_.openat(level.fd.get(), name, kDirectoryFlags);
      if (!opened)
        return failed(opened.error(), shown_as);
      const auto status = host_.fstat(opened->get());
      if (!status)
        return failed(status.error(), shown_as);
      // Renamed away and replaced since it was looked at: what is there now
      // was not judged, so it is not entered.
      if (status->st_dev != device_ || !owned(*status))
        return std::unexpected(
            qv_base::ErrorChain(shown_as.string() + " changed while it was handed over"));
      return Level{.fd = *std::move(opened), .shown_as = shown_as};
    }
    return std::nullopt;
  }

 private:
  qv_platform::HostCalls& host_;
  ::uid_t uid_;
  ::gid_t gid_;
  ::dev_t device_;
};

}  // namespace

std::expected<void, qv_base::ErrorChain> hand_over_tree(qv_platform::HostCalls& host, int top,
                                                        const fs::path& shown_as, ::uid_t uid,
                                                        ::gid_t gid) {
  auto top_copy = host.dup(top);
  if (!top_copy)
    return failed(top_copy.error(), shown_as);
  const auto status = host.fstat(top);
  if (!status)
    return failed(status.error(), shown_as);
  const HandOver hand_over(host, uid, gid, status->st_dev);
  if (!hand_over.owned(*status)) {
    if (auto changed = host.fchown(top, uid, gid); !changed)
      return failed(changed.error(), shown_as);
  }

  std::vector<Level> path;
  path.push_back(Level{.fd = *std::move(top_copy), .shown_as = shown_as});
  if (auto visited = hand_over.visit(path.back()); !visited)
    return visited;
  while (!path.empty()) {
    auto entered = hand_over.enter_next(path.back());
    if (!entered)
      return std::unexpected(entered.error());
    if (!*entered) {
      path.pop_back();
      continue;
    }
    path.push_back(**std::move(entered));
    if (auto visited = hand_over.visit(path.back()); !visited)
      return visited;
  }
  return {};
}

}  // namespace qv_fs_snapshots_daemon::operations
