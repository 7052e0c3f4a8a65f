#pragma once
// A FUSE mount served by a raw server of the test's own that answers what a
// test needs of it (the root directory, its one empty file, "file", and its
// one empty directory, "dir": looking up, attributes, opening, reading,
// flushing and releasing; a new directory is refused as on a read-only
// volume) and holds
// every request of the kind (or two) the test names unanswered until the test
// lets them go. Whoever makes such a request, on whatever thread or process,
// waits in the kernel as it would for a peer's own FUSE server that never
// answers.
//
//   auto mount = qv_testkit::HeldRequestMount::start(
//       scratch / "mnt", {.held = qv_testkit::FuseRequest::lookup, .also_held = std::nullopt,
//                         .owner = 0, .access = qv_testkit::MountAccess::everyone});
//   ASSERT_TRUE(mount);
//   // someone opens scratch / "mnt" / "name" ...
//   ASSERT_TRUE(mount->request_arrived(kPatience));
//   mount->release();   // that lookup ends in ENOENT, and every later one is answered at once
//
// A server told to hold only once asked answers everything until the test
// calls hold(): a request that reaches it after a place was looked up and
// checked is held, as a peer's server may answer a check and hold what
// follows.
//
// The server goes on answering the other kinds while it holds some. It
// keeps up to 128 held requests; past that it reads nothing more until
// released. Starting it needs root (mount(2)) and /dev/fuse. Destruction
// kills the server, which ends every request still held, reaps it and
// detaches the mount.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {

// The kinds of request a test can have the server hold.
enum class FuseRequest : std::uint8_t { lookup, getattr, setattr, mkdir, open, read, flush };

// Who may reach the mount: its owner alone (FUSE's rule, which keeps even
// root out), or every user.
enum class MountAccess : std::uint8_t { owner, everyone };

// When the server starts holding: from its first request, or once the test
// calls hold().
enum class HoldFrom : std::uint8_t { start, asked };

struct HeldRequestSettings {
  FuseRequest held = FuseRequest::flush;
  // A second kind held alongside the first, if any (a file whose closes and
  // attributes both never come, say).
  std::optional<FuseRequest> also_held;
  // Whose the mount, its root, its file and its server process are.
  uid_t owner = 0;
  MountAccess access = MountAccess::owner;
  HoldFrom from = HoldFrom::start;
};

class HeldRequestMount {
 public:
  // Mounts at `mount_point` (an empty directory) and forks the server,
  // which runs as the owner; nothing when mounting or forking failed.
  [[nodiscard]] static std::optional<HeldRequestMount> start(
      const std::filesystem::path& mount_point, HeldRequestSettings settings);

  HeldRequestMount(HeldRequestMount&& other) noexcept;
  HeldRequestMount& operator=(HeldRequestMount&&) = delete;
  HeldRequestMount(const HeldRequestMount&) = delete;
  HeldRequestMount& operator=(const HeldRequestMount&) = delete;
  ~HeldRequestMount();

  // The mount's one file, empty and writable by every user who may reach it.
  [[nodiscard]] std::filesystem::path file() const { return mount_point_ / "file"; }
  // The mount's one directory, empty, its owner's.
  [[nodiscard]] std::filesystem::path directory() const { return mount_point_ / "dir"; }

  // Whether the server took one more request to hold (each is reported
  // once) within `patience`.
  [[nodiscard]] bool request_arrived(std::chrono::milliseconds patience) const;

  // With HoldFrom::asked: the server holds the requests of the kinds named
  // that it reads from now on.
  void hold();

  // Lets the server answer the requests it holds, and every later one at
  // once.
  void release();

 private:
  HeldRequestMount(std::filesystem::path mount_point, pid_t server, qv_base::UniqueFd arrived,
                   qv_base::UniqueFd hold, qv_base::UniqueFd release)
      : mount_point_(std::move(mount_point)),
        server_(server),
        arrived_(std::move(arrived)),
        hold_(std::move(hold)),
        release_(std::move(release)) {}

  std::filesystem::path mount_point_;
  pid_t server_ = -1;
  qv_base::UniqueFd arrived_;  // a byte from the server for each request it holds
  qv_base::UniqueFd hold_;     // closed to have the server start holding
  qv_base::UniqueFd release_;  // closed to let the server answer
};

}  // namespace qv_testkit
