/*
 * Gathers the session records into one std::variant, giving a whole event stream a single type to
 * encode, decode and print. Each `event::` alias binds a selector, a record and a name as template
 * arguments, so aliases sharing a record are still different types: code that picks alternatives
 * by type and handles `Error` needs a case for `ErrorSecond` too. SessionEvent lists the aliases
 * in selector order, so an alternative's index equals its selector; keep the two in step when
 * adding one. A DispatcherRestarted with an empty text, for example, encodes as the byte 26 and a
 * 16-byte record, 17 bytes in all.
 */
#pragma once
// The SSZ session event: a union of 50 selectors, each carrying one record of
// a coding-agent session. On the wire: the selector byte, then the record.
//
//   const types::SessionEvent event{types::event::Log{{.level = types::LogLevel{2}, .ts = 7}}};
//   qv_ssz::Bytes bytes = qv_ssz::encode(event);
//   auto decoded = qv_ssz::decode<types::SessionEvent>(bytes);
//   qv_ssz::selector_of(*decoded) == 1
//
// Selectors 2 and 21, 13 and 32, and 27, 35 and 43 carry the same record type
// but stay distinct variants: a value keeps the selector it was read with.
// Decoding refuses an empty input (out-of-bounds byte 0) and a selector of 50
// or more (bad selector); anything else is the record's own decoder's verdict.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/link_map/link_spans_event.hpp"
#include "qv_rest_api_contract/types/agent_activity_events.hpp"
#include "qv_rest_api_contract/types/lifecycle_events.hpp"
#include "qv_rest_api_contract/types/model_request_events.hpp"
#include "qv_rest_api_contract/types/proxy_events.hpp"
#include "qv_rest_api_contract/types/workspace_events.hpp"

