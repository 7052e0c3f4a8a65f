#pragma once
// A FUSE mount whose server, a process of another user's, answers what it
// takes to open its one file, "file", and never answers a FLUSH: every
// close(2) of a descriptor of that file, on whatever thread or process,
// waits until the server ends. It is what a peer can serve from its own
// FUSE mount and hand over as a descriptor.
//
//   auto mount = UnansweredFlushMount::start(scratch / "mnt", kNobody);
//   ASSERT_TRUE(mount);
//   int fd = ::open(mount->file().c_str(), O_WRONLY);   // as that user
//   // ::close(fd) would wait until `mount` goes
//
// Starting it needs root (mount(2)) and /dev/fuse. Destruction kills the
// server, which ends every close still waiting, reaps it and detaches the
// mount.
//
// UnansweredFlushPeer is the peer that serves such a mount and holds its
// file, as a test of what it can hand the daemon needs one:
//
//   const UnansweredFlushPeer peer(scratch / "peer-fuse", [&](int file) {
//     return hand_over(socket, file);   // as nobody
//   });
//   ASSERT_EQ(peer.trouble(), "");

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qv_testkit/forked_child.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

class UnansweredFlushMount {
 public:
  // Mounts at `mount_point` (an empty directory) with the server running as
  // `uid`, who alone may reach the mount; nothing when mounting or forking
  // failed.
  [[nodiscard]] static std::optional<UnansweredFlushMount> start(
      const std::filesystem::path& mount_point, uid_t uid);

  UnansweredFlushMount(UnansweredFlushMount&& other) noexcept;
  UnansweredFlushMount& operator=(UnansweredFlushMount&&) = delete;
  UnansweredFlushMount(const UnansweredFlushMount&) = delete;
  UnansweredFlushMount& operator=(const UnansweredFlushMount&) = delete;
  ~UnansweredFlushMount();

  // The mount's one file, empty and writable by its user.
  [[nodiscard]] std::filesystem::path file() const { return mount_point_ / "file"; }

 private:
  UnansweredFlushMount(std::filesystem::path mount_point, pid_t server)
      : mount_point_(std::move(mount_point)), server_(server) {}

  std::filesystem::path mount_point_;
  pid_t server_ = -1;
};

// A process of nobody's holding open the one file of an UnansweredFlushMount
// of nobody's, and doing with it what `with_file` does.
class UnansweredFlushPeer {
 public:
  // Makes `mount_point` (its parent must exist), mounts there, and forks the
  // peer: it drops to nobody, opens the file and returns what `with_file`
  // returns. It never closes the file: its exit does that, once the server
  // is gone.
  UnansweredFlushPeer(const std::filesystem::path& mount_point,
                      const std::function<bool(int file)>& with_file);

  // Empty when the peer did its part; otherwise what failed.
  [[nodiscard]] std::string trouble() const;

 private:
  std::filesystem::path mount_point_;
  // Declared before the mount, so that it goes after it: the peer's own
  // copy of the file closes as the peer ends, and waits until the server is
  // gone.
  std::optional<qv_testkit::ForkedChild> peer_;
  std::optional<UnansweredFlushMount> mount_;
};

}  // namespace qv_fs_snapshots_daemon::peer_testing
