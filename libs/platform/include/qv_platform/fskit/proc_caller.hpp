#pragma once
// The caller of a kernel file-system request, read from /proc: the kernel
// names the requesting thread and the ids the request runs as; the process
// is that thread's thread group, and its start time (in clock ticks since
// boot) stands for the pid version, telling apart processes that reuse a
// pid. Read only when a volume asks, at most once per request, and with a
// `CallerInstances` once per thread.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "qv_base/unique_fd.hpp"

#include "qv_platform/fskit/audit_token.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform::fskit {

// The process instance (pid and pid version) behind each thread that makes
// requests, read from /proc once per thread and kept while the thread
// lives: a descriptor of the thread (pidfd) turns readable once it ends, so
// a later thread reusing the number is read afresh, never confused with it.
// A thread the host gives no such descriptor for is read every time.
class CallerInstances {
 public:
  struct Instance {
    ::pid_t pid = 0;
    std::uint32_t pid_version = 0;
  };

  // Keeps up to an eighth of the descriptor limit the process has now.
  explicit CallerInstances(std::shared_ptr<HostCalls> host);

  // Nothing when the thread is gone or the kernel named none (thread 0);
  // the host's failure when it could not be read.
  [[nodiscard]] std::expected<Instance, CallerUnknown> instance_of(::pid_t thread);

 private:
  struct Kept {
    Instance instance;
    qv_base::UniqueFd thread_handle;
  };
  [[nodiscard]] bool ended(const Kept& kept) const;
  void drop_ended_locked();

  // Kept threads that have ended are dropped when this many are kept.
  static constexpr std::size_t kFirstSweep = 64;

  std::shared_ptr<HostCalls> host_;
  std::size_t most_kept_;
  std::mutex mutex_;  // guards kept_ and sweep_at_
  std::unordered_map<::pid_t, Kept> kept_;
  std::size_t sweep_at_ = kFirstSweep;
};

class ProcCaller final : public CallerSource {
 public:
  ProcCaller(std::shared_ptr<HostCalls> host, ::pid_t thread, ::uid_t uid, ::gid_t gid)
      : host_(std::move(host)), thread_(thread), uid_(uid), gid_(gid) {}
  // The same, with the instance from `instances` when it knows the thread.
  ProcCaller(CallerInstances& instances, ::pid_t thread, ::uid_t uid, ::gid_t gid)
      : instances_(&instances), thread_(thread), uid_(uid), gid_(gid) {}

  // Nothing when the thread is gone or the kernel named none (thread 0).
  [[nodiscard]] std::optional<AuditToken> audit_token() override;
  [[nodiscard]] std::optional<HostError> identity_failure() override;

 private:
  std::shared_ptr<HostCalls> host_;
  CallerInstances* instances_ = nullptr;
  ::pid_t thread_;
  ::uid_t uid_;
  ::gid_t gid_;
  bool resolved_ = false;
  std::optional<AuditToken> token_;
  std::optional<HostError> failure_;
};

// The thread group of `thread` ("Tgid:" of /proc/<thread>/status).
[[nodiscard]] std::optional<::pid_t> thread_group_of(HostCalls& host, ::pid_t thread);
// The start time of `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat).
[[nodiscard]] std::optional<std::uint64_t> process_start_ticks(HostCalls& host, ::pid_t pid);

}  // namespace qv_platform::fskit
