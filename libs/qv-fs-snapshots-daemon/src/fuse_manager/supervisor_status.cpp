/*
 * Keeps the FUSE supervisor's current state in memory and mirrors each change to a JSON summary on
 * disk. A change enters through update_status, which builds one snapshot, renders it with the
 * request and runtime paths, swaps it in under the mutex and then writes the document. Readers
 * take copies through snapshot(), so they never hold the lock while using the data. Cleanup code
 * reports its failures along the same path.
 */
#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_status.hpp"

#include <utility>
#include <variant>

#include "log_targets.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {
namespace {

types::ByteString to_bytes(std::string_view text) {
  return types::ByteString(reinterpret_cast<const std::uint8_t*>(text.data()),
                           reinterpret_cast<const std::uint8_t*>(text.data()) + text.size());
}

// Visitor giving one line of text per backstore alternative; a RAM disk with size_mb 512 reads
// "RamDisk(512MiB)". std::visit needs an overload for every alternative, so a new backstore fails
// to compile until it has one here.
struct BackstoreText {
  std::string operator()(const types::InMemoryBackstore&) const { return "InMemory"; }
  std::string operator()(const types::RamDiskBackstore& ram) const {
    return "RamDisk(" + std::to_string(ram.value.size_mb) + "MiB)";
  }
  std::string operator()(const types::HostFsBackstore& host) const {
    return "HostFs(root=" + types::lossy_text(host.value.root) +
           ", prefer_native_snapshots=" + (host.value.prefer_native_snapshots ? "true" : "false") +
           ")";
  }
};

}  // namespace

// Joins the changing fields held here with the fixed ones from the request and paths, so the
// snapshot itself stays small enough to copy under the lock.
types::QuorvelFsFuseStatusData FuseSupervisorSnapshot::to_status(
    const types::QuorvelFsFuseMountRequest& request, const FuseRuntimePaths& paths) const {
  types::QuorvelFsFuseStatusData status;
  status.state = state;
  status.mount_point = request.mount_point;
  status.pid = pid;
  status.restart_count = restart_count;
  status.log_path = types::status_path_bytes(paths.log_path);
  status.runtime_dir = types::status_path_bytes(paths.runtime_dir);
  status.last_error = to_bytes(last_error);
  status.backstore = request.backstore;
  return status;
}

FuseSupervisorSnapshot FuseSupervisorState::snapshot() const {
  // The return value is copied before the lock is released, so the caller gets fields that belong
  // together.
  const std::lock_guard lock(mutex_);
  return fields_;
}

void FuseSupervisorState::replace(FuseSupervisorSnapshot next) {
  const std::lock_guard lock(mutex_);
  // All fields change in one step; a reader can't see a new state beside the pid or error of the
  // previous one.
  fields_ = std::move(next);
}

std::string status_document(const types::QuorvelFsFuseStatusData& status) {
  qv_json::Value json = qv_json::Value::object();
  json.push("state", std::string(types::supervisor_state_name(status.state)));
  // Paths are raw bytes and need not be valid UTF-8, so the JSON carries a lossy rendering; it is
  // for display and may not lead back to the same path.
  json.push("mount_point", types::lossy_text(status.mount_point));
  json.push("pid", status.pid);
  json.push("restart_count", std::uint64_t{status.restart_count});
  json.push("log_path", types::lossy_text(status.log_path));
  json.push("runtime_dir", types::lossy_text(status.runtime_dir));
  // An empty error means no error and is written as JSON null, which readers can tell from a
  // message.
  if (status.last_error.empty()) {
    json.push("last_error", qv_json::Value());
  } else {
    json.push("last_error", types::lossy_text(status.last_error));
  }
  json.push("backstore", std::visit(BackstoreText{}, status.backstore));
  return qv_json::to_pretty(json);
}

void update_status(FuseSupervisorState& status, const types::QuorvelFsFuseMountRequest& request,
                   const FuseRuntimePaths& paths, FuseMountState state, std::uint64_t pid,
                   std::uint32_t restart_count, std::optional<std::string> last_error) {
  FuseSupervisorSnapshot next{.state = static_cast<std::uint8_t>(state),
                              .pid = pid,
                              .restart_count = restart_count,
                              .last_error = std::move(last_error).value_or(std::string())};
  // Must be rendered before the snapshot is moved away on the next statement.
  const std::string document = status_document(next.to_status(request, paths));
  status.replace(std::move(next));
  // Memory is already updated here, so a failed write only leaves the summary on disk behind until
  // a later update succeeds.
  if (auto written = paths.write_status(document); !written) {
    QV_WARN(log_targets::kFuseManager, "failed to persist status summary",
            {"error", written.error().text()}, {"path", paths.status_path.string()});
  }
}

void FuseCleanupStatus::report_failure(std::string message, std::uint64_t pid) const {
  update_status(status, request, paths, FuseMountState::Failed, pid, restart_count,
                std::move(message));
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
