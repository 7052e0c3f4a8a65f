// Session-account events: five kinds, tagged by "type", declared as tables.

#include "qv_domain_types/session_account.hpp"

#include <array>

#include "enum_json.hpp"
#include "tagged_union.hpp"

namespace qv_domain_types::session_account {

namespace {

constexpr std::array<std::string_view, 6> kReasons = {"initial",
                                                      "fork_inherited",
                                                      "rate_limit",
                                                      "auth_failure",
                                                      "resume_account_unavailable",
                                                      "executor_migration"};
constexpr std::array<std::string_view, 2> kModes = {"hold_in_flight", "park_dormant"};
constexpr std::array<std::string_view, 3> kOutcomes = {"resumed_same_account", "cancelled",
                                                       "switched_after_retry_failure"};

constexpr std::array<std::string_view, 5> kTags = {
    "session_started", "session_resumed", "session_waiting_for_rate_limit_reset",
    "session_rate_limit_wait_completed", "session_account_switched"};

}  // namespace

qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   AccountLineageReason& out) {
  return detail::read_enum(r, v, kReasons, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   RateLimitWaitMode& out) {
  return detail::read_enum(r, v, kModes, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   RateLimitWaitOutcome& out) {
  return detail::read_enum(r, v, kOutcomes, out);
}

namespace {

using qv_json::defaulted_field;
using qv_json::field;

constexpr qv_json::FieldSpec<SessionLlmPolicySummary> kPolicyFields[] = {
    defaulted_field<&SessionLlmPolicySummary::allowed_providers>("allowed_providers"),
    defaulted_field<&SessionLlmPolicySummary::allowed_accounts>("allowed_accounts"),
    defaulted_field<&SessionLlmPolicySummary::history_exposed_repositories>(
        "history_exposed_repositories"),
};
constexpr qv_json::RecordSpec<SessionLlmPolicySummary> kPolicy{"struct SessionLlmPolicySummary",
                                                               kPolicyFields};

qv_json::Result<void> read_policy(const qv_json::Reader& reader, const qv_json::Value& value,
                                  std::optional<SessionLlmPolicySummary>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  SessionLlmPolicySummary policy;
  QV_TRY(qv_json::read_record(reader, value, kPolicy, policy));
  out = std::move(policy);
  return {};
}

constexpr qv_json::FieldSpec<SessionStarted> kStartedFields[] = {
    defaulted_field<&SessionStarted::account>("account"),
    defaulted_field<&SessionStarted::provider>("provider"),
    qv_json::field_with<&SessionStarted::policy, read_policy>("policy", true),
};
constexpr qv_json::FieldSpec<SessionResumed> kResumedFields[] = {
    defaulted_field<&SessionResumed::account>("account"),
};
constexpr qv_json::FieldSpec<SessionWaitingForRateLimitReset> kWaitingFields[] = {
    field<&SessionWaitingForRateLimitReset::account>("account"),
    defaulted_field<&SessionWaitingForRateLimitReset::provider>("provider"),
    defaulted_field<&SessionWaitingForRateLimitReset::limit_window>("limit_window"),
    field<&SessionWaitingForRateLimitReset::reset_at_ms>("reset_at_ms"),
    field<&SessionWaitingForRateLimitReset::wait_seconds>("wait_seconds"),
    field<&SessionWaitingForRateLimitReset::mode>("mode"),
};
constexpr qv_json::FieldSpec<SessionRateLimitWaitCompleted> kCompletedFields[] = {
    field<&SessionRateLimitWaitCompleted::account>("account"),
    field<&SessionRateLimitWaitCompleted::outcome>("outcome"),
};
constexpr qv_json::FieldSpec<SessionAccountSwitched> kSwitchedFields[] = {
    defaulted_field<&SessionAccountSwitched::from_account>("from_account"),
    field<&SessionAccountSwitched::to_account>("to_account"),
    defaulted_field<&SessionAccountSwitched::provider>("provider"),
    field<&SessionAccountSwitched::reason>("reason"),
};

constexpr qv_json::RecordSpec<SessionStarted> kStarted{
    "struct variant SessionAccountEvent::SessionStarted", kStartedFields};
constexpr qv_json::RecordSpec<SessionResumed> kResumed{
    "struct variant SessionAccountEvent::SessionResumed", kResumedFields};
constexpr qv_json::RecordSpec<SessionWaitingForRateLimitReset> kWaiting{
    "struct variant SessionAccountEvent::SessionWaitingForRateLimitReset", kWaitingFields};
constexpr qv_json::RecordSpec<SessionRateLimitWaitCompleted> kCompleted{
    "struct variant SessionAccountEvent::SessionRateLimitWaitCompleted", kCompletedFields};
constexpr qv_json::RecordSpec<SessionAccountSwitched> kSwitched{
    "struct variant SessionAccountEvent::SessionAccountSwitched", kSwitchedFields};

constexpr qv_json::TaggedUnionSpec kUnion{"type", "internally tagged enum SessionAccountEvent",
                                          kTags};

using detail::read_kind;
constexpr std::array<detail::KindReader<SessionAccountEvent>, 5> kKinds = {
    read_kind<SessionAccountEvent, SessionStarted, kStarted>,
    read_kind<SessionAccountEvent, SessionResumed, kResumed>,
    read_kind<SessionAccountEvent, SessionWaitingForRateLimitReset, kWaiting>,
    read_kind<SessionAccountEvent, SessionRateLimitWaitCompleted, kCompleted>,
    read_kind<SessionAccountEvent, SessionAccountSwitched, kSwitched>,
};

}  // namespace

std::string_view SessionAccountEvent::tag() const {
  return kTags[data.index()];
}

std::span<const std::string_view> session_account_event_tags() {
  return kTags;
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   SessionAccountEvent& out) {
  SessionAccountEvent event;
  QV_TRY(detail::read_tagged(reader, value, kUnion, kKinds, event));
  out = std::move(event);
  return {};
}

}  // namespace qv_domain_types::session_account
