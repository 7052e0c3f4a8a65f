// Fleet target labels: reading the daemon's answer, building the labels, and
// the workstation alone whenever anything goes wrong.

#include "qv_server/rpc/fleet_choices.hpp"

#include <gmock/gmock.h>

#include "rpc_fixture.hpp"

namespace qv_server::rpc::client::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The second server leaves out `executors` and `error`, so the decoder must accept a target
// without them.
constexpr std::string_view kTwoServers =
    R"({"Ok":[{"server":{"name":"east","url":"https://east","state":"online"},"executors":["gpu1","gpu2"],"error":null},
             {"server":{"name":"west","url":"https://west","state":"offline"}}]})";

// An offline server is still offered: "west" appears, with no executor labels because it lists
// none. The workstation comes first, as "default".
TEST(FleetChoices, ListTheWorkstationThenEachServerAndItsExecutors) {
  const auto servers = decode_fleet_targets(kTwoServers);
  ASSERT_TRUE(servers.has_value()) << servers.error();
  EXPECT_THAT(fleet_choices_of(*servers),
              ElementsAre("default", "east", "east/gpu1", "east/gpu2", "west"));

  // Structures may also arrive as arrays with their fields in order. Here the list holds one
  // target, whose only element is a server given as name, url and state.
  const auto as_array = decode_fleet_targets(R"({"Ok":[[["solo","https://solo","up"]]]})");
  ASSERT_TRUE(as_array.has_value()) << as_array.error();
  EXPECT_THAT(fleet_choices_of(*as_array), ElementsAre("default", "solo"));
  EXPECT_THAT(fleet_choices_of(*decode_fleet_targets(R"({"Ok":[]})")), ElementsAre("default"));
}

TEST(FleetChoices, AnswersThatDoNotListServersAreErrors) {
  // The daemon's own error comes through as plain text, with its JSON escapes undone and no
  // decoding prefix.
  EXPECT_EQ(shown(decode_fleet_targets(R"({"Err":"fleet \"x\" unreachable"})")),
            std::unexpected(std::string(R"(fleet "x" unreachable)")));
  // In turn: a target without a server, text after the value, both outcomes at once, a bare name
  // without a value, and a repeated key.
  for (
      const std::string_view answer :
      {R"({"Ok":[{"executors":[]}]})", R"({"Ok":[]} [])", R"({"Ok":[],"Err":"x"})", R"("Ok")",
       R"({"Ok":[{"server":{"name":"a","url":"u","state":"s"},"server":{"name":"b","url":"u","state":"s"}}]})"}) {
    SCOPED_TRACE(answer);
    const auto refused = decode_fleet_targets(answer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().with_causes(), StartsWith("decode GetFleetTargets result: "));
    EXPECT_EQ(refused.error().text(), "decode GetFleetTargets result")
        << "the reader's description is the cause";
  }
}

// The script holds five replies, used up one per call: a good answer, an error from the daemon, an
// error reply, an answer that cannot be decoded, and a closed connection.
TEST_F(RpcClientTest, FleetTargetChoicesOfferTheWorkstationAloneOnEveryFailure) {
  connect(script(
      {{"GetFleetTargets",
        {result_rule(Value(kTwoServers)), result_rule(R"({"Err":"no fleet"})"),
         rule({{"variant", "Error"}, {"fields", fields({{"kind", 5}, {"message", "later"}})}}),
         result_rule(R"({"Ok":[{"executors":[]}]})"), rule({{"close", true}})}}}));

  EXPECT_THAT(run(manager_->fleet_target_choices()),
              ElementsAre("default", "east", "east/gpu1", "east/gpu2", "west"));
  for (int failure = 0; failure < 4; ++failure)
    EXPECT_THAT(run(manager_->fleet_target_choices()), ElementsAre("default"));

  const auto events =
      events_named("RpcTaskManager: no fleet targets; offering the workstation only");
  // The successful first call logs nothing, so events[0] belongs to the second call.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].field("error"), "no fleet");
  // The second event comes from the third call, hence request id 3. The message is printed as
  // bytes: 108, 97, 116, 101, 114 spell "later".
  EXPECT_EQ(events[1].field("error"),
            "unexpected reply to GetFleetTargets: Error(ErrorResponse { request_id: 3, kind: 5, "
            "message: [108, 97, 116, 101, 114] })");
  EXPECT_THAT(*events[2].field("error"), StartsWith("decode GetFleetTargets result: "));
  EXPECT_EQ(events[3].field("error"), "transport error: " + std::string(kResponseChannelClosed));
  for (const auto& event : events) {
    EXPECT_EQ(event.level, qv_trace::Level::debug);
    EXPECT_EQ(event.target, kTraceTarget);
  }
}

}  // namespace
}  // namespace qv_server::rpc::client::testing
