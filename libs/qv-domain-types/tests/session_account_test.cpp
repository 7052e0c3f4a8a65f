/*
 * Pins down how JSON text becomes a SessionAccountEvent and which message comes back when it is
 * refused. Every check goes through one helper that parses the text to a JSON value and then reads
 * the event out of that value; a second helper flattens the outcome to a string for the table of
 * refused inputs. The accepted inputs show that an object with a "type" member and an array led by
 * the tag give equal events. Because reading starts from a finished value, the expected messages
 * here carry no line or column.
 */
#include "qv_domain_types/session_account.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qv_json/parse.hpp"
#include "qv_json/read.hpp"

namespace qv_domain_types::session_account {
namespace {

// The account event as the session event hands it over: a value held whole.
qv_json::Result<SessionAccountEvent> read(std::string_view text) {
  auto value = qv_json::parse(text);
  // A syntax error is passed on as it is, so a caller sees parse and read failures through one
  // error type. The dereference below is valid only after this check.
  if (!value)
    return std::unexpected(value.error());
  return qv_json::read_value<SessionAccountEvent>(*value);
}

// Turns success into the text "ok", which matches no expected message, so an input that is wrongly
// accepted fails the comparison instead of touching an error that does not exist.
std::string error_of(std::string_view text) {
  auto event = read(text);
  return event ? "ok" : event.error().to_string();
}

TEST(SessionAccountEventTest, ReadsEveryKindInObjectAndArrayForm) {
  EXPECT_EQ(*read(R"({"type": "session_started"})"), (SessionAccountEvent{SessionStarted{}}));
  // The array form may stop early: the three optional members after the tag are left out here and
  // stay empty.
  EXPECT_EQ(*read(R"(["session_started"])"), (SessionAccountEvent{SessionStarted{}}));
  // An explicit null for an optional member gives the same event as leaving the member out.
  EXPECT_EQ(*read(R"({"type": "session_resumed", "account": null})"),
            (SessionAccountEvent{SessionResumed{}}));
  // 18446744073709551615 is 2^64 - 1, the largest u64, so a reader that went through a signed or
  // floating type would fail here. The two optional members that are not given must read as
  // nullopt.
  EXPECT_EQ(*read(R"({"type": "session_waiting_for_rate_limit_reset", "account": "a",
                      "reset_at_ms": 500, "wait_seconds": 18446744073709551615,
                      "mode": "park_dormant"})"),
            (SessionAccountEvent{SessionWaitingForRateLimitReset{"a", std::nullopt, std::nullopt,
                                                                 500, 18446744073709551615u,
                                                                 RateLimitWaitMode::ParkDormant}}));
  // In array form the members follow the tag in declaration order. The mode is written as a map
  // with a single key and an empty map as its value, which must read the same as the plain string
  // "hold_in_flight".
  EXPECT_EQ(*read(R"(["session_waiting_for_rate_limit_reset", "a", "p", "5h", 1, 2,
                      {"hold_in_flight": {}}])"),
            (SessionAccountEvent{SessionWaitingForRateLimitReset{
                "a", "p", "5h", 1, 2, RateLimitWaitMode::HoldInFlight}}));
  EXPECT_EQ(*read(R"({"type": "session_rate_limit_wait_completed", "account": "a",
                      "outcome": "switched_after_retry_failure"})"),
            (SessionAccountEvent{SessionRateLimitWaitCompleted{
                "a", RateLimitWaitOutcome::SwitchedAfterRetryFailure}}));
  // Three rules at once: "type" may come after the other members, it may be a zero-based index (4
  // is the fifth kind), and an unknown member such as "extra" is skipped whatever it holds.
  EXPECT_EQ(*read(R"({"to_account": "b", "reason": "auth_failure", "extra": [{}],
                      "type": 4})"),
            (SessionAccountEvent{SessionAccountSwitched{std::nullopt, "b", std::nullopt,
                                                        AccountLineageReason::AuthFailure}}));
  // An event selected by index still reports its textual tag, so the way it was written does not
  // show afterwards.
  EXPECT_EQ(read(R"({"type": 4, "to_account": "b", "reason": "initial"})")->tag(),
            "session_account_switched");
}

TEST(SessionAccountEventTest, PolicySummaryKeepsNoneApartFromEmpty) {
  auto policy_of = [](std::string_view policy) {
    auto event = read(R"({"type": "session_started", "policy": )" + std::string(policy) + "}");
    // ASSERT_TRUE would not compile here, since it returns void from a lambda that returns a
    // value. The streamed error() is evaluated only when the expectation fails.
    EXPECT_TRUE(event.has_value()) << policy << ": " << event.error().to_string();
    // The lambda returns by value, so the policy is copied out before the local event is
    // destroyed.
    return std::get<SessionStarted>(event->data).policy;
  };
  EXPECT_EQ(policy_of("null"), std::nullopt);
  // An empty object is a policy that is present but says nothing: both optional members are
  // nullopt and the plain list is empty. It must not collapse into the nullopt that null gives.
  EXPECT_EQ(policy_of("{}"), (SessionLlmPolicySummary{std::nullopt, std::nullopt, {}}));
  // An empty provider list is kept as an engaged optional holding an empty vector, which differs
  // from the nullopt of a list that was not given.
  EXPECT_EQ(policy_of(R"({"allowed_providers": []})"),
            (SessionLlmPolicySummary{std::vector<std::string>{}, std::nullopt, {}}));
  EXPECT_EQ(
      policy_of(R"([["anthropic"], null, ["repo"]])"),
      (SessionLlmPolicySummary{std::vector<std::string>{"anthropic"}, std::nullopt, {"repo"}}));
}

struct AccountErrorCase {
  std::string text;
  std::string error;
};

