/*
 * Builds the errors of the interpose manager and turns them into text. The factories store only a
 * kind with its bare detail or limit, and display() adds the wording for that kind, so callers
 * pass the cause without a prefix.
 */
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"

#include <utility>

#include "qv_base/duration_text.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

InterposeError InterposeError::runtime(std::string text) {
  return {Kind::Runtime, std::move(text)};
}

InterposeError InterposeError::spawn(std::string os_error_text) {
  return {Kind::Spawn, std::move(os_error_text)};
}

InterposeError InterposeError::timeout(std::chrono::milliseconds limit) {
  // The detail stays empty; the message is made from the limit alone.
  return {Kind::Timeout, {}, limit};
}

InterposeError InterposeError::cancelled() {
  return {Kind::Cancelled, {}};
}

InterposeError InterposeError::refused(std::string text) {
  return {Kind::Refused, std::move(text)};
}

InterposeError InterposeError::io(std::string error_text) {
  return {Kind::Io, std::move(error_text)};
}

std::string InterposeError::display() const {
  switch (kind_) {
    case Kind::Runtime:
      return "failed to prepare runtime: " + detail_;
    case Kind::Spawn:
      return "failed to spawn quorvelfs-daemon: " + detail_;
    case Kind::Timeout:
      return "daemon did not become ready within " + qv_base::duration_debug_text(limit_);
    case Kind::Cancelled:
      return "operation cancelled";
    case Kind::Io:
      return "I/O error: " + detail_;
    case Kind::Refused:
      // Shown exactly as given, so the text must read as a full message by itself.
      return detail_;
  }
  // The switch has no default, so a new Kind needs its own case; reaching this point is undefined
  // behaviour.
  std::unreachable();
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
