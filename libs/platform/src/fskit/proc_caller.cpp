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

std::optional<AuditToken> ProcCaller::audit_token() {
  if (resolved_)
    return token_;
  resolved_ = true;
  if (thread_ <= 0)
    return std::nullopt;
  const auto process = thread_group_of(*host_, thread_);
  if (!process)
    return std::nullopt;
  const auto started = process_start_ticks(*host_, *process);
  if (!started)
    return std::nullopt;
  token_ = AuditToken{*process, static_cast<std::uint32_t>(*started), uid_, gid_};
  return token_;
}

}  // namespace qv_platform::fskit
