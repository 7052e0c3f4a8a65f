#pragma once
// The callers that opened files a volume answers per caller, kept by the
// handle field the kernel hands back with each request on the open. The
// kernel sends a release without the caller's credentials, possibly from
// another task, so the release is served as the process that opened.
// Entries whose release never came (a connection ended with files open) go
// with the session.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "qv_platform/fskit/audit_token.hpp"

namespace qv_platform::fskit {

class FuseOpeners {
 public:
  // A handle field naming `token`; 0 (no opener) when there is no token.
  [[nodiscard]] std::uint64_t keep(std::optional<AuditToken> token) {
    if (!token)
      return 0;
    const std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_++;
    openers_.emplace(handle, *token);
    return handle;
  }
  // The opener `handle` names, forgotten; nothing for 0 or an unknown one.
  [[nodiscard]] std::optional<AuditToken> take(std::uint64_t handle) {
    const std::lock_guard lock(mutex_);
    const auto found = openers_.find(handle);
    if (found == openers_.end())
      return std::nullopt;
    const AuditToken token = found->second;
    openers_.erase(found);
    return token;
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::unordered_map<std::uint64_t, AuditToken> openers_;
};

}  // namespace qv_platform::fskit
