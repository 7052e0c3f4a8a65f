#include "qv_platform/fskit/proc_caller.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv_base/decimal.hpp"

namespace qv_platform::fskit {
namespace {

std::optional<std::string> proc_file(HostCalls& host, ::pid_t pid, std::string_view name) {
  auto file =
      host.open("/proc/" + std::to_string(pid) + "/" + std::string(name), O_RDONLY | O_CLOEXEC);
  if (!file)
    return std::nullopt;
  auto text = host.read_all(file->get());
  if (!text)
    return std::nullopt;
  return std::move(*text);
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  return qv_base::parse_unsigned_decimal<std::uint64_t>(text);
}

}  // namespace

std::optional<::pid_t> thread_group_of(HostCalls& host, ::pid_t thread) {
  const auto status = proc_file(host, thread, "status");
  if (!status)
    return std::nullopt;
  constexpr std::string_view kKey = "\nTgid:";
  const std::size_t at = status->find(kKey);
  if (at == std::string::npos)
    return std::nullopt;
  std::string_view rest = std::string_view(*status).substr(at + kKey.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  const auto group = decimal(rest.substr(0, rest.find('\n')));
  if (!group || *group == 0 || *group > static_cast<std::uint64_t>(INT32_MAX))
    return std::nullopt;
  return static_cast<::pid_t>(*group);
}

std::optional<std::uint64_t> process_start_ticks(HostCalls& host, ::pid_t pid) {
  const auto stat = proc_file(host, pid, "stat");
  if (!stat)
    return std::nullopt;
  // The command name in parentheses may hold spaces and parentheses itself;
  // the fields after its last ')' are plain. The start time is field 22,
  // the 20th after the name.
  const std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos)
    return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(name_end + 1);
  for (int field = 3; field <= 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22)
      return decimal(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

namespace {

// The instance of `thread` as /proc tells it now.
std::optional<CallerInstances::Instance> read_instance(HostCalls& host, ::pid_t thread) {
  if (thread <= 0)
    return std::nullopt;
  const auto process = thread_group_of(host, thread);
  if (!process)
    return std::nullopt;
  const auto started = process_start_ticks(host, *process);
  if (!started)
    return std::nullopt;
  return CallerInstances::Instance{*process, static_cast<std::uint32_t>(*started)};
}

// pidfd_open's flag for a thread that need not lead its group (Linux 6.9).
constexpr unsigned kPidfdThread = O_EXCL;
// Each kept thread holds a descriptor, and a process has 1,024 by default:
// more threads than this at once are read every time instead.
constexpr std::size_t kMostKeptThreads = 512;

}  // namespace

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

std::optional<CallerInstances::Instance> CallerInstances::instance_of(::pid_t thread) {
  if (thread <= 0)
    return std::nullopt;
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
  if (kept_.size() < kMostKeptThreads)
    kept_.insert_or_assign(thread, std::move(kept));
  return instance;
}

std::optional<AuditToken> ProcCaller::audit_token() {
  if (resolved_)
    return token_;
  resolved_ = true;
  const auto instance =
      instances_ != nullptr ? instances_->instance_of(thread_) : read_instance(*host_, thread_);
  if (!instance)
    return std::nullopt;
  token_ = AuditToken{instance->pid, instance->pid_version, uid_, gid_};
  return token_;
}

}  // namespace qv_platform::fskit
