#pragma once
// A FUSE mount whose server holds every name looked up in it, unanswered,
// until the test lets them go: whoever looks a name up there, root
// included, waits in the kernel as it would for a peer's own FUSE server
// that never answers, or for a directory lock the peer holds along the way.
//
//   auto mount = HeldLookupMount::start(scratch / "held");
//   ASSERT_TRUE(mount);
//   // someone opens scratch / "held" / "name" ...
//   ASSERT_TRUE(mount->lookup_arrived(kPatience));
//   mount->release();   // that lookup ends in ENOENT, and every later one at once
//
// A root's qv_testkit::HeldRequestMount holding LOOKUP, open to every user
// (only its one file, "file", is found). Starting it needs root (mount(2))
// and /dev/fuse. Destruction kills the server, which ends a lookup still
// held, reaps it and detaches the mount.

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "qv_testkit/held_request_mount.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

class HeldLookupMount {
 public:
  // Mounts at `mount_point` (an empty directory), open to every user;
  // nothing when mounting or forking failed.
  [[nodiscard]] static std::optional<HeldLookupMount> start(
      const std::filesystem::path& mount_point) {
    auto mount = qv_testkit::HeldRequestMount::start(mount_point,
                                                     {.held = qv_testkit::FuseRequest::lookup,
                                                      .also_held = std::nullopt,
                                                      .owner = 0,
                                                      .access = qv_testkit::MountAccess::everyone});
    if (!mount)
      return std::nullopt;
    return HeldLookupMount(*std::move(mount));
  }

  // Whether the server got one more lookup to hold within `patience`.
  [[nodiscard]] bool lookup_arrived(std::chrono::milliseconds patience) const {
    return mount_.request_arrived(patience);
  }

  // Lets the server answer the lookups it holds, and all that follow.
  void release() { mount_.release(); }

 private:
  explicit HeldLookupMount(qv_testkit::HeldRequestMount mount) : mount_(std::move(mount)) {}

  qv_testkit::HeldRequestMount mount_;
};

}  // namespace qv_fs_snapshots_daemon::peer_testing
