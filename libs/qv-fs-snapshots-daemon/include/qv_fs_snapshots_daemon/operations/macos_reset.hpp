#pragma once
// The reset of the operating system's file-system extension service. When
// volumes were torn down badly, `livefsd` keeps registrations of mounts that
// no longer exist (phantoms) and `fskitd` piles up character-device
// descriptors; either warrants a reset: stop `fskitd`, wait for it to go,
// empty the `livefsd` mount registry, and detach the product's leaked cache
// disk images. The system starts a fresh `fskitd` on the next mount.
//
//   FskitReset reset{.runner = runner};
//   auto reply = co_await handle_reset_fskit(reset, /*force=*/false);
//   // "fskitd reset not warranted (phantoms=0, fskitd_fds=12); skipped. ..."
//
// The tools (`mount`, `umount`, `killall`, `pgrep`, `lsof`, `plutil`,
// `hdiutil` and PlistBuddy) run directly as the daemon's user, never through
// sudo, with no time limit; every step is best effort and a reset that runs
// always completes.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"

namespace qv_fs_snapshots_daemon::operations {

// Where the extension service keeps its state on the target platform.
struct FskitServicePaths {
  std::filesystem::path livefsd_settings = "/Library/Application Support/livefsd/settings.plist";
  std::string plist_buddy = "/usr/libexec/PlistBuddy";
};

// The pauses of a reset and of a wedge recovery; tests shrink them.
struct FskitResetTiming {
  // Between two looks whether a stopped `fskitd` has gone (5 looks at most).
  std::chrono::nanoseconds service_stop_poll = std::chrono::seconds(1);
  // After the extension process was killed, before the mounts are read.
  std::chrono::nanoseconds after_extension_kill = std::chrono::milliseconds(500);
  // After the forced unmounts, before the service reset.
  std::chrono::nanoseconds after_forced_unmounts = std::chrono::milliseconds(300);
};

struct FskitReset {
  const CommandRunner& runner;  // the door the tools are started through
  FskitServicePaths paths = {};
  FskitResetTiming timing = {};
};

// The mount points of live QuorvelFS volumes in the text `mount` printed:
// the third white-space field of every line that mentions "QuorvelFS", in
// line order.
[[nodiscard]] std::vector<std::string> parse_live_fskit_mounts(std::string_view mount_listing);

// Detects, and resets when warranted or forced, unless a live QuorvelFS
// volume is mounted: that refusal holds even when forced.
[[nodiscard]] asio::awaitable<types::Response> handle_reset_fskit(const FskitReset& reset,
                                                                  bool force);

}  // namespace qv_fs_snapshots_daemon::operations

namespace qv_fs_snapshots_daemon::operations::macos_reset {

inline constexpr std::string_view kFdWarnVariable = "QV_FSKITD_FD_WARN";
inline constexpr std::uint64_t kDefaultFdWarnThreshold = 200;

// The descriptor count from which a reset is warranted, from the variable's
// value: decimal digits with an optional leading "+"; anything else (null,
// empty, a sign, white space, too large) gives 200.
[[nodiscard]] std::uint64_t fd_warn_threshold(const char* value);

struct FskitDetection {
  std::vector<std::string> phantom_mounts;  // registry order, duplicates kept
  std::vector<std::string> live_mounts;     // `mount` order
  std::uint64_t fskitd_fd_count = 0;
  std::uint64_t fd_warn_threshold = kDefaultFdWarnThreshold;

  // "{n} phantom livefsd registration(s)", then "fskitd holding {n}
  // descriptors (>= {threshold})", each when it applies.
  [[nodiscard]] std::vector<std::string> reasons() const;
};

// The command's standard output (invalid UTF-8 replaced) when it exited with
// 0; nothing otherwise or when it could not run.
[[nodiscard]] asio::awaitable<std::optional<std::string>> run_capture_ok(
    const CommandRunner& runner, std::string program, std::vector<std::string> args);
// The standard output whatever the exit; empty when the command could not run.
[[nodiscard]] asio::awaitable<std::string> run_capture_any(const CommandRunner& runner,
                                                           std::string program,
                                                           std::vector<std::string> args);

[[nodiscard]] asio::awaitable<FskitDetection> detect(const FskitReset& reset);
// Character-device descriptors of the first `fskitd` found; 0 without one.
[[nodiscard]] asio::awaitable<std::uint64_t> fskitd_fd_count(const CommandRunner& runner);

// Stops `fskitd`, waits for it to go (5 looks), clears the registry and
// reclaims cache images. Failures are logged only.
[[nodiscard]] asio::awaitable<void> execute(const FskitReset& reset);
// Skipped silently when the settings file cannot be examined.
[[nodiscard]] asio::awaitable<void> clear_livefsd_registry(const FskitReset& reset);
// Unmounts and detaches every attached disk image below "/.cache/quorvel/".
[[nodiscard]] asio::awaitable<void> reclaim_cache_attachments(const FskitReset& reset);
// The property list converted to JSON by `plutil`; nothing when that fails.
[[nodiscard]] asio::awaitable<std::optional<std::string>> plutil_to_json(
    const CommandRunner& runner, std::string property_list);

}  // namespace qv_fs_snapshots_daemon::operations::macos_reset
