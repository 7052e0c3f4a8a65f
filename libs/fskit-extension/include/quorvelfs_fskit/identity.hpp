#pragma once
// Who a request is for, as the engine knows it. The engine decides
// permissions and branch bindings by the registered process behind each
// call, so every operation turns its caller into a registered pid first.
// Each process instance (pid and start, its pid version) is registered once
// per volume and answered from a cache afterwards.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "quorvelfs_fskit/core_calls.hpp"
#include "qv_platform/fskit/error.hpp"

namespace quorvelfs_fskit {

struct ProcessIdentity {
  std::int32_t pid = 0;
  std::uint32_t pid_version = 0;
  std::uint32_t uid = 0;  // effective
  std::uint32_t gid = 0;  // effective
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// One process instance; user and group are not part of it, so a process
// keeps the ids of its first registration.
struct ProcessIdentityKey {
  std::int32_t pid = 0;
  std::uint32_t pid_version = 0;
  friend bool operator==(const ProcessIdentityKey&, const ProcessIdentityKey&) = default;
};

struct ProcessIdentityKeyHash {
  [[nodiscard]] std::size_t operator()(const ProcessIdentityKey& key) const noexcept {
    return std::hash<std::uint64_t>()(
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.pid)) << 32 | key.pid_version);
  }
};

// The caller of the request this thread serves, from its audit token, or
// nothing when no token names one.
[[nodiscard]] std::optional<ProcessIdentity> resolve_audit_token_identity();

// The same, or why there is none. A host that failed to name the caller
// (out of descriptors, say) is answered with its own error: EMFILE or
// ENFILE as they are, anything else as EIO, with the call and /proc path in
// the log; the caller may well be allowed what it asked. Only a request no
// process made is refused (EACCES).
[[nodiscard]] qv_platform::fskit::FsResult<ProcessIdentity> identified_caller();

class ProcessRegistry {
 public:
  ProcessRegistry(CoreCalls& core, std::uint64_t core_handle) : core_(core), handle_(core_handle) {}

  // The registered pid of `identity`: from the cache, else registered now.
  // A failed registration answers the raw pid for this one call and caches
  // nothing, so the next call tries again.
  [[nodiscard]] std::uint32_t registered_pid(const ProcessIdentity& identity);

  // The registered pid of the current request's caller. A request no
  // process made is refused with EACCES: running it as the extension itself
  // would lend it the extension's rights. One whose caller the host failed
  // to read gets the host's failure instead (EMFILE, ENFILE, else EIO): it
  // is not the caller's to be refused for.
  [[nodiscard]] qv_platform::fskit::FsResult<std::uint32_t> caller_registered_pid();

  // The process instance of the current request's caller, registered as
  // above: what keeps an answer for one process from a later process that
  // reuses its pid. Errors as for `caller_registered_pid`.
  [[nodiscard]] qv_platform::fskit::FsResult<ProcessIdentityKey> caller_instance();

 private:
  CoreCalls& core_;
  const std::uint64_t handle_;
  std::mutex mutex_;  // guards cache_, never held across a C call
  std::unordered_map<ProcessIdentityKey, std::uint32_t, ProcessIdentityKeyHash> cache_;
};

}  // namespace quorvelfs_fskit
