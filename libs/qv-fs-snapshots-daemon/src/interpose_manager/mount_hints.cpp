/*
 * Decides where an interpose session keeps its runtime directory and its socket, from optional
 * byte-string hints and the environment. MountHintPaths::from_option turns the raw hints into
 * checked paths, an empty field meaning no hint, and choose_runtime_locations then fills the gaps
 * from the default directory. MountHintSignature keeps the same hints as text.
 */
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"

#include <cstdlib>

#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/runtime_paths.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuiltInRuntimeDir = "/tmp/quorvelfs-interpose";

std::expected<std::optional<fs::path>, InterposeError> optional_hint(
    const types::ByteString& bytes) {
  if (bytes.empty())
    return std::nullopt;
  auto path = path_from_bytes(bytes);
  if (!path)
    return std::unexpected(path.error());
  return *std::move(path);
}

std::optional<std::string> hint_text(const std::optional<fs::path>& hint) {
  if (!hint)
    return std::nullopt;
  return qv_base::utf8_lossy(hint->native());
}

}  // namespace

std::expected<fs::path, InterposeError> path_from_bytes(const types::ByteString& bytes) {
  auto path = fuse_manager::path_from_bytes(bytes);
  if (!path)
    return std::unexpected(InterposeError::runtime(path.error().with_causes()));
  // System calls read a path up to its first NUL, so the bytes a, NUL, b would name the file a.
  if (path->native().find('\0') != std::string::npos)
    return std::unexpected(InterposeError::runtime("path contains an interior NUL byte"));
  return *std::move(path);
}

fs::path default_interpose_runtime_dir() {
  // An empty value would make every session path relative to the daemon's
  // working directory; it counts as unset.
  if (const char* value = std::getenv("QUORVELFS_INTERPOSE_RUNTIME_DIR");
      value != nullptr && *value != '\0' && qv_base::is_valid_utf8(value)) {
    return fs::path(value);
  }
  return fs::path(kBuiltInRuntimeDir);
}

std::expected<MountHintPaths, InterposeError> MountHintPaths::from_option(
    const std::optional<types::QuorvelFsInterposeMountHints>& hints) {
  if (!hints)
    return MountHintPaths{};
  auto socket_path = optional_hint(hints->socket_path);
  if (!socket_path)
    return std::unexpected(socket_path.error());
  auto runtime_dir = optional_hint(hints->runtime_dir);
  if (!runtime_dir)
    return std::unexpected(runtime_dir.error());
  return MountHintPaths{.socket_path = *std::move(socket_path),
                        .runtime_dir = *std::move(runtime_dir)};
}

MountHintSignature MountHintSignature::from_paths(const MountHintPaths& hints) {
  return {.socket_path = hint_text(hints.socket_path), .runtime_dir = hint_text(hints.runtime_dir)};
}

// A runtime directory hint wins over the socket's own directory, and a socket hint is used as
// given. With only the socket hint /run/x/a.sock, the runtime directory becomes /run/x; with only
// the directory hint /run/x, the socket is kDefaultSocketName inside it. A bare a.sock has no
// parent, so the runtime directory stays the default and the socket path stays relative.
RuntimeLocations choose_runtime_locations(const MountHintPaths& hints) {
  const fs::path default_dir = default_interpose_runtime_dir();
  fs::path runtime_dir = hints.runtime_dir.value_or(default_dir);
  if (hints.socket_path && !hints.runtime_dir && !hints.socket_path->parent_path().empty())
    runtime_dir = hints.socket_path->parent_path();
  fs::path socket_path = hints.socket_path.value_or(
      (hints.runtime_dir ? *hints.runtime_dir : default_dir) / kDefaultSocketName);
  return {.runtime_dir = std::move(runtime_dir), .socket_path = std::move(socket_path)};
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
