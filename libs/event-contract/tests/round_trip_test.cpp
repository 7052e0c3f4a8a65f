// Every record decodes back from its own encoding, for random values of every
// shape: optionals absent and present, byte strings and lists empty and not.

#include <gtest/gtest.h>

#include "qv_rest_api_contract/link_map/link_span.hpp"
#include "qv_rest_api_contract/link_map/link_spans_event.hpp"
#include "qv_rest_api_contract/types/agent_activity_events.hpp"
#include "qv_rest_api_contract/types/lifecycle_events.hpp"
#include "qv_rest_api_contract/types/model_request_events.hpp"
#include "qv_rest_api_contract/types/proxy_events.hpp"
#include "qv_rest_api_contract/types/token_usage.hpp"
#include "qv_rest_api_contract/types/workspace_events.hpp"
#include "random_record.hpp"

namespace qv_rest_api_contract::types {
namespace {

using testing::RandomFiller;
using testing::Shape;

// The fixture holds no state: each test body builds its own RandomFiller, and the type parameter
// alone says which record it works on.
template <class Record>
class RoundTrip : public ::testing::Test {};

using Records = ::testing::Types<
    SessionStatusEvent, SessionEndedEvent, SessionStartedEvent, SessionResumedEvent,
    SessionErrorEvent, SessionLogEvent, SessionAccountSwitchedEvent, SessionPriorityChangedEvent,
    SessionLeadershipMigratedEvent, SessionAwaitingInputKindEvent, ModalityTokenUsage, TokenUsage,
    link_map::LinkTarget, link_map::LinkSpan, SessionThoughtEvent, SessionToolUseEvent,
    SessionToolResultEvent, SessionFileEditEvent, SessionFileReadEvent, SessionUserInputEvent,
    SessionPlanEntry, SessionPlanEvent, SessionTurnCompleteEvent, SessionAgentQuestionEvent,
    SessionSubAgentEvent, SessionDiffEvent, SessionContextFilesEvent, SessionContextInjectionEvent,
    SessionLlmRequestCapture, SessionLlmRequestEvent, SessionLlmTrafficEvent,
    SessionProxySilenceEvent, SessionAgentCacheReportEvent, SessionWorkspaceEvent,
    SessionDelegationEvent, SessionOrchestrationEvent, SessionParticipantEvent,
    SessionFleetHostEvent, SessionFleetFenceEvent, link_map::SessionLinkSpansEvent,
    SessionGitCommitPatchIdEvent, SessionProxyCredentialRotatedEvent,
    SessionProxyRateLimitAbsorbedEvent, SessionDispatcherRestartedEvent,
    SessionActivityObservationEvent, SessionWaitingForRateLimitResetEvent,
    SessionLlmTrafficCapReachedEvent, SessionInvestigationVerdictEvent,
    SessionGitCommitAttributedEvent, SessionPullRequestAttributedEvent,
    SessionRepoInventorySampleEvent, SessionDeepResearchCompletedEvent>;
// Both tests below run once for each type in Records, so a record added to that list is covered
// with no further code. Such a type needs a default value, a form that RandomFiller can fill,
// equality and a debug_string overload.
TYPED_TEST_SUITE(RoundTrip, Records);

TYPED_TEST(RoundTrip, DecodesWhatItEncodes) {
  // Shape::empty still draws integers, enums and bools at random, so its 64 seeds differ in their
  // scalar fields.
  for (const Shape shape : {Shape::empty, Shape::full, Shape::random}) {
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
      // A new filler for each seed makes the record depend on shape and seed alone, so a failure
      // repeats on the next run.
      const auto record = RandomFiller(seed, shape).make<TypeParam>();
      const qv_ssz::Bytes bytes = qv_ssz::encode(record);
      const auto decoded = qv_ssz::decode<TypeParam>(bytes);
      ASSERT_TRUE(decoded.has_value())
          << qv_ssz::to_string(decoded.error()) << " for " << debug_string(record);
      ASSERT_EQ(*decoded, record);
      // Encoding the decoded record again must give the same bytes, which also catches a
      // difference that operator== does not see.
      ASSERT_EQ(qv_ssz::encode(*decoded), bytes);
    }
  }
}

TYPED_TEST(RoundTrip, TruncationIsRefused) {
  // An input that ends inside the fixed part is a wrong length, whatever the
  // offsets in it say.
  const auto record = RandomFiller(7, Shape::full).make<TypeParam>();
  const qv_ssz::Bytes bytes = qv_ssz::encode(record);
  // The loop stops one byte short of the whole fixed part. SessionErrorEvent, with a 4-byte offset
  // and a u64, has a fixed part of 12 bytes, so sizes 0 to 11 are tried.
  for (std::size_t size = 0; size < qv_ssz::Codec<TypeParam>::fixed_part_bytes; ++size) {
    const auto decoded = qv_ssz::decode<TypeParam>(qv_ssz::ByteView(bytes).first(size));
    ASSERT_FALSE(decoded.has_value()) << size;
    // Comparing the class leaves the exact kind of error free to differ from one length to
    // another.
    EXPECT_EQ(qv_ssz::error_class(decoded.error().kind), qv_ssz::DecodeErrorClass::wrong_length)
        << size << ": " << qv_ssz::to_string(decoded.error());
  }
}

}  // namespace
}  // namespace qv_rest_api_contract::types
