/*
 * Appends timestamped lines to two debug files in one directory, one stamped in epoch seconds and
 * the other with a UTC date. Logging is best effort: failures to open or write are dropped, so
 * callers never have to handle them.
 */
#include "quorvelfs_fskit/debug_files.hpp"

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quorvelfs_fskit {
namespace {

// "1738310709.123"
std::string epoch_seconds_text(std::chrono::system_clock::time_point now) {
  // Microseconds since the epoch fit a double exactly at present-day values, so the three decimals
  // printed below are reliable.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1e6);
  return text;
}

// "2025-01-31 08:05:09 +0000"
std::string utc_date_text(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

}  // namespace

DebugFiles::DebugFiles(std::shared_ptr<qv_platform::HostCalls> host, qv_base::Clock& clock,
                       std::filesystem::path directory)
    : host_(std::move(host)), clock_(clock), directory_(std::move(directory)) {}

void DebugFiles::dbg(std::string_view text) const {
  append(kDebugFileName, epoch_seconds_text(clock_.wall_now()) + ": " + std::string(text) + "\n");
}

void DebugFiles::debug_log(std::string_view text) const {
  append(kXattrDebugFileName, utc_date_text(clock_.wall_now()) + ": " + std::string(text) + "\n");
}

// The file is opened anew for each line and created with owner-only access if missing. O_NOFOLLOW
// makes the open fail when the file name is a symbolic link, and the line is then lost.
void DebugFiles::append(std::string_view file_name, const std::string& line) const {
  auto file = host_->open(directory_ / file_name,
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!file)
    return;
  // One write: O_APPEND places it whole at the end, past any other writer's.
  (void)host_->write(file->get(), line);
}

}  // namespace quorvelfs_fskit
