#include "quorvelfs_fskit/control_access.hpp"

#include <cerrno>
#include <string>

#include "quorvelfs_fskit/identity.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

qv_platform::fskit::FsResult<void> ControlAccess::admit_caller(std::string_view request) const {
  // A caller the host failed to read is not known to be a stranger: it gets
  // the host's failure, as every other request does.
  const ProcessIdentity caller = QV_TRY(identified_caller());
  if (caller.uid == 0 || caller.uid == owner_.uid)
    return {};
  const std::string uid = std::to_string(caller.uid);
  QV_INFO(kVolumeLog, "Refused " + std::string(request) + " from uid " + uid + ": only uid " +
                          std::to_string(owner_.uid) +
                          " (the user who mounted the volume) or root may drive it");
  return std::unexpected(qv_platform::fskit::error_for_posix(EACCES));
}

}  // namespace quorvelfs_fskit
