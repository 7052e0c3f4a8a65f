#pragma once
// The trampoline log of sandboxed launches: a plain text file to which a
// launch and its relay append lines a person reads when a sandboxed program
// does not start, the child's own lines (between fork and exec) among them.
//
//   auto log = TrampolineLog::open(trampoline_log_path());
//   log->append_stamped("launch request: workdir=" + trampoline_field(workdir));
//   // "[2026-01-02 03:04:05.678] launch request: workdir=\"/w\""
//
// The daemon runs as root while the log lives in a user's home, so the file
// is a bounded log of the logging library (qv_logging::file_logging): its
// directory is reached without following a link root does not control
// (missing directories are created, 0700), the file and its numbered
// rotations are singly linked regular files of mode 0600 opened without
// following links, and no file grows beyond its bound: a line that does not
// fit rotates first. A log that cannot be opened never fails a launch: each
// append then emits the warning "failed to append trampoline log".
//
// Every text a request supplies reaches a line only through
// trampoline_field: with its secrets replaced, cut to a bounded length and
// quoted, so it can neither start a line of its own nor grow the file by
// more than its bound.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_logging/file_logging/managed_log.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

inline constexpr std::string_view kTrampolineLogName = "quorvelfs-trampoline.log";
// As the daemon's own log: five files of 10 MiB at most.
inline constexpr qv_logging::file_logging::LogBounds kTrampolineLogBounds{
    .max_file_size_bytes = 10 * 1024 * 1024, .retained_files = 5};
// The most of one field a line shows, and of a list's items.
inline constexpr std::size_t kTrampolineFieldBytes = 512;
inline constexpr std::size_t kTrampolineListItems = 16;

// The log of this daemon's environment: "/Users/{SUDO_USER}/Library/Logs/
// quorvel" when SUDO_USER is set and UTF-8, else "{HOME}/Library/Logs/
// quorvel", else "/tmp/quorvel-logs"; with kTrampolineLogName inside.
[[nodiscard]] std::filesystem::path trampoline_log_path();

// "2026-01-02 03:04:05.678" in local time.
[[nodiscard]] std::string trampoline_timestamp(std::chrono::system_clock::time_point when);

// `text` as a line shows it: secrets replaced, at most kTrampolineFieldBytes
// of it (cut where a character starts), in quoted form (qv_base::quoted),
// and for a longer text "...({n} bytes)" after the closing quote.
[[nodiscard]] std::string trampoline_field(std::string_view text);
// "[" the first kTrampolineListItems items as fields, separated by ", ",
// and ", ...({n} items)" when there are more, "]".
[[nodiscard]] std::string trampoline_list(std::span<const std::string> items);

class TrampolineLog {
 public:
  [[nodiscard]] static std::shared_ptr<const TrampolineLog> open(
      const std::filesystem::path& path,
      qv_logging::file_logging::LogBounds bounds = kTrampolineLogBounds,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

  // Writes `line`, its secrets replaced by their placeholders, and a line
  // feed, as one record.
  void append(std::string_view line) const;
  // Writes "[{timestamp}] {line}" and a line feed.
  void append_stamped(std::string_view line) const;
  // Appends each line of what a child wrote before it ran its program.
  void append_child_lines(std::string_view written) const;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  TrampolineLog(std::filesystem::path path,
                std::optional<qv_logging::file_logging::ManagedLog> file, std::string open_error);

  std::filesystem::path path_;
  // Appending changes what is on disk, not this object.
  mutable std::optional<qv_logging::file_logging::ManagedLog> file_;
  std::string open_error_;
};

}  // namespace qv_fs_snapshots_daemon::server
