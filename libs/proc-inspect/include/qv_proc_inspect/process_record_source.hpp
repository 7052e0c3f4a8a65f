#pragma once
// Where short process records come from: the kernel's process table, or a
// scripted stand-in in tests.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv_proc_inspect {

// The 64-byte short BSD process record, in the kernel's field order.
struct ShortBsdRecord {
  std::uint32_t pid;
  std::uint32_t ppid;
  std::uint32_t pgid;
  std::uint32_t status;       // 1 idle, 2 running, 3 sleeping, 4 stopped, 5 zombie
  std::array<char, 16> comm;  // not necessarily zero-terminated
  std::uint32_t flags;
  std::uint32_t uid;  // effective
  std::uint32_t gid;  // effective
  std::uint32_t ruid;
  std::uint32_t rgid;
  std::uint32_t svuid;
  std::uint32_t svgid;
  std::uint32_t reserved;
};
static_assert(sizeof(ShortBsdRecord) == 64);

// The answer of one record query, shaped like the kernel call's: the number
// of bytes written, or zero or less with `error` holding errno (0 when the
// kernel set none).
struct RecordAnswer {
  int bytes = 0;
  int error = 0;
};

class ProcessRecordSource {
 public:
  virtual ~ProcessRecordSource() = default;

  // Writes the record of `pid` into `buffer`.
  virtual RecordAnswer short_bsd_record(pid_t pid, std::span<std::byte> buffer) = 0;
  // kill(pid, 0): 0 when the signal could be sent, else errno.
  virtual int signal_zero(pid_t pid) = 0;
};

// The running kernel. On Linux the records are built from /proc/<pid>/stat
// and /proc/<pid>/status and follow the macOS rules: zombies and dead
// processes are not described (ESRCH), and a caller that is not root is only
// told about processes of its own effective uid (EPERM).
[[nodiscard]] ProcessRecordSource& kernel_process_records();

}  // namespace qv_proc_inspect
