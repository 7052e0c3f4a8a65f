/*
 * Finds out which process stands behind the current request and turns it into the pid the core
 * knows it by. The audit token supplies pid, pid version, uid and gid; without a usable one the
 * request ends in an error before the core is asked. Registered pids are cached by pid and version
 * under mutex_, so later calls for the same process skip the core.
 */
#include "quorvelfs_fskit/identity.hpp"

#include <cerrno>
#include <string>

#include "quorvelfs_fskit/log_targets.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/fskit/audit_token.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

std::optional<ProcessIdentity> resolve_audit_token_identity() {
  const auto token = qv_platform::fskit::current_audit_token();
  if (!token)
    return std::nullopt;
  return ProcessIdentity{token->pid, token->pid_version, token->euid, token->egid};
}

// A pid that comes back with another version misses the cache and is registered afresh. The lock
// is let go around the core call, so two threads may both register one process; the later write
// stays.
std::uint32_t ProcessRegistry::registered_pid(const ProcessIdentity& identity) {
  const ProcessIdentityKey key{identity.pid, identity.pid_version};
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = cache_.find(key); found != cache_.end())
      return found->second;
  }
  const auto pid = static_cast<std::uint32_t>(identity.pid);
  std::uint32_t registered = 0;
  const std::int32_t result =
      core_.register_process(handle_, pid, 0, identity.uid, identity.gid, &registered);
  const std::string instance =
      std::to_string(identity.pid) + "@" + std::to_string(identity.pid_version);
  if (result != 0) {
    QV_ERROR(kVolumeLog, "Failed to register PID " + instance +
                             "; result=" + std::to_string(result) +
                             ". Falling back to the raw host pid for THIS call only — core-side "
                             "identity is absent, so permission checks are unreliable until "
                             "registration succeeds.");
    // Nothing is cached here, so the next call for this process tries to register again.
    return pid;
  }
  QV_DEBUG(kVolumeLog, "Registered PID " + instance + " as " + std::to_string(registered) +
                           " uid=" + std::to_string(identity.uid) +
                           " gid=" + std::to_string(identity.gid));
  const std::lock_guard lock(mutex_);
  cache_[key] = registered;
  return registered;
}

// The C interface takes pids unsigned, so a negative one names no process.
qv_platform::fskit::FsResult<ProcessIdentity> identified_caller() {
  const auto identity = resolve_audit_token_identity();
  if (identity && identity->pid >= 0)
    return *identity;
  if (const auto failure = qv_platform::fskit::current_identity_failure()) {
    // Running out of descriptors keeps its own code; any other failure is answered as EIO.
    const bool out_of_descriptors = failure->code == EMFILE || failure->code == ENFILE;
    QV_ERROR(kVolumeLog, "Could not identify the calling process: " + failure->text() +
                             (out_of_descriptors ? "" : "; answered as an I/O error"));
    return std::unexpected(
        qv_platform::fskit::error_for_posix(out_of_descriptors ? failure->code : EIO));
  }
  QV_ERROR(kVolumeLog, "Refused a request whose calling process cannot be identified");
  return std::unexpected(qv_platform::fskit::error_for_posix(EACCES));
}

qv_platform::fskit::FsResult<std::uint32_t> ProcessRegistry::caller_registered_pid() {
  return registered_pid(QV_TRY(identified_caller()));
}

// Registers the process for the effect on the core and the cache alone: the key comes from the
// token's values, so it is returned even when registration failed.
qv_platform::fskit::FsResult<ProcessIdentityKey> ProcessRegistry::caller_instance() {
  const ProcessIdentity identity = QV_TRY(identified_caller());
  (void)registered_pid(identity);
  return ProcessIdentityKey{identity.pid, identity.pid_version};
}

}  // namespace quorvelfs_fskit
