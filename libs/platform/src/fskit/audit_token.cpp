#include "qv_platform/fskit/audit_token.hpp"

#include <utility>

namespace qv_platform::fskit {
namespace {

// The source of the request this thread serves. Each request is served on
// one thread from start to reply, so a thread-local stands for FSKit's
// per-request token without any lock.
thread_local CallerSource* current_source = nullptr;

}  // namespace

CallerScope::CallerScope(CallerSource& source) noexcept
    : previous_(std::exchange(current_source, &source)) {}

CallerScope::~CallerScope() {
  current_source = previous_;
}

std::optional<AuditToken> current_audit_token() {
  if (current_source == nullptr)
    return std::nullopt;
  return current_source->audit_token();
}

std::optional<HostError> current_identity_failure() {
  if (current_source == nullptr)
    return std::nullopt;
  return current_source->identity_failure();
}

}  // namespace qv_platform::fskit
