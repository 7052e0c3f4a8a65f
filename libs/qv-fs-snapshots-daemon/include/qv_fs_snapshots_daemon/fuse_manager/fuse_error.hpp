#pragma once
// The error of every FUSE host manager operation. Its display text is what a
// client receives for a failed mount or unmount request, verbatim.

#include <chrono>
#include <cstdint>
#include <string>

#include "qv_base/io_error.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

class FuseError {
 public:
  enum class Kind : std::uint8_t {
    AlreadyMounted,  // "QuorvelFS FUSE host already mounted elsewhere ({mount point})"
    Runtime,         // "failed to prepare runtime: {text}", every failure with a text of its own
    Spawn,           // "failed to spawn quorvelfs-fuse-host: {os error}"
    Timeout,         // "mount did not become ready within {duration}"
    Cancelled,       // "operation cancelled"
    Io,              // "I/O error: {error}"
    Refused,         // the refusal's own text: the requester may not do this
  };

  [[nodiscard]] static FuseError already_mounted(std::string existing_mount_point);
  [[nodiscard]] static FuseError runtime(std::string text);
  [[nodiscard]] static FuseError spawn(std::string os_error_text);
  [[nodiscard]] static FuseError timeout(std::chrono::milliseconds limit);
  [[nodiscard]] static FuseError cancelled();
  [[nodiscard]] static FuseError refused(std::string text);
  // The error's own text, which names the call and path where it has them.
  [[nodiscard]] static FuseError io(std::string error_text);
  [[nodiscard]] static FuseError io(const qv_base::IoError& error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The payload: a mount point, a text or an error text; empty for
  // Timeout and Cancelled.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] std::string display() const;

  friend bool operator==(const FuseError&, const FuseError&) = default;

 private:
  FuseError(Kind kind, std::string detail, std::chrono::milliseconds limit = {})
      : kind_(kind), detail_(std::move(detail)), limit_(limit) {}

  Kind kind_;
  std::string detail_;
  std::chrono::milliseconds limit_;
};

}  // namespace qv_fs_snapshots_daemon::fuse_manager
