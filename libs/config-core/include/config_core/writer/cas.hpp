#pragma once
// Publishing a new version of a configuration file by compare-and-swap.
//
// The new text goes to a temporary file beside the target, is flushed, and
// replaces the target in one step: an exchange where the file system has
// one, else a rename. Cooperating writers serialise on a sidecar lock file;
// a writer that ignores the lock is caught because the file replaced must
// still be the one the patch read, and the read, patch and publish cycle is
// then repeated from the new content.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace config_core::writer {

struct CasOptions {
  std::uint64_t max_conflicts = 5;           // the next conflict fails the write
  std::optional<std::uint32_t> create_mode;  // mode of a file that does not exist yet
  bool owner_only = false;   // strip group and other bits; rewrite even when unchanged
  bool rename_only = false;  // never try the exchange
};

enum class Publication : std::uint8_t { Exchanged = 0, Renamed = 1, Unchanged = 2 };

struct CasOutcome {
  std::filesystem::path requested;
  std::filesystem::path target;
  bool via_symlink = false;
  std::uint64_t conflicts = 0;  // met before the publication succeeded
  Publication published = Publication::Unchanged;
};

// The current text of the file (empty when it does not exist) to its new
// text, or an error returned unchanged. Called once per attempt.
using ConfigPatch =
    std::function<std::expected<std::string, qv_base::ErrorChain>(const std::string&)>;

[[nodiscard]] std::expected<CasOutcome, qv_base::ErrorChain> commit_patch_cas(
    qv_platform::HostCalls& host, const std::filesystem::path& path, const ConfigPatch& patch,
    const CasOptions& options);

// Numbers the temporary files of this process, so that threads never share
// one; the process id in the name separates processes.
extern std::atomic<std::uint64_t> TEMP_COUNTER;

// The lock file "{name}.lock" beside the target, held exclusively for one
// commit. Created when missing, never truncated or removed; dropping it
// unlocks and closes it.
class SidecarLock {
 public:
  [[nodiscard]] static std::expected<SidecarLock, qv_base::ErrorChain> acquire(
      qv_platform::HostCalls& host, const std::filesystem::path& directory,
      const std::filesystem::path& target);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  SidecarLock(std::filesystem::path path, qv_base::UniqueFd fd, qv_base::FlockGuard guard)
      : path_(std::move(path)), fd_(std::move(fd)), guard_(std::move(guard)) {}

  std::filesystem::path path_;
  qv_base::UniqueFd fd_;
  qv_base::FlockGuard guard_;  // after fd_: unlocks before the file closes
};

// The temporary path of a completed exchange, which now holds the file that
// was replaced.
class Swapped {
 public:
  Swapped(qv_platform::HostCalls& host, std::filesystem::path temporary)
      : host_(&host), temporary_(std::move(temporary)) {}

  [[nodiscard]] const std::filesystem::path& temporary() const noexcept { return temporary_; }
  // Removes the replaced file.
  void commit();
  // Puts the replaced file back at `target` and removes the temporary path;
  // only a failed exchange back is an error.
  [[nodiscard]] qv_platform::HostResult<void> restore(const std::filesystem::path& target);

 private:
  qv_platform::HostCalls* host_;
  std::filesystem::path temporary_;
};

// Flushes a directory's entries to stable storage; errors are ignored.
void sync_parent(qv_platform::HostCalls& host, const std::filesystem::path& directory);

}  // namespace config_core::writer
