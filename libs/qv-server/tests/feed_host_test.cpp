/*
 * Checks which host strings pass as local and that a refusal quotes the host.
 */
#include "qv_server/feed_host.hpp"

#include <gtest/gtest.h>

namespace {

using qv_server::feed_host::require_local_feed_host;

TEST(FeedHost, LoopbackHostsAreAccepted) {
  for (const std::string_view host :
       {"localhost", "127.0.0.1", "127.255.3.4", "::1", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(require_local_feed_host(host)) << host;
  }
}

TEST(FeedHost, OtherHostsAreRefusedByName) {
  using namespace std::string_view_literals;
  for (const std::string_view host : std::initializer_list<std::string_view>{
           "10.0.0.1", "128.0.0.1", "localhost.example.com", "LOCALHOST", "127.0.0.1.nip.io",
           "::ffff:127.0.0.1", "[::1]", "127.1", "", "127.0.0.1\0x"sv}) {
    const auto verdict = require_local_feed_host(host);
    ASSERT_FALSE(verdict) << host;
    EXPECT_EQ(verdict.error().with_causes(),
              "the tray feed only reads a local daemon, not " + std::string(host));
  }
}

}  // namespace
