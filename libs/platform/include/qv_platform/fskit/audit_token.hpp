#pragma once
// Who made the request being served (FSAuditToken): the calling process,
// the version that tells successive processes of one pid apart, and the
// effective user and group the request runs as.
//
// The host that dispatches a request installs a `CallerScope` on the thread
// that serves it; the volume asks `current_audit_token()` there. Outside a
// scope, or when the host cannot tell who called, there is no token.
//
//   qv_platform::fskit::CallerScope scope(source);   // the host, per request
//   if (auto token = qv_platform::fskit::current_audit_token()) ...

#include <cstdint>
#include <optional>

#include "qv_platform/host_calls.hpp"

namespace qv_platform::fskit {

struct AuditToken {
  std::int32_t pid = 0;
  std::uint32_t pid_version = 0;
  std::uint32_t euid = 0;
  std::uint32_t egid = 0;
  friend bool operator==(const AuditToken&, const AuditToken&) = default;
};

// Where the token of one request comes from; asked at most when a volume
// wants it, so requests that need no identity cost nothing.
class CallerSource {
 public:
  virtual ~CallerSource() = default;
  [[nodiscard]] virtual std::optional<AuditToken> audit_token() = 0;
  // Why there is no token, when the host failed a call it needed to name
  // the caller (out of descriptors, say): such a request is not the
  // caller's fault, and is answered with the host's error, never as a
  // refusal. None when there is a token or nothing names a caller.
  [[nodiscard]] virtual std::optional<HostError> identity_failure() { return std::nullopt; }
};

// Why a caller could not be named (see CallerSource::identity_failure).
struct CallerUnknown {
  std::optional<HostError> failure;
};

// A source that always answers the same token.
class FixedCaller final : public CallerSource {
 public:
  explicit FixedCaller(std::optional<AuditToken> token) : token_(token) {}
  [[nodiscard]] std::optional<AuditToken> audit_token() override { return token_; }

 private:
  std::optional<AuditToken> token_;
};

// Makes `source` the caller of the requests served on this thread until the
// scope ends; scopes nest.
class CallerScope {
 public:
  explicit CallerScope(CallerSource& source) noexcept;
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;
  ~CallerScope();

 private:
  CallerSource* previous_;
};

// The token of the request this thread serves, or nothing.
[[nodiscard]] std::optional<AuditToken> current_audit_token();
// Why the request this thread serves has no token, when the host failed.
[[nodiscard]] std::optional<HostError> current_identity_failure();

}  // namespace qv_platform::fskit
