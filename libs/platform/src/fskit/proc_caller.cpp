#include "qv_platform/fskit/proc_caller.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv_base/decimal.hpp"

namespace qv_platform::fskit {
namespace {

HostResult<std::string> proc_file(HostCalls& host, ::pid_t pid, std::string_view name) {
  auto file =
      host.open("/proc/" + std::to_string(pid) + "/" + std::string(name), O_RDONLY | O_CLOEXEC);
  if (!file)
    return std::unexpected(std::move(file).error());
  return host.read_all(file->get());
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  return qv_base::parse_unsigned_decimal<std::uint64_t>(text);
}

}  // namespace

namespace {

// The thread group a /proc/<thread>/status text names.
std::optional<::pid_t> group_in_status(const std::string& status) {
  constexpr std::string_view kKey = "\nTgid:";
  const std::size_t at = status.find(kKey);
  if (at == std::string::npos)
    return std::nullopt;
  std::string_view rest = std::string_view(status).substr(at + kKey.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  const auto group = decimal(rest.substr(0, rest.find('\n')));
  if (!group || *group == 0 || *group > static_cast<std::uint64_t>(INT32_MAX))
    return std::nullopt;
  return static_cast<::pid_t>(*group);
}

// The start time a /proc/<pid>/stat text gives.
std::optional<std::uint64_t> start_in_stat(const std::string& stat) {
  // The command name in parentheses may hold spaces and parentheses itself;
  // the fields after its last ')' are plain. The start time is field 22,
  // the 20th after the name.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos)
    return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(name_end + 1);
  for (int field = 3; field <= 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22)
      return decimal(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// A /proc read that failed: what it tells about the caller. A thread or
// process that has ended names nobody; any other failure is the host's
// (out of descriptors, say), and is kept to be reported as it is.
CallerUnknown unknown_after(HostError error) {
  if (error.code == ENOENT || error.code == ESRCH)
    return CallerUnknown{};
  return CallerUnknown{std::move(error)};
}

}  // namespace

std::optional<::pid_t> thread_group_of(HostCalls& host, ::pid_t thread) {
  const auto status = proc_file(host, thread, "status");
  return status ? group_in_status(*status) : std::nullopt;
}

std::optional<std::uint64_t> process_start_ticks(HostCalls& host, ::pid_t pid) {
  const auto stat = proc_file(host, pid, "stat");
  return stat ? start_in_stat(*stat) : std::nullopt;
}

namespace {

// The instance of `thread` as /proc tells it now.
std::expected<CallerInstances::Instance, CallerUnknown> read_instance(HostCalls& host,
                                                                      ::pid_t thread) {
  if (thread <= 0)
    return std::unexpected(CallerUnknown{});
  const auto status = proc_file(host, thread, "status");
  if (!status)
    return std::unexpected(unknown_after(status.error()));
  const auto process = group_in_status(*status);
  if (!process)
    return std::unexpected(CallerUnknown{});
  const auto stat = proc_file(host, *process, "stat");
  if (!stat)
    return std::unexpected(unknown_after(stat.error()));
  const auto started = start_in_stat(*stat);
  if (!started)
    return std::unexpected(CallerUnknown{});
  return CallerInstances::Instance{*process, static_cast<std::uint32_t>(*started)};
}

// pidfd_open's flag for a thread that need not lead its group (Linux 6.9).
constexpr unsigned kPidfdThread = O_EXCL;
// Each kept thread holds a descriptor: at most an eighth of the process's
// limit (a file system sizes what else it holds by the rest) and at most
// this many; more threads than that at once are read every time instead.
constexpr std::size_t kMostKeptThreads = 512;

std::size_t most_kept_threads(HostCalls& host) {
  const auto limit = host.getrlimit(RLIMIT_NOFILE);
  if (!limit || limit->rlim_cur == RLIM_INFINITY)
    return kMostKeptThreads;
  return std::min(kMostKeptThreads, static_cast<std::size_t>(limit->rlim_cur / 8));
}

}  // namespace

CallerInstances::CallerInstances(std::shared_ptr<HostCalls> host)
    : host_(std::move(host)), most_kept_(most_kept_threads(*host_)) {}

bool CallerInstances::ended(const Kept& kept) const {
  const auto readable = host_->readable_now(kept.thread_handle.get());
  return !readable || *readable;
}

void CallerInstances::drop_ended_locked() {
  std::erase_if(kept_, [&](const auto& entry) { return ended(entry.second); });
  // Swept again once as many more are kept, so a sweep's cost is spread
  // over the threads kept since the last, and ended threads hold at most
  // about as many descriptors as live ones.
  sweep_at_ = std::max(kFirstSweep, 2 * kept_.size());
}

std::expected<CallerInstances::Instance, CallerUnknown> CallerInstances::instance_of(
    ::pid_t thread) {
  if (thread <= 0)
    return std::unexpected(CallerUnknown{});
  {
    const std::lock_guard lock(mutex_);
    const auto found = kept_.find(thread);
    if (found != kept_.end()) {
      if (!ended(found->second))
        return found->second.instance;
      kept_.erase(found);
    }
  }
  // The handle first: a thread that ends before /proc is read shows as
  // ended below, so no instance is kept under a number already reused.
  auto handle = host_->pidfd_open(thread, kPidfdThread);
  if (!handle && handle.error().code == EINVAL)
    handle = host_->pidfd_open(thread, 0);
  const auto instance = read_instance(*host_, thread);
  if (!instance || !handle)
    return instance;
  Kept kept{*instance, std::move(*handle)};
  if (ended(kept))
    return instance;
  const std::lock_guard lock(mutex_);
  if (kept_.size() >= sweep_at_)
    drop_ended_locked();
  if (kept_.size() < most_kept_)
    kept_.insert_or_assign(thread, std::move(kept));
  return instance;
}

std::optional<AuditToken> ProcCaller::audit_token() {
  if (resolved_)
    return token_;
  resolved_ = true;
  const auto instance =
      instances_ != nullptr ? instances_->instance_of(thread_) : read_instance(*host_, thread_);
  if (!instance) {
    failure_ = instance.error().failure;
    return std::nullopt;
  }
  token_ = AuditToken{instance->pid, instance->pid_version, uid_, gid_};
  return token_;
}

std::optional<HostError> ProcCaller::identity_failure() {
  (void)audit_token();
  return failure_;
}

}  // namespace qv_platform::fskit
