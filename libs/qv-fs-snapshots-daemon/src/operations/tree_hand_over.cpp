#include "tree_hand_over.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the tree of a Btrfs subvolume holds for each inode: its
// INODE_ITEM, a struct btrfs_inode_item with the owner's uid and gid at
// these offsets (little-endian), under keys from the first inode up.
constexpr std::uint8_t kInodeItemKey = 1;
constexpr std::size_t kInodeItemUid = 44;
constexpr std::size_t kInodeItemGid = 48;
constexpr std::uint64_t kLastOffset = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kFirstInode = 256;               // BTRFS_FIRST_FREE_OBJECTID
constexpr std::uint64_t kLastInode = kLastOffset - 255;  // BTRFS_LAST_FREE_OBJECTID

std::uint32_t little_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t index = 4; index-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
  return value;
}

// The key right after `key`.
qv_platform::BtrfsKey after(qv_platform::BtrfsKey key) {
  if (++key.offset == 0 && ++key.type == 0)
    ++key.objectid;
  return key;
}

// Whether every inode of the Btrfs subvolume `fd` lies in is owned by
// uid:gid; false also when its tree cannot be read (not Btrfs, not root).
bool subvolume_wholly_owned(qv_platform::HostCalls& host, int fd, ::uid_t uid, ::gid_t gid) {
  qv_platform::BtrfsKey from{.objectid = kFirstInode, .type = kInodeItemKey};
  const qv_platform::BtrfsKey to{
      .objectid = kLastInode, .type = kInodeItemKey, .offset = kLastOffset};
  for (;;) {
    const auto items = host.btrfs_tree_search(fd, from, to);
    if (!items)
      return false;
    if (items->empty())
      return true;
    for (const qv_platform::BtrfsItem& item : *items) {
      if (item.key.type != kInodeItemKey)
        continue;
      if (item.data.size() < kInodeItemGid + 4 ||
          little_endian_u32(item.data, kInodeItemUid) != uid ||
          little_endian_u32(item.data, kInodeItemGid) != gid)
        return false;
    }
    if (items->back().key >= to)
      return true;
    from = after(items->back().key);
  }
}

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
      const auto status = host_.fstatat(level.fd.get(), entry.name, AT_SYMLINK_NOFOLLOW);
      if (!status)
        return failed(status.error(), level.shown_as / entry.name);
      // Another file system mounted here since the tree was made is not
      // part of it.
      if (status->st_dev != device_)
        continue;
      if (!owned(*status)) {
        if (auto changed =
                host_.fchownat(level.fd.get(), entry.name, uid_, gid_, AT_SYMLINK_NOFOLLOW);
            !changed)
          return failed(changed.error(), level.shown_as / entry.name);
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
  if (subvolume_wholly_owned(host, top, uid, gid))
    return {};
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
