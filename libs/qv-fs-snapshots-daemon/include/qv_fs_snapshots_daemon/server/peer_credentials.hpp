#pragma once
// The client of a connection as the socket reported it: effective uid and
// gid. Absent when the socket could not say, and in standard-input mode.

#include "qv_platform/peer.hpp"

namespace qv_fs_snapshots_daemon::server {

using PeerCredentials = qv_platform::peer::PeerIds;

}  // namespace qv_fs_snapshots_daemon::server
