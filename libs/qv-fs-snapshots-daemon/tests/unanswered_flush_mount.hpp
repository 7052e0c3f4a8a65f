#pragma once
// A peer's FUSE mount whose server never answers FLUSH
// (qv_testkit::UnansweredFlushMount), served and held by nobody.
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
#include "qv_testkit/unanswered_flush_mount.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

using qv_testkit::UnansweredFlushMount;

// A process of nobody's holding open the one file of an UnansweredFlushMount
// of nobody's, and doing with it what `with_file` does.
class UnansweredFlushPeer {
 public:
  // Makes `mount_point` (its parent must exist), mounts there, and forks the
  // peer: it drops to nobody, opens the file and returns what `with_file`
  // returns. It never closes the file: its exit does that, once the server
  // is gone.
  UnansweredFlushPeer(
      const std::filesystem::path& mount_point, const std::function<bool(int file)>& with_file,
      UnansweredFlushMount::AlsoUnanswered also = UnansweredFlushMount::AlsoUnanswered::nothing);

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
