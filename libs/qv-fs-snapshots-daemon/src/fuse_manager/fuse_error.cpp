/*
 * Builds the errors of the FUSE manager through named factories and words them in display(). An
 * error is a kind plus a detail text; only a timeout carries a limit instead. The factories store
 * the bare detail, and display() adds the context for the kind.
 */
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_error.hpp"

#include <utility>

#include "qv_base/duration_text.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

FuseError FuseError::already_mounted(std::string existing_mount_point) {
  return {Kind::AlreadyMounted, std::move(existing_mount_point)};
}

FuseError FuseError::runtime(std::string text) {
  return {Kind::Runtime, std::move(text)};
}

FuseError FuseError::spawn(std::string os_error_text) {
  return {Kind::Spawn, std::move(os_error_text)};
}

FuseError FuseError::timeout(std::chrono::milliseconds limit) {
  return {Kind::Timeout, {}, limit};
}

FuseError FuseError::cancelled() {
  return {Kind::Cancelled, {}};
}

FuseError FuseError::refused(std::string text) {
  return {Kind::Refused, std::move(text)};
}

FuseError FuseError::io(std::string error_text) {
  return {Kind::Io, std::move(error_text)};
}

// Keeps only the text of the error, so callers cannot get the IoError back.
FuseError FuseError::io(const qv_base::IoError& error) {
  return io(error.to_string());
}

std::string FuseError::display() const {
  switch (kind_) {
    case Kind::AlreadyMounted:
      return "QuorvelFS FUSE host already mounted elsewhere (" + detail_ + ")";
    case Kind::Runtime:
      return "failed to prepare runtime: " + detail_;
    case Kind::Spawn:
      return "failed to spawn quorvelfs-fuse-host: " + detail_;
    case Kind::Timeout:
      return "mount did not become ready within " + qv_base::duration_debug_text(limit_);
    case Kind::Cancelled:
      return "operation cancelled";
    case Kind::Io:
      return "I/O error: " + detail_;
    // Shown without a prefix, so the text given to refused() must make sense by itself.
    case Kind::Refused:
      return detail_;
  }
  // Reaching this is undefined behaviour, so a new Kind needs its own case above.
  std::unreachable();
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
