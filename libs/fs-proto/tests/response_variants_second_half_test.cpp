// Response variants 57 to 113, bare and full, survive encoding and decoding,
// and their truncations fail or stay exact.

#include <gtest/gtest.h>

#include "quorvelfs_proto/response.hpp"
#include "round_trip_check.hpp"

namespace quorvelfs_proto::messages {
namespace {

TEST(ResponseRoundTripTest, Variants57To113) {
  quorvelfs_proto_tests::expect_variants_round_trip<Response, 57, 57>();
}

}  // namespace
}  // namespace quorvelfs_proto::messages
