/*
 * Turns a requested runtime directory and socket path into directories held for the requesting
 * owner, and derives from them a key that tells whether two sessions would share a place.
 * hold_runtime_places takes the runtime directory first and the socket's parent second, and
 * returns the first failure as an io error. place_key_of fills the key from the status of the held
 * directories, so keys compare files and not path texts.
 */
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_places.hpp"

#include <sys/un.h>

#include <utility>

#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_fs_snapshots_daemon/server/requester_paths.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {
namespace {

namespace fs = std::filesystem;

// Room for a socket's path, its terminating NUL included.
constexpr std::size_t kSocketPathCapacity = sizeof(sockaddr_un::sun_path);

std::unexpected<InterposeError> place_failure(std::string text) {
  return std::unexpected(InterposeError::io(std::move(text)));
}

}  // namespace

// The same runtime directory is enough for a clash, whatever the sockets are. Otherwise both the
// socket directory and the name must match, so a.sock and b.sock may stand side by side.
bool RuntimePlaceKey::shares_place_with(const RuntimePlaceKey& other) const noexcept {
  return server::same_file(runtime_dir, other.runtime_dir) ||
         (server::same_file(socket_dir, other.socket_dir) && socket_name == other.socket_name);
}

RuntimePlaceKey place_key_of(const InterposeRuntimePlaces& places) {
  return {.runtime_dir = places.runtime_dir.directory.status,
          .socket_dir = places.socket_dir.directory.status,
          .socket_name = places.socket_name};
}

std::expected<InterposeRuntimePlaces, InterposeError> hold_runtime_places(
    const RuntimeLocations& where, server::RequestedIdentity owner, qv_platform::HostCalls& host) {
  auto runtime_dir = server::hold_requester_directory(where.runtime_dir, owner, host);
  if (!runtime_dir)
    return place_failure(runtime_dir.error().with_causes());
  // A path that ends in a slash has an empty filename, and "." or ".." would name a directory
  // instead of an entry in the held one.
  const fs::path socket_name = where.socket_path.filename();
  if (socket_name.empty() || socket_name == "." || socket_name == "..")
    return place_failure("socket path " + where.socket_path.string() + " names no file");
  const fs::path socket_parent = where.socket_path.parent_path();
  auto socket_dir = server::hold_requester_directory(socket_parent, owner, host);
  if (!socket_dir)
    return place_failure(socket_dir.error().with_causes());
  // The host binds through the held directory's /proc path, which must fit
  // where a socket's path goes.
  if (const std::string bound = socket_dir->tool_path + "/" + socket_name.native();
      bound.size() >= kSocketPathCapacity) {
    // The capacity counts the NUL, hence the >= above: with Linux's 108 bytes, a path of 107 fits
    // and one of 108 is refused.
    return place_failure("socket path " + where.socket_path.string() + " has a name too long (" +
                         std::to_string(socket_name.native().size()) +
                         " bytes) for the host to bind it through its held directory");
  }
  // The shown texts are lossy UTF-8 and may differ from the real path; socket_name keeps the exact
  // bytes.
  return InterposeRuntimePlaces{
      .shown = where,
      .runtime_dir = {.directory = *std::move(runtime_dir),
                      .shown = qv_base::utf8_lossy(where.runtime_dir.native())},
      .socket_dir = {.directory = *std::move(socket_dir),
                     .shown = qv_base::utf8_lossy(socket_parent.native())},
      .socket_name = socket_name.native()};
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
