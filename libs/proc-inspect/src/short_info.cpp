/*
 * Turns one record query into a decoded ShortInfo or a classified error. The source is asked once
 * for a record, and the byte count chooses between decoding, a short read and the errno switch.
 * Signal 0 is tried only when no bytes came back with errno 0 or ESRCH, since only there the
 * verdict depends on whether the process still exists.
 */
#include "qv_proc_inspect/short_info.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "qv_base/utf8.hpp"

namespace qv_proc_inspect::macos::libproc::task_info {
namespace {

constexpr std::string_view kFlavor = "PROC_PIDT_SHORTBSDINFO";
constexpr int kRecordBytes = sizeof(ShortBsdRecord);

using Kind = ShortInfoError::Kind;

ShortInfoError error_for(Kind kind, pid_t pid, std::string message = {}) {
  return {kind, pid, std::move(message)};
}

std::string pid_text(pid_t pid) {
  return std::to_string(pid);
}

// A signal-0 test that fails with anything but EPERM means the process is
// gone; EPERM means it exists but belongs to someone else.
bool still_exists(ProcessRecordSource& source, pid_t pid) {
  const int error = source.signal_zero(pid);
  return error == 0 || error == EPERM;
}

ShortInfo decode(const ShortBsdRecord& record) {
  // The view ends with the array, since comm may fill all 16 bytes without a zero. Then find gives
  // npos and substr keeps everything; "sleep" followed by a zero is cut at 5.
  const std::string_view comm(record.comm.data(), record.comm.size());
  return ShortInfo{
      .name = qv_base::utf8_lossy(comm.substr(0, comm.find('\0'))),
      .status = ProcStatus::from_raw(record.status),
      .pid = record.pid,
      .ppid = record.ppid,
      .pgid = record.pgid,
      .uid = record.uid,
  };
}

}  // namespace

ProcStatus ProcStatus::from_raw(std::uint32_t raw) noexcept {
  constexpr std::array kKnown{Kind::Idle, Kind::Running, Kind::Sleeping, Kind::Stopped,
                              Kind::Zombie};
  // Raw values count from 1, so 3 picks index 2, Sleeping. Testing for 0 first keeps raw - 1 from
  // wrapping to a huge index.
  if (raw >= 1 && raw <= kKnown.size())
    return {kKnown[raw - 1], raw};
  return {Kind::Unknown, raw};
}

std::expected<ShortInfo, ShortInfoError> short_info(pid_t pid) {
  return short_info(pid, kernel_process_records());
}

std::expected<ShortInfo, ShortInfoError> short_info(pid_t pid, ProcessRecordSource& source) {
  // To kill, 0 and negative pids mean groups of processes, so a signal-0 test on them could not
  // tell whether one process exists.
  if (pid <= 0)
    return std::unexpected(error_for(Kind::InvalidPid, pid));

  std::array<std::byte, kRecordBytes> buffer{};
  const RecordAnswer answer = source.short_bsd_record(pid, buffer);

  if (answer.bytes == kRecordBytes) {
    ShortBsdRecord record;
    // Copied rather than cast, because a byte array need not be aligned for the record's 32-bit
    // fields.
    std::memcpy(&record, buffer.data(), sizeof record);
    return decode(record);
  }
  // Takes every positive count but 64, larger ones too, so the switch below sees only zero or
  // negative counts, where errno carries the meaning.
  if (answer.bytes > 0) {
    return std::unexpected(error_for(Kind::ShortRead, pid,
                                     std::string(kFlavor) + " for pid " + pid_text(pid) +
                                         " returned " + std::to_string(answer.bytes) +
                                         " bytes, expected " + std::to_string(kRecordBytes)));
  }
  switch (answer.error) {
    case 0:
      if (!still_exists(source, pid))
        return std::unexpected(error_for(Kind::NoSuchProcess, pid));
      return std::unexpected(
          error_for(Kind::Failed, pid,
                    std::string(kFlavor) + " for pid " + pid_text(pid) + " returned nothing"));
    case EPERM:
    case EACCES:
      return std::unexpected(error_for(
          Kind::PermissionDenied, pid,
          std::string(kFlavor) + " for pid " + pid_text(pid) +
              ": the kernel only describes processes of the caller's effective uid (errno " +
              std::to_string(answer.error) + ")"));
    case ESRCH:
      // A zombie is still found by signal 0 but no longer described.
      return std::unexpected(
          error_for(still_exists(source, pid) ? Kind::NotDescribed : Kind::NoSuchProcess, pid));
    default:
      return std::unexpected(error_for(
          Kind::Failed, pid,
          std::string(kFlavor) + " for pid " + pid_text(pid) +
              " failed: " + std::error_code(answer.error, std::system_category()).message()));
  }
}

}  // namespace qv_proc_inspect::macos::libproc::task_info
