/*
 * Mounts a FUSE file system as nobody and forks a child that opens its file and passes it to the
 * caller's function. The constructor mounts first and forks only if that worked, and trouble()
 * turns the outcome into text.
 */
#include "unanswered_flush_mount.hpp"

#include <fcntl.h>

#include <string>
#include <system_error>

#include "peer_daemon.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

namespace {

// Makes `mount_point`, then mounts nobody's UnansweredFlushMount there.
std::optional<UnansweredFlushMount> unanswered_mount_at(const std::filesystem::path& mount_point,
                                                        UnansweredFlushMount::AlsoUnanswered also) {
  std::error_code ignored;
  // An error here is dropped because a directory that cannot be made shows up as a failed mount in
  // the next step.
  std::filesystem::create_directory(mount_point, ignored);
  return UnansweredFlushMount::start(mount_point, kNobody, also);
}

}  // namespace

UnansweredFlushPeer::UnansweredFlushPeer(const std::filesystem::path& mount_point,
                                         const std::function<bool(int file)>& with_file,
                                         UnansweredFlushMount::AlsoUnanswered also)
    : mount_point_(mount_point), mount_(unanswered_mount_at(mount_point, also)) {
  // This leaves peer_ empty, so trouble() has to test mount_ before it dereferences peer_.
  if (!mount_)
    return;
  peer_.emplace([&] {
    if (!drop_to_nobody())
      return false;
    const int file = ::open(mount_->file().c_str(), O_WRONLY | O_CLOEXEC);
    return file >= 0 && with_file(file);
  });
}

std::string UnansweredFlushPeer::trouble() const {
  if (!mount_)
    return "cannot mount FUSE at " + mount_point_.string();
  return peer_->setup_succeeded()
             ? std::string()
             : "the peer's part with the file at " + mount_->file().string() + " failed";
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
