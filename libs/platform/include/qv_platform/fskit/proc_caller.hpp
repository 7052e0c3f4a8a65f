#pragma once
// The caller of a kernel file-system request, read from /proc: the kernel
// names the requesting thread and the ids the request runs as; the process
// is that thread's thread group, and its start time (in clock ticks since
// boot) stands for the pid version, telling apart processes that reuse a
// pid. Read only when a volume asks, and at most once per request.

#include <sys/types.h>

#include <memory>
#include <optional>

#include "qv_platform/fskit/audit_token.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform::fskit {

class ProcCaller final : public CallerSource {
 public:
  ProcCaller(std::shared_ptr<HostCalls> host, ::pid_t thread, ::uid_t uid, ::gid_t gid)
      : host_(std::move(host)), thread_(thread), uid_(uid), gid_(gid) {}

  // Nothing when the thread is gone or the kernel named none (thread 0).
  [[nodiscard]] std::optional<AuditToken> audit_token() override;

 private:
  std::shared_ptr<HostCalls> host_;
  ::pid_t thread_;
  ::uid_t uid_;
  ::gid_t gid_;
  bool resolved_ = false;
  std::optional<AuditToken> token_;
};

// The thread group of `thread` ("Tgid:" of /proc/<thread>/status).
[[nodiscard]] std::optional<::pid_t> thread_group_of(HostCalls& host, ::pid_t thread);
// The start time of `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat).
[[nodiscard]] std::optional<std::uint64_t> process_start_ticks(HostCalls& host, ::pid_t pid);

}  // namespace qv_platform::fskit
