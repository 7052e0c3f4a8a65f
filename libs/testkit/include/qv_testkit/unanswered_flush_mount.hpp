#pragma once
// A FUSE mount whose server, a process of the given user's, answers what it
// takes to open its one file, "file", and never answers a FLUSH: every
// close(2) of a descriptor of that file, on whatever thread or process,
// waits until the server ends. It is what a peer can serve from its own
// FUSE mount and hand over as a descriptor.
//
//   auto mount = qv_testkit::UnansweredFlushMount::start(scratch / "mnt", 65534);
//   ASSERT_TRUE(mount);
//   int fd = ::open(mount->file().c_str(), O_WRONLY);   // as that user
//   // ::close(fd) would wait until `mount` goes
//
// A HeldRequestMount holding FLUSH that is never released. Starting it needs
// root (mount(2)) and /dev/fuse. Destruction kills the server, which ends
// every close still waiting, reaps it and detaches the mount.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "qv_testkit/held_request_mount.hpp"

namespace qv_testkit {

class UnansweredFlushMount {
 public:
  // What the server never answers besides FLUSH.
  enum class AlsoUnanswered {
    nothing,
    // GETATTR, on a mount every user reaches (allow_other): whoever asks
    // after an open descriptor's attributes (fstat), root included, waits
    // as long as every close does.
    file_attributes,
  };

  // Mounts at `mount_point` (an empty directory) with the server running as
  // `uid`, who alone may reach the mount unless `also` says otherwise;
  // nothing when mounting or forking failed.
  [[nodiscard]] static std::optional<UnansweredFlushMount> start(
      const std::filesystem::path& mount_point, uid_t uid,
      AlsoUnanswered also = AlsoUnanswered::nothing) {
    const bool attributes = also == AlsoUnanswered::file_attributes;
    auto mount = HeldRequestMount::start(
        mount_point, {.held = FuseRequest::flush,
                      .also_held = attributes ? std::optional(FuseRequest::getattr) : std::nullopt,
                      .owner = uid,
                      .access = attributes ? MountAccess::everyone : MountAccess::owner});
    if (!mount)
      return std::nullopt;
    return UnansweredFlushMount(*std::move(mount));
  }

  // The mount's one file, empty and writable by its user.
  [[nodiscard]] std::filesystem::path file() const { return mount_.file(); }

 private:
  explicit UnansweredFlushMount(HeldRequestMount mount) : mount_(std::move(mount)) {}

  HeldRequestMount mount_;
};

}  // namespace qv_testkit
