#pragma once
// What happened to the credential account of an agent session: it started or
// resumed on an account, it waits for a rate or usage limit to reset, such a
// wait ended, or it moved to another account. Read only, inside session events.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_json/fwd.hpp"

namespace qv_domain_types::session_account {

// Why the session is on its account: "initial" "fork_inherited" "rate_limit"
// "auth_failure" "resume_account_unavailable" "executor_migration"
enum class AccountLineageReason : std::uint8_t {
  Initial,
  ForkInherited,
  RateLimit,
  AuthFailure,
  ResumeAccountUnavailable,
  ExecutorMigration,
};

// How the session waits: "hold_in_flight" "park_dormant"
enum class RateLimitWaitMode : std::uint8_t { HoldInFlight, ParkDormant };

// How a wait ended: "resumed_same_account" "cancelled" "switched_after_retry_failure"
enum class RateLimitWaitOutcome : std::uint8_t {
  ResumedSameAccount,
  Cancelled,
  SwitchedAfterRetryFailure,
};

// The LLM policy in force for a session. A list that is none sets no
// restriction, which differs from an empty list.
struct SessionLlmPolicySummary {
  std::optional<std::vector<std::string>> allowed_providers;
  std::optional<std::vector<std::string>> allowed_accounts;
  std::vector<std::string> history_exposed_repositories;
  friend bool operator==(const SessionLlmPolicySummary&, const SessionLlmPolicySummary&) = default;
};

// "session_started"
struct SessionStarted {
  std::optional<std::string> account;
  std::optional<std::string> provider;
  std::optional<SessionLlmPolicySummary> policy;
  friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
};

// "session_resumed"
struct SessionResumed {
  std::optional<std::string> account;
  friend bool operator==(const SessionResumed&, const SessionResumed&) = default;
};

// "session_waiting_for_rate_limit_reset"
struct SessionWaitingForRateLimitReset {
  std::string account;
  std::optional<std::string> provider;
  std::optional<std::string> limit_window;
  std::uint64_t reset_at_ms = 0;  // the producer's epoch, carried unchanged
  std::uint64_t wait_seconds = 0;
  RateLimitWaitMode mode = RateLimitWaitMode::HoldInFlight;
  friend bool operator==(const SessionWaitingForRateLimitReset&,
                         const SessionWaitingForRateLimitReset&) = default;
};

// "session_rate_limit_wait_completed"
struct SessionRateLimitWaitCompleted {
  std::string account;
  RateLimitWaitOutcome outcome = RateLimitWaitOutcome::ResumedSameAccount;
  friend bool operator==(const SessionRateLimitWaitCompleted&,
                         const SessionRateLimitWaitCompleted&) = default;
};

// "session_account_switched"
struct SessionAccountSwitched {
  std::optional<std::string> from_account;
  std::string to_account;
  std::optional<std::string> provider;
  AccountLineageReason reason = AccountLineageReason::Initial;
  friend bool operator==(const SessionAccountSwitched&, const SessionAccountSwitched&) = default;
};

struct SessionAccountEvent {
  // The kinds in index order.
  using Data = std::variant<SessionStarted, SessionResumed, SessionWaitingForRateLimitReset,
                            SessionRateLimitWaitCompleted, SessionAccountSwitched>;
  Data data;

  [[nodiscard]] std::size_t kind() const noexcept { return data.index(); }
  // The kind's tag value, e.g. "session_resumed".
  [[nodiscard]] std::string_view tag() const;

  friend bool operator==(const SessionAccountEvent&, const SessionAccountEvent&) = default;
};

// The five tag values in index order.
[[nodiscard]] std::span<const std::string_view> session_account_event_tags();

// Reads the event from the value of a session event's `event` member: an
// object tagged by "type" (anywhere in it) or an array whose first element is
// the kind; the kind is its tag value or its index.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   SessionAccountEvent& out);

}  // namespace qv_domain_types::session_account
