#include "qv_rest_api_contract/types/session_event.hpp"

#include <array>
#include <ostream>
#include <sstream>

namespace qv_rest_api_contract::types {
namespace {

// Indexed by selector, which is also the variant index.
constexpr std::array<std::string_view, std::variant_size_v<SessionEvent>> kVariantNames{
    "Status",
    "Log",
    "Error",
    "Thought",
    "ToolUse",
    "ToolResult",
    "FileEdit",
    "FileRead",
    "Diff",
    "UserInput",
    "Plan",
    "TurnComplete",
    "Workspace",
    "SubAgent",
    "Delegation",
    "Orchestration",
    "LlmRequest",
    "ContextFiles",
    "FleetFence",
    "FleetHost",
    "Started",
    "ErrorSecond",
    "Resumed",
    "Ended",
    "ProxyCredentialRotated",
    "ProxyRateLimitAbsorbed",
    "DispatcherRestarted",
    "ActivityObservation",
    "LeadershipMigrated",
    "AgentQuestion",
    "Participant",
    "ContextInjection",
    "SubAgentSecond",
    "LinkSpans",
    "WaitingForRateLimitReset",
    "ActivityObservationSecond",
    "AccountSwitched",
    "PriorityChanged",
    "LlmTraffic",
    "LlmTrafficCapReached",
    "ProxySilence",
    "InvestigationVerdict",
    "AwaitingInputKind",
    "ActivityObservationThird",
    "GitCommitAttributed",
    "PullRequestAttributed",
    "RepoInventorySample",
    "DeepResearchCompleted",
    "GitCommitPatchId",
    "AgentCacheReport"};

}  // namespace

std::string_view variant_name(const SessionEvent& event) {
  return kVariantNames.at(event.index());
}

std::ostream& operator<<(std::ostream& out, const SessionEvent& event) {
  out << variant_name(event) << '(';
  std::visit([&](const auto& alternative) { write_debug(out, alternative.value); }, event);
  return out << ')';
}

std::string debug_string(const SessionEvent& event) {
  std::ostringstream out;
  out << event;
  return out.str();
}

void PrintTo(const SessionEvent& event, std::ostream* out) {
  *out << event;
}

}  // namespace qv_rest_api_contract::types

namespace qv_rest_api_contract::types {
namespace {

template <std::size_t... I>
constexpr bool selectors_follow_variant_order(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, SessionEvent>::ssz_selector == I) && ...);
}
static_assert(
    selectors_follow_variant_order(std::make_index_sequence<std::variant_size_v<SessionEvent>>{}),
    "variant_name() indexes its table by variant index");

}  // namespace
}  // namespace qv_rest_api_contract::types