class SessionAccountErrorTest : public ::testing::TestWithParam<AccountErrorCase> {};

// The input is streamed as well, because the generated test name only carries the index of the
// table row.
TEST_P(SessionAccountErrorTest, Refuses) {
  EXPECT_EQ(error_of(GetParam().text), GetParam().error) << GetParam().text;
}

// A fragment without braces, so each row can add its own members. It is wrapped in std::string
// where used because a string literal and a string_view cannot be joined with +.
constexpr std::string_view kWaiting = R"("type": "session_waiting_for_rate_limit_reset")";

// Missing members are reported in declaration order, with optional ones passed over. In array form
// the reported length is the position of the first required element that is absent, not counting
// the tag: the waiting event with only "a" says 3, because positions 1 and 2 are optional and
// reset_at_ms sits at 3. With too many elements it is the full count, so four after
// "session_started" gives 4 against 3. An index past the last kind is an invalid value, while a
// negative one is an invalid type.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionAccountErrorTest,
    ::testing::Values(
        AccountErrorCase{R"({"type": "session_resumed", "account": 7})",
                         "invalid type: integer `7`, expected a string"},
        AccountErrorCase{"{" + std::string(kWaiting) + "}", "missing field `account`"},
        AccountErrorCase{"{" + std::string(kWaiting) + R"(, "account": "a"})",
                         "missing field `reset_at_ms`"},
        AccountErrorCase{"{" + std::string(kWaiting) +
                             R"(, "account": "a", "reset_at_ms": 1, "wait_seconds": 2})",
                         "missing field `mode`"},
        AccountErrorCase{
            "{" + std::string(kWaiting) +
                R"(, "account": "a", "reset_at_ms": 1, "wait_seconds": -1, "mode": "park_dormant"})",
            "invalid value: integer `-1`, expected u64"},
        AccountErrorCase{
            "{" + std::string(kWaiting) +
                R"(, "account": "a", "reset_at_ms": 1, "wait_seconds": 1.5, "mode": "park_dormant"})",
            "invalid type: floating point `1.5`, expected u64"},
        AccountErrorCase{
            "{" + std::string(kWaiting) +
                R"(, "account": "a", "reset_at_ms": 1, "wait_seconds": 1, "mode": "Park_Dormant"})",
            "unknown variant `Park_Dormant`, expected `hold_in_flight` or `park_dormant`"},
        AccountErrorCase{
            "{" + std::string(kWaiting) +
                R"(, "account": "a", "reset_at_ms": 1, "wait_seconds": 1, "mode": {}})",
            "invalid value: map, expected map with a single key"},
        AccountErrorCase{"{" + std::string(kWaiting) +
                             R"(, "account": "a", "reset_at_ms": 1, "wait_seconds": 1, "mode": 1})",
                         "invalid type: integer `1`, expected string or map"},
        AccountErrorCase{R"({"type": "session_rate_limit_wait_completed", "account": "a"})",
                         "missing field `outcome`"},
        AccountErrorCase{R"({"type": "session_account_switched", "to_account": "b"})",
                         "missing field `reason`"},
        AccountErrorCase{
            R"({"type": "session_account_switched", "to_account": "b", "reason": "auth-failure"})",
            "unknown variant `auth-failure`, expected one of `initial`, `fork_inherited`, "
            "`rate_limit`, `auth_failure`, `resume_account_unavailable`, "
            "`executor_migration`"},
        AccountErrorCase{R"({"type": "Session_Started"})",
                         "unknown variant `Session_Started`, expected one of `session_started`, "
                         "`session_resumed`, `session_waiting_for_rate_limit_reset`, "
                         "`session_rate_limit_wait_completed`, `session_account_switched`"},
        AccountErrorCase{R"({"type": 5})",
                         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        AccountErrorCase{R"({"type": -1})",
                         "invalid type: integer `-1`, expected variant identifier"},
        AccountErrorCase{R"({"type": null})", "invalid type: null, expected variant identifier"},
        AccountErrorCase{R"({"type": "session_started", "type": "session_started"})",
                         "duplicate field `type`"},
        AccountErrorCase{R"({"type": "session_resumed", "account": null, "account": "a"})",
                         "duplicate field `account`"},
        AccountErrorCase{
            R"("session_started")",
            R"(invalid type: string "session_started", expected internally tagged enum SessionAccountEvent)"},
        AccountErrorCase{R"(["session_waiting_for_rate_limit_reset", "a"])",
                         "invalid length 3, expected struct variant "
                         "SessionAccountEvent::SessionWaitingForRateLimitReset with 6 elements"},
        AccountErrorCase{R"(["session_rate_limit_wait_completed", "a"])",
                         "invalid length 1, expected struct variant "
                         "SessionAccountEvent::SessionRateLimitWaitCompleted with 2 elements"},
        AccountErrorCase{R"(["session_resumed", "a", "b"])",
                         "invalid length 2, expected 1 element in sequence"},
        AccountErrorCase{R"(["session_started", null, null, null, 1])",
                         "invalid length 4, expected 3 elements in sequence"},
        AccountErrorCase{"[]", "missing field `type`"},
        AccountErrorCase{
            R"({"type": "session_started", "policy": {"history_exposed_repositories": null}})",
            "invalid type: null, expected a sequence"},
        AccountErrorCase{
            R"({"type": "session_started", "policy": "strict"})",
            R"(invalid type: string "strict", expected struct SessionLlmPolicySummary)"},
        AccountErrorCase{R"({"type": "session_started", "policy": [null, null, [], []]})",
                         "invalid length 4, expected 3 elements in sequence"}));

}  // namespace
}  // namespace qv_domain_types::session_account
