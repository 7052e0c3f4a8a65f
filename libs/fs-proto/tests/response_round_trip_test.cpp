// The response table holds selectors 0 to 113 in order, and the nested file and
// daemon-state answers round-trip; the variants themselves are checked in halves.

#include <gtest/gtest.h>

#include "quorvelfs_proto/response.hpp"
#include "round_trip_check.hpp"

namespace quorvelfs_proto::messages {
namespace {

TEST(ResponseRoundTripTest, SelectorsRunFromZeroTo113InTableOrder) {
  ASSERT_EQ(ResponseAlternatives::count, 114u);
  for (std::size_t index = 0; index < ResponseAlternatives::count; ++index) {
    EXPECT_EQ(ResponseAlternatives::selectors[index], index);
    EXPECT_EQ(ResponseFamily::row(index).selector, index);
  }
}

TEST(ResponseRoundTripTest, EveryFileAnswer) {
  quorvelfs_proto_tests::expect_variants_round_trip<FsResponse>();
}

TEST(ResponseRoundTripTest, EveryDaemonState) {
  quorvelfs_proto_tests::expect_variants_round_trip<DaemonStateResponse>();
}

}  // namespace
}  // namespace quorvelfs_proto::messages