namespace qv_rest_api_contract::types {

// The union's alternatives, one per selector. Second and third variants of a
// shared record are named by their rank; the producers fix what sets them apart.
namespace event {
using Status = qv_ssz::Alt<0, SessionStatusEvent, "Status">;
using Log = qv_ssz::Alt<1, SessionLogEvent, "Log">;
using Error = qv_ssz::Alt<2, SessionErrorEvent, "Error">;
using Thought = qv_ssz::Alt<3, SessionThoughtEvent, "Thought">;
using ToolUse = qv_ssz::Alt<4, SessionToolUseEvent, "ToolUse">;
using ToolResult = qv_ssz::Alt<5, SessionToolResultEvent, "ToolResult">;
using FileEdit = qv_ssz::Alt<6, SessionFileEditEvent, "FileEdit">;
using FileRead = qv_ssz::Alt<7, SessionFileReadEvent, "FileRead">;
using Diff = qv_ssz::Alt<8, SessionDiffEvent, "Diff">;
using UserInput = qv_ssz::Alt<9, SessionUserInputEvent, "UserInput">;
using Plan = qv_ssz::Alt<10, SessionPlanEvent, "Plan">;
using TurnComplete = qv_ssz::Alt<11, SessionTurnCompleteEvent, "TurnComplete">;
using Workspace = qv_ssz::Alt<12, SessionWorkspaceEvent, "Workspace">;
using SubAgent = qv_ssz::Alt<13, SessionSubAgentEvent, "SubAgent">;
using Delegation = qv_ssz::Alt<14, SessionDelegationEvent, "Delegation">;
using Orchestration = qv_ssz::Alt<15, SessionOrchestrationEvent, "Orchestration">;
using LlmRequest = qv_ssz::Alt<16, SessionLlmRequestEvent, "LlmRequest">;
using ContextFiles = qv_ssz::Alt<17, SessionContextFilesEvent, "ContextFiles">;
using FleetFence = qv_ssz::Alt<18, SessionFleetFenceEvent, "FleetFence">;
using FleetHost = qv_ssz::Alt<19, SessionFleetHostEvent, "FleetHost">;
using Started = qv_ssz::Alt<20, SessionStartedEvent, "Started">;
using ErrorSecond = qv_ssz::Alt<21, SessionErrorEvent, "ErrorSecond">;
using Resumed = qv_ssz::Alt<22, SessionResumedEvent, "Resumed">;
using Ended = qv_ssz::Alt<23, SessionEndedEvent, "Ended">;
using ProxyCredentialRotated =
    qv_ssz::Alt<24, SessionProxyCredentialRotatedEvent, "ProxyCredentialRotated">;
using ProxyRateLimitAbsorbed =
    qv_ssz::Alt<25, SessionProxyRateLimitAbsorbedEvent, "ProxyRateLimitAbsorbed">;
using DispatcherRestarted = qv_ssz::Alt<26, SessionDispatcherRestartedEvent, "DispatcherRestarted">;
using ActivityObservation = qv_ssz::Alt<27, SessionActivityObservationEvent, "ActivityObservation">;
using LeadershipMigrated = qv_ssz::Alt<28, SessionLeadershipMigratedEvent, "LeadershipMigrated">;
using AgentQuestion = qv_ssz::Alt<29, SessionAgentQuestionEvent, "AgentQuestion">;
using Participant = qv_ssz::Alt<30, SessionParticipantEvent, "Participant">;
using ContextInjection = qv_ssz::Alt<31, SessionContextInjectionEvent, "ContextInjection">;
using SubAgentSecond = qv_ssz::Alt<32, SessionSubAgentEvent, "SubAgentSecond">;
using LinkSpans = qv_ssz::Alt<33, link_map::SessionLinkSpansEvent, "LinkSpans">;
using WaitingForRateLimitReset =
    qv_ssz::Alt<34, SessionWaitingForRateLimitResetEvent, "WaitingForRateLimitReset">;
using ActivityObservationSecond =
    qv_ssz::Alt<35, SessionActivityObservationEvent, "ActivityObservationSecond">;
using AccountSwitched = qv_ssz::Alt<36, SessionAccountSwitchedEvent, "AccountSwitched">;
using PriorityChanged = qv_ssz::Alt<37, SessionPriorityChangedEvent, "PriorityChanged">;
using LlmTraffic = qv_ssz::Alt<38, SessionLlmTrafficEvent, "LlmTraffic">;
using LlmTrafficCapReached =
    qv_ssz::Alt<39, SessionLlmTrafficCapReachedEvent, "LlmTrafficCapReached">;
using ProxySilence = qv_ssz::Alt<40, SessionProxySilenceEvent, "ProxySilence">;
using InvestigationVerdict =
    qv_ssz::Alt<41, SessionInvestigationVerdictEvent, "InvestigationVerdict">;
using AwaitingInputKind = qv_ssz::Alt<42, SessionAwaitingInputKindEvent, "AwaitingInputKind">;
using ActivityObservationThird =
    qv_ssz::Alt<43, SessionActivityObservationEvent, "ActivityObservationThird">;
using GitCommitAttributed = qv_ssz::Alt<44, SessionGitCommitAttributedEvent, "GitCommitAttributed">;
using PullRequestAttributed =
    qv_ssz::Alt<45, SessionPullRequestAttributedEvent, "PullRequestAttributed">;
using RepoInventorySample = qv_ssz::Alt<46, SessionRepoInventorySampleEvent, "RepoInventorySample">;
using DeepResearchCompleted =
    qv_ssz::Alt<47, SessionDeepResearchCompletedEvent, "DeepResearchCompleted">;
using GitCommitPatchId = qv_ssz::Alt<48, SessionGitCommitPatchIdEvent, "GitCommitPatchId">;
using AgentCacheReport = qv_ssz::Alt<49, SessionAgentCacheReportEvent, "AgentCacheReport">;
}  // namespace event

using SessionEvent = std::variant<
    event::Status, event::Log, event::Error, event::Thought, event::ToolUse, event::ToolResult,
    event::FileEdit, event::FileRead, event::Diff, event::UserInput, event::Plan,
    event::TurnComplete, event::Workspace, event::SubAgent, event::Delegation, event::Orchestration,
    event::LlmRequest, event::ContextFiles, event::FleetFence, event::FleetHost, event::Started,
    event::ErrorSecond, event::Resumed, event::Ended, event::ProxyCredentialRotated,
    event::ProxyRateLimitAbsorbed, event::DispatcherRestarted, event::ActivityObservation,
    event::LeadershipMigrated, event::AgentQuestion, event::Participant, event::ContextInjection,
    event::SubAgentSecond, event::LinkSpans, event::WaitingForRateLimitReset,
    event::ActivityObservationSecond, event::AccountSwitched, event::PriorityChanged,
    event::LlmTraffic, event::LlmTrafficCapReached, event::ProxySilence,
    event::InvestigationVerdict, event::AwaitingInputKind, event::ActivityObservationThird,
    event::GitCommitAttributed, event::PullRequestAttributed, event::RepoInventorySample,
    event::DeepResearchCompleted, event::GitCommitPatchId, event::AgentCacheReport>;

// The variant's name, e.g. "Log" for selector 1.
[[nodiscard]] std::string_view variant_name(const SessionEvent& event);

// `Log(SessionLogEvent { ... })`.
[[nodiscard]] std::string debug_string(const SessionEvent& event);
// SessionEvent is only an alias of a std::variant, so its own namespace is `std`.
// Argument-dependent lookup still finds this operator from other namespaces, because it also
// searches the namespaces of the template arguments, and the records inside the `Alt` types belong
// to this one. Moving the operator to a namespace not tied to those types would break streaming
// for callers elsewhere. The same holds for an unqualified call of PrintTo.
std::ostream& operator<<(std::ostream& out, const SessionEvent& event);
// Shows session events in test failures.
void PrintTo(const SessionEvent& event, std::ostream* out);

}  // namespace qv_rest_api_contract::types
