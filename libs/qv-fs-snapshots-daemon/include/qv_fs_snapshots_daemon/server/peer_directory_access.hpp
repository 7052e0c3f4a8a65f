#pragma once
// Whether a peer could read a directory with its own rights, judged by the
// daemon (root) before it serves that directory for the peer: every
// directory on the way must let the peer search it, symbolic links are
// followed as the kernel would follow them for the peer, and the directory
// itself must let the peer list and search it. Owner, group and other
// permission bits decide; the peer's groups are its gid and those the user
// database gives its uid. Access control lists are not read.
//
// The answer tells only what the peer could find out itself: a name inside a
// directory the peer cannot search is Closed whether it exists or not, so
// asking about names there reveals nothing of what they hold, while a name
// that is missing, or not a directory, where the peer could look is Missing,
// for the caller to report as usual.
//
//   switch (peer_directory_access("/srv/repo", {.uid = 501, .gid = 20}, host)) {
//     case PeerDirectoryAccess::readable: ...   // serve it
//     case PeerDirectoryAccess::closed: ...     // refuse, naming only what was asked
//     case PeerDirectoryAccess::missing: ...    // "does not exist" / "is not a directory"
//   }

#include <cstdint>
#include <filesystem>

#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

enum class PeerDirectoryAccess : std::uint8_t {
  readable,  // the peer may list and enter it
  closed,    // it, or a directory on the way, is closed to the peer; or the path is relative
  missing,   // missing or not a directory, where the peer could see so itself
};

[[nodiscard]] PeerDirectoryAccess peer_directory_access(const std::filesystem::path& path,
                                                        RequestedIdentity peer,
                                                        qv_platform::HostCalls& host,
                                                        const GroupLookup& groups_of = {});

}  // namespace qv_fs_snapshots_daemon::server
