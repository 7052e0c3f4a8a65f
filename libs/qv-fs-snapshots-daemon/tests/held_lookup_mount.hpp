#pragma once
// A FUSE mount whose server holds the first name looked up in it, unanswered,
// until the test lets it go: whoever looks a name up there, root included,
// waits in the kernel as it would for a peer's own FUSE server that never
// answers, or for a directory lock the peer holds along the way.
//
//   auto mount = HeldLookupMount::start(scratch / "held");
//   ASSERT_TRUE(mount);
//   // someone opens scratch / "held" / "name" ...
//   ASSERT_TRUE(mount->lookup_arrived(kPatience));
//   mount->release();   // that lookup, and every later one, ends in ENOENT
//
// Starting it needs root (mount(2)) and /dev/fuse. Destruction kills the
// server, which ends a lookup still held, reaps it and detaches the mount.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "qv_base/unique_fd.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

class HeldLookupMount {
 public:
  // Mounts at `mount_point` (an empty directory), open to every user;
  // nothing when mounting or forking failed.
  [[nodiscard]] static std::optional<HeldLookupMount> start(
      const std::filesystem::path& mount_point);

  HeldLookupMount(HeldLookupMount&& other) noexcept;
  HeldLookupMount& operator=(HeldLookupMount&&) = delete;
  HeldLookupMount(const HeldLookupMount&) = delete;
  HeldLookupMount& operator=(const HeldLookupMount&) = delete;
  ~HeldLookupMount();

  // Whether the server got the lookup it holds within `patience`.
  [[nodiscard]] bool lookup_arrived(std::chrono::milliseconds patience) const;

  // Lets the server answer the lookup it holds, and all that follow.
  void release();

 private:
  HeldLookupMount(std::filesystem::path mount_point, pid_t server, qv_base::UniqueFd arrived,
                  qv_base::UniqueFd release)
      : mount_point_(std::move(mount_point)),
        server_(server),
        arrived_(std::move(arrived)),
        release_(std::move(release)) {}

  std::filesystem::path mount_point_;
  pid_t server_ = -1;
  qv_base::UniqueFd arrived_;  // a byte from the server as it holds a lookup
  qv_base::UniqueFd release_;  // closed to let the server answer
};

}  // namespace qv_fs_snapshots_daemon::peer_testing
