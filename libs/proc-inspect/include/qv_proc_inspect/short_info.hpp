#pragma once
// The kernel's short description of a process: name, run state, parent,
// group and effective user.
//
// The query follows the macOS short BSD process record
// (proc_pidinfo / PROC_PIDT_SHORTBSDINFO); on Linux the record is read from
// /proc with the same answers, including the one that matters most to
// callers: a process that has exited but was not reaped yet is not described
// (NotDescribed) although a signal-0 test still finds it.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

#include "qv_proc_inspect/process_record_source.hpp"

namespace qv_proc_inspect::macos::libproc::task_info {

// The record's run state.
struct ProcStatus {
  enum class Kind : std::uint8_t { Idle, Running, Sleeping, Stopped, Zombie, Unknown };

  Kind kind = Kind::Unknown;
  std::uint32_t raw = 0;  // the run-state value as the kernel gave it

  // 1 Idle, 2 Running, 3 Sleeping, 4 Stopped, 5 Zombie, anything else Unknown.
  [[nodiscard]] static ProcStatus from_raw(std::uint32_t raw) noexcept;

  friend bool operator==(const ProcStatus&, const ProcStatus&) = default;
};

struct ShortInfo {
  std::string name;  // the command name, at most 16 bytes, lossy UTF-8
  ProcStatus status;
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
  std::uint32_t uid = 0;  // effective user id

  friend bool operator==(const ShortInfo&, const ShortInfo&) = default;
};

struct ShortInfoError {
  enum class Kind : std::uint8_t {
    NoSuchProcess,     // no record, and a signal-0 test finds no process
    PermissionDenied,  // the kernel refused (EPERM or EACCES); see `message`
    InvalidPid,        // zero or negative
    NotDescribed,      // no record (ESRCH) although the process still exists
    Failed,            // any other failure; see `message`
    ShortRead,         // a record of the wrong size; see `message`
  };

  Kind kind = Kind::Failed;
  pid_t pid = 0;        // the pid asked about
  std::string message;  // PermissionDenied, Failed and ShortRead only

  friend bool operator==(const ShortInfoError&, const ShortInfoError&) = default;
};

// Describes process `pid` as the running kernel sees it.
[[nodiscard]] std::expected<ShortInfo, ShortInfoError> short_info(pid_t pid);

// The same, asking `source` instead of the kernel.
[[nodiscard]] std::expected<ShortInfo, ShortInfoError> short_info(pid_t pid,
                                                                  ProcessRecordSource& source);

}  // namespace qv_proc_inspect::macos::libproc::task_info
