#pragma once
// The repository an interpose session serves, held open from the moment it
// was checked. The host reaches it through the descriptor's /proc path, so a
// name the requester swaps for a link afterwards leads the host nowhere new.
//
//   auto repository = hold_repository(request.repo_root, host);
//   if (!repository) ...   // "failed to prepare runtime: repository root does not exist: /srv/r"
//   manager->mount({.repository = *repository, .runtime = *places, .hints = signature,
//                   .owner = {uid, gid}}, logging, uid);

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_places.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

struct HeldRepository {
  HeldDirectory directory;
  // Its name as the descriptor tells it when it was held: for the status,
  // repo.json and the log only, never handed to a host.
  std::string shown;
};

// Opens `repo_root` once, as the requester named it, and holds the
// directory it leads to; its shown name is read back from that descriptor.
// Runtime "repository root does not exist: {}", "repository root is not a
// directory: {}" (the requested path), or "cannot hold repository root {}:
// {path error}".
[[nodiscard]] std::expected<std::shared_ptr<const HeldRepository>, InterposeError> hold_repository(
    const types::ByteString& repo_root, qv_platform::HostCalls& host);

// What the manager is asked to start: every place in it already held.
struct InterposeMountOrder {
  std::shared_ptr<const HeldRepository> repository;
  InterposeRuntimePlaces runtime;
  MountHintSignature hints;  // what was asked for, to recognise a repeated request
  server::RequestedIdentity owner;
  std::uint32_t mount_timeout_ms = 0;  // 0: the manager's default
};

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
