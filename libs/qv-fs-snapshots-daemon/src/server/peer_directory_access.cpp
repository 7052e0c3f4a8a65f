#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "qv_platform/host_paths.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one lookup before ELOOP.
constexpr int kMaxLinks = 40;

class Peer {
 public:
  Peer(RequestedIdentity identity, std::vector<gid_t> groups)
      : identity_(identity), groups_(std::move(groups)) {}

  // Whether the peer holds every permission of `wanted` (bits of the
  // "other" class: S_IROTH, S_IXOTH) on a file with `status`.
  [[nodiscard]] bool may(const struct ::stat& status, ::mode_t wanted) const {
    ::mode_t granted = status.st_mode & S_IRWXO;
    if (status.st_uid == identity_.uid)
      granted = (status.st_mode & S_IRWXU) >> 6;
    else if (status.st_gid == identity_.gid ||
             std::ranges::find(groups_, status.st_gid) != groups_.end())
      granted = (status.st_mode & S_IRWXG) >> 3;
    return (granted & wanted) == wanted;
  }

 private:
  RequestedIdentity identity_;
  std::vector<gid_t> groups_;
};

// The names of `path` in order, without the root.
std::deque<std::string> names_of(const fs::path& path) {
  std::deque<std::string> names;
  for (const fs::path& name : path.relative_path())
    names.push_back(name.string());
  return names;
}

}  // namespace

PeerDirectoryAccess peer_directory_access(const fs::path& path, RequestedIdentity identity,
                                          qv_platform::HostCalls& host,
                                          const GroupLookup& groups_of) {
  if (!path.is_absolute())
    return PeerDirectoryAccess::closed;
  const Peer peer(identity, groups_of ? groups_of(identity.uid)
                                      : qv_platform::user_database_groups(identity.uid));
  std::deque<std::string> names = names_of(path);
  fs::path reached = "/";
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name.empty() || name == ".")
      continue;
    // Looking up any name, ".." included, takes search permission on the
    // directory reached so far.
    const auto here = host.stat(reached);
    if (!here || !peer.may(*here, S_IXOTH))
      return PeerDirectoryAccess::closed;
    if (name == "..") {
      reached = reached.parent_path();
      continue;
    }
    const fs::path next = reached / name;
    const auto status = host.lstat(next);
    if (!status) {
      const int code = status.error().code;
      return code == ENOENT || code == ENOTDIR ? PeerDirectoryAccess::missing
                                               : PeerDirectoryAccess::closed;
    }
    if (S_ISLNK(status->st_mode)) {
      const auto target = host.readlinkat(qv_platform::kCurrentDirectory, next);
      if (!target)
        return PeerDirectoryAccess::closed;
      if (++links > kMaxLinks)
        return PeerDirectoryAccess::missing;
      const std::deque<std::string> followed = names_of(*target);
      names.insert(names.begin(), followed.begin(), followed.end());
      if (fs::path(*target).is_absolute())
        reached = "/";
      continue;
    }
    if (!S_ISDIR(status->st_mode))
      return PeerDirectoryAccess::missing;
    reached = next;
  }
  const auto final_status = host.stat(reached);
  if (!final_status)
    return PeerDirectoryAccess::closed;
  return peer.may(*final_status, S_IROTH | S_IXOTH) ? PeerDirectoryAccess::readable
                                                    : PeerDirectoryAccess::closed;
}

}  // namespace qv_fs_snapshots_daemon::server
