#pragma once
// The trampoline log of sandboxed launches: a plain text file to which a
// launch, its relay and the child (between fork and exec) append lines a
// person reads when a sandboxed program does not start.
//
//   auto log = TrampolineLog::open(trampoline_log_path());
//   log->append_stamped("launch request: ...");   // "[2026-01-02 03:04:05.678] launch request:
//   ..." int fd = log->descriptor();                   // for the child's lines
//
// The daemon runs as root while the log lives in a user's home, so the file
// is opened once, before any child exists: its directory is reached without
// following a link root does not control (walk_directory; missing
// directories are created, 0700), the file itself never through a link,
// appending, created 0644, and it must be a regular file. A log that cannot
// be opened never fails a launch: each append then emits the warning
// "failed to append trampoline log".

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

inline constexpr std::string_view kTrampolineLogName = "quorvelfs-trampoline.log";

// The log of this daemon's environment: "/Users/{SUDO_USER}/Library/Logs/
// quorvel" when SUDO_USER is set and UTF-8, else "{HOME}/Library/Logs/
// quorvel", else "/tmp/quorvel-logs"; with kTrampolineLogName inside.
[[nodiscard]] std::filesystem::path trampoline_log_path();

// "2026-01-02 03:04:05.678" in local time.
[[nodiscard]] std::string trampoline_timestamp(std::chrono::system_clock::time_point when);

class TrampolineLog {
 public:
  [[nodiscard]] static std::shared_ptr<const TrampolineLog> open(
      const std::filesystem::path& path,
      qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

  // Writes `line`, its secrets replaced by their placeholders, and a line
  // feed.
  void append(std::string_view line) const;
  // Writes "[{timestamp}] {line}" and a line feed.
  void append_stamped(std::string_view line) const;

  // The open file for a child's lines, or -1.
  [[nodiscard]] int descriptor() const noexcept { return file_.get(); }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  TrampolineLog(std::filesystem::path path, qv_base::UniqueFd file, std::string open_error,
                qv_platform::HostCalls& host);

  std::filesystem::path path_;
  qv_base::UniqueFd file_;
  std::string open_error_;
  qv_platform::HostCalls* host_;
};

}  // namespace qv_fs_snapshots_daemon::server
