// libFuzzer target for the session-event union and its records: the first
// input byte picks a decoder from the table, the rest is decoded. The union
// reaches every record; the records listed alone get inputs without a
// selector byte in front. Whatever decodes must encode
// and decode back to an equal value; anything else must fail cleanly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <qv_rest_api_contract/link_map/link_span.hpp>
#include <qv_rest_api_contract/types/agent_activity_events.hpp>
#include <qv_rest_api_contract/types/lifecycle_events.hpp>
#include <qv_rest_api_contract/types/model_request_events.hpp>
#include <qv_rest_api_contract/types/participant_kind.hpp>
#include <qv_rest_api_contract/types/session_event.hpp>
#include <qv_rest_api_contract/types/token_usage.hpp>

namespace {

using namespace qv_rest_api_contract::types;
using qv_rest_api_contract::link_map::LinkSpan;
using qv_rest_api_contract::link_map::LinkTarget;

// Decodes the bytes as T, encodes the value, decodes that encoding and compares the two values and
// their encodings. The first encoding is never compared with the input, so a decoder may accept
// bytes that the encoder would write differently; only its own output has to be stable.
template <class T>
void check_round_trip(qv_ssz::ByteView bytes) {
  const auto decoded = qv_ssz::decode<T>(bytes);
  // A refusal is a normal outcome, so the input ends here without a report.
  if (!decoded) {
    return;
  }
  const qv_ssz::Bytes encoded = qv_ssz::encode(*decoded);
  const auto again = qv_ssz::decode<T>(encoded);
  // The order matters: a failed second decode stops the test before `*again` is read. The byte
  // comparison comes last and catches values that compare equal yet encode differently.
  if (!again || !(*again == *decoded) || qv_ssz::encode(*again) != encoded) {
    std::fputs("session-event record does not survive its own encoding\n", stderr);
    // Aborting is what makes libFuzzer record the input as a crash and keep it for replay.
    std::abort();
  }
}

using Check = void (*)(qv_ssz::ByteView);

// A row's position is its selector, so inserting or reordering rows changes what saved inputs
// test. Appending keeps selector bytes 0 to 40 on their present rows but moves higher ones, since
// the modulus grows.
constexpr Check kChecks[] = {
    &check_round_trip<SessionEvent>,
    &check_round_trip<SessionStatusEvent>,
    &check_round_trip<SessionEndedEvent>,
    &check_round_trip<SessionStartedEvent>,
    &check_round_trip<SessionResumedEvent>,
    &check_round_trip<SessionErrorEvent>,
    &check_round_trip<SessionLogEvent>,
    &check_round_trip<SessionAccountSwitchedEvent>,
    &check_round_trip<SessionPriorityChangedEvent>,
    &check_round_trip<SessionLeadershipMigratedEvent>,
    &check_round_trip<SessionAwaitingInputKindEvent>,
    &check_round_trip<ModalityTokenUsage>,
    &check_round_trip<TokenUsage>,
    &check_round_trip<ParticipantKind>,
    &check_round_trip<LinkTarget>,
    &check_round_trip<LinkSpan>,
    &check_round_trip<SessionThoughtEvent>,
    &check_round_trip<SessionToolUseEvent>,
    &check_round_trip<SessionToolResultEvent>,
    &check_round_trip<SessionFileEditEvent>,
    &check_round_trip<SessionFileReadEvent>,
    &check_round_trip<SessionUserInputEvent>,
    &check_round_trip<SessionPlanEntry>,
    &check_round_trip<SessionPlanEvent>,
    &check_round_trip<SessionTurnCompleteEvent>,
    &check_round_trip<SessionAgentQuestionEvent>,
    &check_round_trip<SessionSubAgentEvent>,
    &check_round_trip<SessionDiffEvent>,
    &check_round_trip<SessionContextFilesEvent>,
    &check_round_trip<SessionContextInjectionEvent>,
    &check_round_trip<SessionLlmRequestCapture>,
    &check_round_trip<SessionLlmRequestEvent>,
    &check_round_trip<SessionLlmTrafficEvent>,
    &check_round_trip<SessionProxySilenceEvent>,
    &check_round_trip<SessionAgentCacheReportEvent>,
    &check_round_trip<SessionWorkspaceEvent>,
    &check_round_trip<SessionParticipantEvent>,
    &check_round_trip<SessionFleetFenceEvent>,
    &check_round_trip<qv_rest_api_contract::link_map::SessionLinkSpansEvent>,
    &check_round_trip<SessionGitCommitAttributedEvent>,
    &check_round_trip<SessionPullRequestAttributedEvent>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without this check, an empty input would be read at `data[0]` and `size - 1` would wrap to a
  // huge length.
  if (size == 0) {
    return 0;
  }
  // The modulo makes every byte value a valid index: with 41 rows, byte 42 picks row 1,
  // `SessionStatusEvent`.
  const Check check = kChecks[data[0] % std::size(kChecks)];
  // A one-byte input reaches the chosen decoder as an empty view, so empty input is tested too.
  check(qv_ssz::ByteView(data + 1, size - 1));
  return 0;
}
