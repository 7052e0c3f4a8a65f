/*
 * Turns the byte paths of a mount request into open, held directories before the mount itself is
 * started. Both paths are decoded first, then both are checked against the requester's rights, and
 * only then is either one held, so a refusal of the second path leaves nothing created for the
 * first. A failure to decode, check or hold comes back as a FuseError carrying its causes as text.
 */
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_mount_places.hpp"

#include <filesystem>
#include <initializer_list>
#include <optional>

#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/server/requester_paths.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {
namespace {

namespace fs = std::filesystem;

// A client's path as the daemon may hand it to system calls: UTF-8, and
// without a NUL byte that would cut it short and name another path.
std::expected<fs::path, qv_base::ErrorChain> host_path_from_bytes(const types::ByteString& bytes) {
  auto path = path_from_bytes(bytes);
  // NUL is itself valid UTF-8, so the decoding above lets it through and it has to be looked for
  // separately.
  if (path && path->native().find('\0') != std::string::npos)
    return std::unexpected(qv_base::ErrorChain("path contains an interior NUL byte"));
  return path;
}

}  // namespace

std::expected<FuseMountPlaces, FuseError> hold_fuse_mount_places(
    const types::QuorvelFsFuseMountRequest& request, qv_platform::HostCalls& host) {
  const server::RequestedIdentity requester{.uid = request.uid, .gid = request.gid};
  std::optional<fs::path> host_fs_root;
  if (const auto* host_fs = std::get_if<types::HostFsBackstore>(&request.backstore)) {
    auto root = host_path_from_bytes(host_fs->value.root);
    if (!root)
      return std::unexpected(
          FuseError::runtime("invalid HostFs root: " + root.error().with_causes()));
    host_fs_root = *std::move(root);
  }
  const auto mount_point = host_path_from_bytes(request.mount_point);
  if (!mount_point)
    return std::unexpected(
        FuseError::runtime("invalid mount path: " + mount_point.error().with_causes()));

  // Refuse a path the requester could not have made itself before anything
  // is created or written on its behalf.
  for (const fs::path* path : std::initializer_list<const fs::path*>{
           &*mount_point, host_fs_root ? &*host_fs_root : nullptr}) {
    // Null stands for a backstore other than HostFs, which leaves only the mount point to check.
    if (path == nullptr)
      continue;
    if (auto allowed = server::prepare_requester_directory(
            *path, requester, server::RequesterDirectoryMode::check_only, host);
        !allowed)
      return std::unexpected(FuseError::runtime(allowed.error().with_causes()));
  }

  FuseMountPlaces places;
  if (host_fs_root) {
    auto held = server::hold_requester_directory(*host_fs_root, requester, host);
    if (!held)
      return std::unexpected(FuseError::runtime(held.error().with_causes()));
    places.host_fs_root = std::make_shared<const HeldDirectory>(*std::move(held));
  }
  auto held = server::hold_requester_directory(*mount_point, requester, host);
  if (!held)
    return std::unexpected(
        FuseError::runtime("failed to prepare FUSE mount point: " + held.error().with_causes()));
  // Asked while `held` still owns the directory, since it is moved from just below. Finding no
  // name is not an error here: mount_point_name stays unset, and FuseRuntimePaths::prepare then
  // records none.
  if (auto name = name_of_held(host, *held))
    places.mount_point_name = *std::move(name);
  // `shown` keeps the path as the client wrote it, for messages; work on the directory goes
  // through the held descriptor instead.
  places.mount_point = std::make_shared<const HeldPlace>(
      HeldPlace{.directory = *std::move(held), .shown = types::lossy_text(request.mount_point)});
  return places;
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
