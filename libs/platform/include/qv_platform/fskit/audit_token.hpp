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

}  // namespace qv_platform::fskit
