#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qv_base/read_all.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/sandbox.hpp"

namespace qv_platform::sandbox {
namespace {

// Enough to reach init from any process; a longer chain means /proc changed
// under us, and the walk gives up rather than loop.
constexpr int kMaxAncestors = 256;

struct ProcessStat {
  std::int32_t parent = 0;
  // Clock ticks after boot; with the pid it names one process for good.
  std::uint64_t start_time = 0;
};

// Fields 4 (ppid) and 22 (starttime) of /proc/<pid>/stat. The command name
// in field 2 may hold spaces and parentheses, so fields are counted from the
// last ')'.
std::optional<ProcessStat> read_process_stat(std::int32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line))
    return std::nullopt;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos)
    return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string state;
  ProcessStat stat;
  fields >> state >> stat.parent;
  std::string skipped;
  for (int field = 5; field < 22; ++field)
    fields >> skipped;
  fields >> stat.start_time;
  if (!fields)
    return std::nullopt;
  return stat;
}

// "<what> <path>" caused by the error of the call that just failed.
qv_base::ErrorChain failed_on(std::string_view what, const std::filesystem::path& path) {
  return qv_base::ErrorChain::caused_by(std::string(what) + " " + path.string(),
                                        std::strerror(errno));
}

// The records directory, created when missing. Records written there by root
// must not land elsewhere, so a symbolic link, a non-directory or a directory
// owned by a third user is refused.
std::expected<qv_base::UniqueFd, qv_base::ErrorChain> open_records_directory(
    const std::filesystem::path& directory, bool create) {
  if (create && ::mkdir(directory.c_str(), 01777) == 0)
    ::chmod(directory.c_str(), 01777);  // past the umask
  qv_base::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd)
    return std::unexpected(failed_on("cannot open sandbox records", directory));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(failed_on("cannot inspect sandbox records", directory));
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return std::unexpected(qv_base::ErrorChain("sandbox records " + directory.string() +
                                               " belong to uid " + std::to_string(info.st_uid)));
  }
  return fd;
}

struct Record {
  std::uint64_t start_time = 0;
  std::string profile;
};

std::optional<Record> read_record(int directory_fd, std::int32_t pid) {
  qv_base::UniqueFd fd(
      ::openat(directory_fd, std::to_string(pid).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd)
    return std::nullopt;
  const auto read = qv_base::read_all(fd.get());
  if (!read)
    return std::nullopt;
  const std::string& content = *read;
  const auto line_end = content.find('\n');
  if (line_end == std::string::npos)
    return std::nullopt;
  Record record;
  const auto parsed = std::from_chars(content.data(), content.data() + line_end, record.start_time);
  if (parsed.ec != std::errc{} || parsed.ptr != content.data() + line_end)
    return std::nullopt;
  record.profile = content.substr(line_end + 1);
  return record;
}

}  // namespace

RecordedSandbox::RecordedSandbox(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::expected<void, qv_base::ErrorChain> RecordedSandbox::init(std::string_view profile) {
  const std::int32_t pid = ::getpid();
  const auto self = read_process_stat(pid);
  if (!self)
    return std::unexpected(
        qv_base::ErrorChain("cannot read /proc/" + std::to_string(pid) + "/stat"));
  auto directory = open_records_directory(directory_, true);
  if (!directory)
    return std::unexpected(directory.error());

  // A fresh file renamed over the record: a reader never sees half of one,
  // and a link planted at the record's name is replaced, not followed.
  const std::string name = std::to_string(pid);
  const std::string temporary = "." + name + ".tmp";
  ::unlinkat(directory->get(), temporary.c_str(), 0);
  qv_base::UniqueFd file(::openat(directory->get(), temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file)
    return std::unexpected(failed_on("cannot record the sandbox profile in", directory_));
  const std::string content = std::to_string(self->start_time) + "\n" + std::string(profile);
  if (!posix_host_calls()->write_all(file.get(), content) ||
      ::renameat(directory->get(), temporary.c_str(), directory->get(), name.c_str()) != 0) {
    qv_base::ErrorChain failure = failed_on("cannot record the sandbox profile in", directory_);
    ::unlinkat(directory->get(), temporary.c_str(), 0);
    return std::unexpected(std::move(failure));
  }
  return {};
}

std::optional<std::string> RecordedSandbox::recorded_profile(std::int32_t pid) const {
  if (pid <= 0)
    return std::nullopt;
  const auto directory = open_records_directory(directory_, false);
  const auto stat = read_process_stat(pid);
  if (!directory || !stat)
    return std::nullopt;
  auto record = read_record(directory->get(), pid);
  if (!record || record->start_time != stat->start_time)
    return std::nullopt;
  return std::move(record->profile);
}

bool RecordedSandbox::check(std::int32_t pid) const {
  const auto directory = open_records_directory(directory_, false);
  if (!directory)
    return false;
  std::int32_t current = pid;
  for (int step = 0; step < kMaxAncestors && current > 0; ++step) {
    const auto stat = read_process_stat(current);
    if (!stat)
      return false;
    // A record left by an earlier process under a reused pid has another
    // start time and does not count.
    if (const auto record = read_record(directory->get(), current);
        record && record->start_time == stat->start_time) {
      return true;
    }
    current = stat->parent;
  }
  return false;
}

Sandbox& host_sandbox() {
  static RecordedSandbox sandbox{std::filesystem::path(kHostRecordDirectory)};
  return sandbox;
}

}  // namespace qv_platform::sandbox
