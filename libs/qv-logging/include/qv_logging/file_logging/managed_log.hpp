#pragma once
// A log file of bounded size with a fixed number of numbered rotations, in a
// managed directory, shared safely by several processes:
//
//   N      the active file          N.1 … N.K  rotations, newest first (K = retained − 1)
//   N.lock the lock file; nothing is written to it
//
// Every record is written under an exclusive advisory lock on N.lock, after
// checking again that the directory and the lock file are the ones that were
// opened. A record is never split across files or truncated, and no file
// grows beyond the bound: a record that does not fit in what is left of N
// rotates first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_logging/error.hpp"
#include "qv_logging/file_logging/managed_directory.hpp"

namespace qv_logging::file_logging {

struct LogBounds {
  std::uint64_t max_file_size_bytes;  // at least 1
  std::uint64_t retained_files;       // the active file and its rotations, 2 to 1000
};

// "d.log" and 3 give "d.log.3".
[[nodiscard]] std::string rotated_name(std::string_view name, std::uint64_t number);
// "d.log" and "lock" give "d.log.lock".
[[nodiscard]] std::string suffixed_name(std::string_view name, std::string_view suffix);

class ManagedLog {
 public:
  // Opens (creating) N.lock, then under its lock: checks the directory and
  // the lock file, removes rotations numbered retained_files or above,
  // checks N and every N.n that exists, creates N, and rotates at once when
  // N has already reached the bound. `log_path` is named in the errors.
  [[nodiscard]] static Result<ManagedLog> prepare(ManagedDirectory directory,
                                                  std::string active_name, LogBounds bounds,
                                                  const std::filesystem::path& log_path);

  // Appends one whole record, rotating first when it does not fit. A record
  // longer than the bound is refused (invalid input).
  [[nodiscard]] Result<void> write_record_bounded(std::string_view record);

  [[nodiscard]] const LogBounds& bounds() const noexcept { return bounds_; }

 private:
  ManagedLog(ManagedDirectory directory, std::string active_name, qv_base::UniqueFd lock,
             LogBounds bounds);

  [[nodiscard]] Result<qv_base::FlockGuard> lock() const;
  // The checks every locked step starts with.
  [[nodiscard]] Result<void> validate_locked() const;
  [[nodiscard]] Result<void> prepare_locked() const;
  // The rest require the lock to be held.
  [[nodiscard]] Result<void> rotate_locked() const;
  [[nodiscard]] Result<void> prune_extra_rotations_locked() const;
  [[nodiscard]] Result<bool> exists(const std::string& name) const;
  // Opens `name` without creating it, which checks it, and closes it again.
  [[nodiscard]] Result<void> validate_existing(const std::string& name) const;
  [[nodiscard]] Result<qv_base::UniqueFd> open_active() const;
  [[nodiscard]] Result<std::uint64_t> size_of(const qv_base::UniqueFd& file) const;
  [[nodiscard]] std::string numbered(std::uint64_t number) const;

  ManagedDirectory directory_;
  std::string active_name_;
  std::string lock_name_;
  qv_base::UniqueFd lock_;
  LogBounds bounds_;
};

}  // namespace qv_logging::file_logging
