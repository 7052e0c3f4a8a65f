/*
 * Keeps a session's current state under a mutex and turns copies of it into the status record that
 * is persisted. set() changes the fields in one locked step and returns a copy; update_status
 * persists that copy after the lock is released, so a slow write does not hold up snapshot().
 */
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_status.hpp"

#include <utility>

namespace qv_fs_snapshots_daemon::interpose_manager::platform {
namespace {

// Copies by length, so a NUL inside the text is kept and none is added.
types::ByteString to_bytes(std::string_view text) {
  return types::ByteString(reinterpret_cast<const std::uint8_t*>(text.data()),
                           reinterpret_cast<const std::uint8_t*>(text.data()) + text.size());
}

}  // namespace

types::QuorvelFsInterposeStatusData InterposeSupervisorSnapshot::to_status(
    const InterposeRuntimePaths& paths) const {
  types::QuorvelFsInterposeStatusData status;
  status.state = state;
  status.socket_path = types::status_path_bytes(paths.socket_path);
  status.pid = pid;
  status.restart_count = restart_count;
  status.log_path = types::status_path_bytes(paths.log_path);
  status.runtime_dir = types::status_path_bytes(paths.runtime_dir);
  status.last_error = to_bytes(last_error);
  status.repo_root = to_bytes(repo_root);
  status.backstore_dir = types::status_path_bytes(paths.backstore_dir);
  return status;
}

InterposeSupervisorSnapshot InterposeSupervisorState::snapshot() const {
  const std::lock_guard lock(mutex_);
  return fields_;
}

// The copy is taken under the same lock as the change, so the caller gets the state it set even if
// another set() follows at once. repo_root is left as it was.
InterposeSupervisorSnapshot InterposeSupervisorState::set(InterposeHostState state,
                                                          std::uint64_t pid,
                                                          std::uint32_t restart_count,
                                                          std::optional<std::string> last_error) {
  const std::lock_guard lock(mutex_);
  fields_.state = static_cast<std::uint8_t>(state);
  fields_.pid = pid;
  fields_.restart_count = restart_count;
  // Passing no error clears the earlier one, so a host that runs again no longer shows its last
  // failure.
  fields_.last_error = std::move(last_error).value_or(std::string());
  return fields_;
}

// Persists on the calling thread, which waits for the write.
void update_status(InterposeSupervisorState& status, const InterposeRuntimePaths& paths,
                   InterposeHostState state, std::uint64_t pid, std::uint32_t restart_count,
                   std::optional<std::string> last_error) {
  const InterposeSupervisorSnapshot copy =
      status.set(state, pid, restart_count, std::move(last_error));
  paths.persist_status(copy.to_status(paths));
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
