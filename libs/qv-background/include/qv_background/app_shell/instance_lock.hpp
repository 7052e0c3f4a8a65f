#pragma once
// One resident launcher per user: an exclusive flock on an empty lock file,
// held from start-up to exit. The lock belongs to the open descriptor, so
// the process ending releases it; the file stays on disk.
//
//   auto taken = acquire_instance_lock(instance_lock_path(environment), host);
//   if (!taken) return std::unexpected(taken.error());
//   if (const auto* running = std::get_if<InstanceAlreadyRunning>(&*taken)) {
//     write_diagnostic(running->diagnostic());   // and exit 0
//     return {};
//   }
//   InstanceLock lock = std::get<InstanceLock>(*std::move(taken));

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "qv_base/error_chain.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background {

// The lock file is created owner-only: a lock file another user can open is
// a lock another user can hold.
inline constexpr ::mode_t kInstanceLockFileMode = 0600;

class InstanceLock {
 public:
  InstanceLock(std::filesystem::path path, qv_base::UniqueFd file, qv_base::FlockGuard lock)
      : path_(std::move(path)), file_(std::move(file)), lock_(std::move(lock)) {}

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  qv_base::UniqueFd file_;
  qv_base::FlockGuard lock_;  // after file_: unlocks before the file closes
};

// Another process holds the lock; nothing of this one is kept.
struct InstanceAlreadyRunning {
  std::filesystem::path lock_path;

  // "qv-background is already running (instance lock <path>)".
  [[nodiscard]] std::string diagnostic() const;
};

// Creates the lock's missing directories (0700) and the file (0600, never
// truncated), then takes the lock without waiting. Fails with "creating
// <dir>", "opening the instance lock <path>" or "locking <path>", each
// caused by the system's error.
[[nodiscard]] std::expected<std::variant<InstanceLock, InstanceAlreadyRunning>, qv_base::ErrorChain>
acquire_instance_lock(const std::filesystem::path& path, qv_platform::HostCalls& host);

}  // namespace qv_background
