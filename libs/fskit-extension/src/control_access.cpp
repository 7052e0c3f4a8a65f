#include "quorvelfs_fskit/control_access.hpp"

#include <cerrno>
#include <string>

#include "quorvelfs_fskit/identity.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

qv_platform::fskit::FsResult<void> ControlAccess::admit_caller(std::string_view request) const {
  const auto caller = resolve_audit_token_identity();
  if (caller && (caller->uid == 0 || caller->uid == owner_.uid))
    return {};
  const std::string uid = caller ? std::to_string(caller->uid) : "unknown";
  QV_INFO(kVolumeLog, "Refused " + std::string(request) + " from uid " + uid + ": only uid " +
                          std::to_string(owner_.uid) +
                          " (the user who mounted the volume) or root may drive it");
  return std::unexpected(qv_platform::fskit::error_for_posix(EACCES));
}

}  // namespace quorvelfs_fskit
