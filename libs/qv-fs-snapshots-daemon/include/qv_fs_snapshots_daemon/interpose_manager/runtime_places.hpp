#pragma once
// The runtime directory and the socket's directory an interpose mount request
// names (or the defaults it falls back to), checked for the session's owner
// and held where the request is authorized. The manager, the runtime files
// and the host's arguments take only these: a name the requester renames or
// swaps for a link afterwards, even while the request waits its turn behind
// another mount, leads nowhere new.
//
// Both are judged by the requester-path rule (see requester_paths.hpp); a
// refusal is Io naming the path: "refusing to create /srv/run for uid 501:
// /srv is owned by uid 0".
//
//   auto places = hold_runtime_places(choose_runtime_locations(hints), owner, host);
//   if (!places) return places.error();
//   if (active_paths.shares_place_with(*places)) ...   // refuse the replacement

#include <sys/stat.h>

#include <expected>
#include <string>

#include "qv_fs_snapshots_daemon/held_place.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

struct InterposeRuntimePlaces {
  // The paths as the request gave them: texts, the status and the log only.
  RuntimeLocations shown;
  HeldPlace runtime_dir;
  HeldPlace socket_dir;
  std::string socket_name;  // the socket's name inside `socket_dir`
};

// What two sessions must not share, taken from the held places: the runtime
// directory itself, or the socket's directory with the same socket name.
// It outlives the places, which the runtime files take over.
struct RuntimePlaceKey {
  struct ::stat runtime_dir {};
  struct ::stat socket_dir {};
  std::string socket_name;

  [[nodiscard]] bool shares_place_with(const RuntimePlaceKey& other) const noexcept;
};

[[nodiscard]] RuntimePlaceKey place_key_of(const InterposeRuntimePlaces& places);

// Holds the runtime directory, then the socket's directory, each made where
// missing. Io: a directory refused or not made, a socket path naming no
// file, or a socket name too long to be bound through the held directory's
// /proc path.
[[nodiscard]] std::expected<InterposeRuntimePlaces, InterposeError> hold_runtime_places(
    const RuntimeLocations& where, server::RequestedIdentity owner, qv_platform::HostCalls& host);

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
