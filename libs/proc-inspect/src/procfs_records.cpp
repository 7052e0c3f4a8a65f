// The short BSD process record, built from Linux's /proc.

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "qv_platform/host_calls.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_proc_inspect/process_record_source.hpp"

namespace qv_proc_inspect {
namespace {

struct StatFields {
  std::string comm;
  char state = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
};

struct Ids {
  std::uint32_t real = 0;
  std::uint32_t effective = 0;
  std::uint32_t saved = 0;
};

struct StatusFields {
  Ids uid;
  Ids gid;
};

// The whole of a small /proc file, or the errno of opening or reading it.
std::expected<std::string, int> read_proc_file(const std::string& path) {
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  const auto file = host.open(path, O_RDONLY | O_CLOEXEC);
  if (!file)
    return std::unexpected(file.error().code);
  auto text = host.read_all(file->get());
  if (!text)
    return std::unexpected(text.error().code);
  return *std::move(text);
}

// "pid (comm) state ppid pgrp ...": the name may hold spaces and ")", so it
// ends at the last ")".
std::optional<StatFields> parse_stat(const std::string& stat) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return std::nullopt;
  StatFields fields;
  fields.comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  long ppid = 0;
  long pgid = 0;
  if (!(rest >> fields.state >> ppid >> pgid))
    return std::nullopt;
  fields.ppid = static_cast<std::uint32_t>(ppid);
  fields.pgid = static_cast<std::uint32_t>(pgid);
  return fields;
}

// The "Uid:" and "Gid:" lines: real, effective, saved and file-system ids.
std::optional<StatusFields> parse_status(const std::string& status) {
  StatusFields fields;
  int found = 0;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    Ids* ids = line.starts_with("Uid:")   ? &fields.uid
               : line.starts_with("Gid:") ? &fields.gid
                                          : nullptr;
    if (ids == nullptr)
      continue;
    std::istringstream values(line.substr(4));
    if (!(values >> ids->real >> ids->effective >> ids->saved))
      return std::nullopt;
    ++found;
  }
  if (found != 2)
    return std::nullopt;
  return fields;
}

// Linux state letters in the macOS run-state numbering. Uninterruptible and
// idle sleep are sleep there too; an unfamiliar letter is passed on as its
// character code, which no macOS state uses.
std::uint32_t run_state(char state) {
  switch (state) {
    case 'R':
      return 2;
    case 'S':
    case 'D':
    case 'I':
      return 3;
    case 'T':
    case 't':
      return 4;
    default:
      return static_cast<unsigned char>(state);
  }
}

class ProcfsRecords final : public ProcessRecordSource {
 public:
  RecordAnswer short_bsd_record(pid_t pid, std::span<std::byte> buffer) override {
    if (buffer.size() < sizeof(ShortBsdRecord))
      return {0, EINVAL};
    const std::string dir = "/proc/" + std::to_string(pid);
    const auto stat_text = read_proc_file(dir + "/stat");
    if (!stat_text)
      return {0, gone_or(stat_text.error())};
    const auto status_text = read_proc_file(dir + "/status");
    if (!status_text)
      return {0, gone_or(status_text.error())};
    const auto stat = parse_stat(*stat_text);
    const auto status = parse_status(*status_text);
    if (!stat || !status)
      return {0, EIO};
    // Like the macOS kernel, which has no record for a process that exited.
    if (stat->state == 'Z' || stat->state == 'X')
      return {0, ESRCH};
    const uid_t caller = qv_platform::effective_uid();
    if (caller != 0 && caller != status->uid.effective)
      return {0, EPERM};

    ShortBsdRecord record{};
    record.pid = static_cast<std::uint32_t>(pid);
    record.ppid = stat->ppid;
    record.pgid = stat->pgid;
    record.status = run_state(stat->state);
    std::memcpy(record.comm.data(), stat->comm.data(),
                std::min(stat->comm.size(), record.comm.size()));
    record.uid = status->uid.effective;
    record.gid = status->gid.effective;
    record.ruid = status->uid.real;
    record.rgid = status->gid.real;
    record.svuid = status->uid.saved;
    record.svgid = status->gid.saved;
    std::memcpy(buffer.data(), &record, sizeof record);
    return {static_cast<int>(sizeof record), 0};
  }

  int signal_zero(pid_t pid) override {
    const auto sent = qv_platform::posix_host_calls()->kill(pid, 0);
    return sent ? 0 : sent.error().code;
  }

 private:
  // A /proc entry that vanished means the process did.
  static int gone_or(int error) { return error == ENOENT ? ESRCH : error; }
};

}  // namespace

ProcessRecordSource& kernel_process_records() {
  // Stateless: one shared instance serves every caller and thread.
  static ProcfsRecords records;
  return records;
}

}  // namespace qv_proc_inspect
