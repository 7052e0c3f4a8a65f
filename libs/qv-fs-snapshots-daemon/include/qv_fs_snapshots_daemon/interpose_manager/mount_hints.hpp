#pragma once
// Where an interpose session's runtime directory and socket lie: the default
// directory, the environment override and the per-request hints.
//
//   auto hints = MountHintPaths::from_option(request_hints);
//   if (!hints) ...   // Runtime "invalid UTF-8 path: …"
//   const RuntimeLocations where = choose_runtime_locations(*hints);
//
// Nothing here looks at the file system: whether two requests name the same
// place is judged on the directories held for them (runtime_places.hpp).

#include <filesystem>
#include <optional>
#include <string>

#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

// The socket's name inside a runtime directory when no socket hint is given.
inline constexpr std::string_view kDefaultSocketName = "quorvelfs.sock";

// The bytes as a path: Runtime "invalid UTF-8 path: {}" naming the first
// invalid sequence, or Runtime "path contains an interior NUL byte" (such a
// path would reach the system cut short, naming another place).
[[nodiscard]] std::expected<std::filesystem::path, InterposeError> path_from_bytes(
    const types::ByteString& bytes);

// QUORVELFS_INTERPOSE_RUNTIME_DIR when it is set, UTF-8 and not empty, else
// "/tmp/quorvelfs-interpose".
[[nodiscard]] std::filesystem::path default_interpose_runtime_dir();

// The validated hints of a mount request; an absent record and an empty
// byte string both mean "no hint".
struct MountHintPaths {
  std::optional<std::filesystem::path> socket_path;
  std::optional<std::filesystem::path> runtime_dir;

  // The error of path_from_bytes for the first bad hint, socket first.
  [[nodiscard]] static std::expected<MountHintPaths, InterposeError> from_option(
      const std::optional<types::QuorvelFsInterposeMountHints>& hints);
};

// What a session was asked for, kept to recognise a repeated request. Absent
// equals only absent; texts compare byte for byte.
struct MountHintSignature {
  std::optional<std::string> socket_path;  // the hint as text, invalid UTF-8 replaced
  std::optional<std::string> runtime_dir;

  [[nodiscard]] static MountHintSignature from_paths(const MountHintPaths& hints);
  friend bool operator==(const MountHintSignature&, const MountHintSignature&) = default;
};

struct RuntimeLocations {
  std::filesystem::path runtime_dir;
  std::filesystem::path socket_path;
  friend bool operator==(const RuntimeLocations&, const RuntimeLocations&) = default;
};

// Both hints are used as given; a runtime hint alone puts the socket
// "quorvelfs.sock" inside it; a socket hint alone puts the session's files
// in the socket's directory (a bare file name keeps the default directory).
[[nodiscard]] RuntimeLocations choose_runtime_locations(const MountHintPaths& hints);

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
