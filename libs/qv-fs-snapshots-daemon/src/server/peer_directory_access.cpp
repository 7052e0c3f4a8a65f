/*
 * Works out what a peer could reach at a path while the daemon makes the calls. peer_lookup walks
 * from the root one name at a time, checks the peer's search permission on each directory and
 * follows symlinks itself. It works on held descriptors, so the directory that was checked is the
 * one the next name is opened in. peer_directory_access reduces the result to readable, closed or
 * missing.
 */
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"

#include <fcntl.h>

#include <cerrno>
#include <deque>
#include <string>

#include "qv_base/unique_fd.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one lookup before ELOOP.
constexpr int kMaxLinks = 40;

// Stands for a refused permission and also for a failed call that leaves the peer's view unknown,
// so errors count against access.
constexpr PeerLookup kClosed{.closed = true, .directory = std::nullopt, .found = std::nullopt};

// The names of `path` in order, without the root.
std::deque<std::string> names_of(const fs::path& path) {
  std::deque<std::string> names;
  for (const fs::path& name : path.relative_path())
    names.push_back(name.string());
  return names;
}

std::optional<qv_base::UniqueFd> open_root(qv_platform::HostCalls& host) {
  auto root = host.open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!root)
    return std::nullopt;
  return *std::move(root);
}

}  // namespace

PeerLookup peer_lookup(const fs::path& path, const PeerRights& peer, qv_platform::HostCalls& host) {
  if (!path.is_absolute())
    return kClosed;
  std::optional<qv_base::UniqueFd> current = open_root(host);
  if (!current)
    return kClosed;
  std::deque<std::string> names = names_of(path);
  std::optional<struct ::stat> looked_in;
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name.empty() || name == ".")
      continue;
    // Looking up any name, ".." included, takes search permission on the
    // directory reached so far.
    const auto here = host.fstat(current->get());
    if (!here || !peer.may_search(*here))
      return kClosed;
    // A trailing "/" adds an empty name: in "/a/b/" b is not last, so it must be a directory,
    // while in "/a/b" it may be anything.
    const bool last = names.empty();
    // O_PATH with O_NOFOLLOW opens a link itself, so its target is walked below under the same
    // permission checks.
    auto next = host.openat(current->get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (!next) {
      const int code = next.error().code;
      if (code != ENOENT && code != ENOTDIR)
        return kClosed;
      // With /a present but x absent, "/a/x" reports the status of /a and nothing found; "/a/x/y"
      // reports neither.
      return last ? PeerLookup{.directory = *here, .found = std::nullopt} : PeerLookup{};
    }
    const auto status = host.fstat(next->get());
    if (!status)
      return kClosed;
    if (S_ISLNK(status->st_mode)) {
      // Counted over the whole walk, so links that point at each other end it as not found at the
      // 41st.
      if (++links > kMaxLinks)
        return {};
      // The empty name reads the link behind the descriptor, the same one fstat just judged, even
      // if the path has changed since.
      const auto target = host.readlinkat(next->get(), "");
      if (!target)
        return kClosed;
      const std::deque<std::string> followed = names_of(*target);
      // The target's names go before those still to walk: at l in "/a/l/b", with l pointing to
      // "../c", the queue becomes "..", "c", "b". `current` is still the link's directory, which
      // is where a relative target starts; an absolute one starts again at the root.
      names.insert(names.begin(), followed.begin(), followed.end());
      if (fs::path(*target).is_absolute() && !(current = open_root(host)))
        return kClosed;
      continue;
    }
    if (last)
      return {.directory = *here, .found = *status};
    if (!S_ISDIR(status->st_mode))
      return {};
    // Stays one step behind `current`, so a path ending in "/" or "." can still report the
    // directory its last real name was looked up in. For "/" it stays empty.
    looked_in = *here;
    current = *std::move(next);
  }
  // The path ends in a directory followed by "/" or ".", or is "/" itself.
  const auto end = host.fstat(current->get());
  if (!end)
    return kClosed;
  return {.directory = looked_in, .found = *end};
}

// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct ::stat& a, const struct ::stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

PeerDirectoryAccess peer_directory_access(const fs::path& path, const PeerRights& peer,
                                          qv_platform::HostCalls& host) {
  const PeerLookup lookup = peer_lookup(path, peer, host);
  if (lookup.closed)
    return PeerDirectoryAccess::closed;
  // Something other than a directory counts as missing too.
  if (!lookup.found || !S_ISDIR(lookup.found->st_mode))
    return PeerDirectoryAccess::missing;
  return peer.may_list(*lookup.found) ? PeerDirectoryAccess::readable : PeerDirectoryAccess::closed;
}

}  // namespace qv_fs_snapshots_daemon::server
