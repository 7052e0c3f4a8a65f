// The request table holds selectors 0 to 113 in order, and every file operation
// nested in `Fs` round-trips; the variants themselves are checked in halves.

#include <gtest/gtest.h>

#include "quorvelfs_proto/request.hpp"
#include "round_trip_check.hpp"

namespace quorvelfs_proto::messages {
namespace {

TEST(RequestRoundTripTest, SelectorsRunFromZeroTo113InTableOrder) {
  ASSERT_EQ(RequestAlternatives::count, 114u);
  for (std::size_t index = 0; index < RequestAlternatives::count; ++index) {
    EXPECT_EQ(RequestAlternatives::selectors[index], index);
    EXPECT_EQ(RequestFamily::row(index).selector, index);
  }
}

TEST(RequestRoundTripTest, EveryFileOperation) {
  quorvelfs_proto_tests::expect_variants_round_trip<FsRequest>();
}

}  // namespace
}  // namespace quorvelfs_proto::messages
