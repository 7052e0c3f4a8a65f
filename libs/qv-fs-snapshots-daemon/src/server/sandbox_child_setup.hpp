#pragma once
// What a sandboxed child does between fork and exec: change root (chroot
// variant, into the directory checked, by its descriptor), groups, group and user, then working
// directory (as the user, inside the new root), then apply its Seatbelt profile; each step is told
// to the trampoline log (through a pipe the daemon reads once the spawn is
// over) and, in the chroot variant, to the child's standard error
// ("PREEXEC: …").
//
// Every value is prepared by the daemon before the fork; run() makes only
// async-signal-safe calls.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_platform/child_launch.hpp"
#include "qv_platform/sandbox_init.hpp"
#include "qv_sandbox_macos/apply.hpp"

namespace qv_fs_snapshots_daemon::server {

// The new root: the directory the daemon checked, open as `directory_fd`,
// which the child enters and makes its root, never looking its path up
// again.
struct ChildChroot {
  int directory_fd = -1;
  std::size_t path_bytes = 0;  // of the checked canonical path, for the log
  std::string display;         // that path quoted
};

struct ChildSetupValues {
  int log_fd = -1;  // a pipe the daemon appends to the trampoline log, or -1
  std::optional<ChildChroot> chroot;
  std::string workdir;          // NUL-free; empty names no directory and fails the start
  std::string workdir_display;  // quoted
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the supplementary groups of the target user
  std::optional<qv_sandbox_macos::macos::PreparedProfile> profile;  // none: no Seatbelt
  const qv_platform::sandbox::SandboxInitCall* sandbox = nullptr;
};

class SandboxChildSetup final : public qv_platform::child_launch::PreExecHook {
 public:
  explicit SandboxChildSetup(ChildSetupValues values) : values_(std::move(values)) {}

  bool run(qv_platform::child_launch::ChildFailure& failure) const noexcept override;
  // The log pipe, the new root and whatever the sandbox call writes to.
  [[nodiscard]] std::vector<int> descriptors() const override;

 private:
  bool run_chroot_variant(qv_platform::child_launch::ChildFailure& failure) const noexcept;
  bool run_plain_variant(qv_platform::child_launch::ChildFailure& failure) const noexcept;

  ChildSetupValues values_;
};

}  // namespace qv_fs_snapshots_daemon::server
