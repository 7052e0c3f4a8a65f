#pragma once
// A peer's own lookup of a path, walked by the daemon (root) before it acts
// on the path for the peer: every directory a name is looked up in must let
// the peer search it, and symbolic links are followed as the kernel would
// follow them for the peer. Permissions are the peer's (peer_rights.hpp).
// Each step is taken from a descriptor of the directory just judged, opened
// without following a link, so nothing renamed during the walk is judged in
// place of what is walked.
//
// The answers tell only what the peer could find out itself: a name inside
// a directory the peer cannot search is closed whether it exists or not, so
// asking about names there reveals nothing of what they hold.
//
//   const PeerLookup lookup = peer_lookup("/srv/ws/new", peer, host);
//   if (lookup.closed) ...          // refuse, naming only what was asked
//   same_file(*lookup.directory, held_parent.status)   // what was found is what is held
//
//   switch (peer_directory_access("/srv/repo", peer, host)) {
//     case PeerDirectoryAccess::readable: ...   // serve it
//     case PeerDirectoryAccess::closed: ...     // refuse, naming only what was asked
//     case PeerDirectoryAccess::missing: ...    // "does not exist" / "is not a directory"
//   }

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "qv_fs_snapshots_daemon/server/peer_rights.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

// Where a peer's own lookup of a path leads.
struct PeerLookup {
  // A directory the lookup had to search is closed to the peer, a link on
  // the way could not be read, or the path is relative: whatever the path
  // names must not show in the answer. Nothing else is set then.
  bool closed = false;
  // The directory the path's last name was looked up in, when the lookup
  // got that far (a name on the way may be missing or no directory).
  std::optional<struct ::stat> directory;
  // What the last name names, a final link followed, when it exists.
  std::optional<struct ::stat> found;
};

[[nodiscard]] PeerLookup peer_lookup(const std::filesystem::path& path, const PeerRights& peer,
                                     qv_platform::HostCalls& host);

// Whether `a` and `b` are the status of one and the same file.
[[nodiscard]] bool same_file(const struct ::stat& a, const struct ::stat& b) noexcept;

enum class PeerDirectoryAccess : std::uint8_t {
  readable,  // the peer may list and enter it
  closed,    // it, or a directory on the way, is closed to the peer; or the path is relative
  missing,   // missing or not a directory, where the peer could see so itself
};

// Whether the peer could read the directory `path` names: its lookup, and
// the right to list and enter what it found.
[[nodiscard]] PeerDirectoryAccess peer_directory_access(const std::filesystem::path& path,
                                                        const PeerRights& peer,
                                                        qv_platform::HostCalls& host);

}  // namespace qv_fs_snapshots_daemon::server
