#include "qv_base/error_chain.hpp"

#include <gtest/gtest.h>

namespace {

using qv_base::ErrorChain;

TEST(ErrorChain, ContextKeepsEveryCauseBelowTheNewMessage) {
  const auto inner = ErrorChain::from_os("reading PID file /x/server.pid",
                                         std::make_error_code(std::errc::permission_denied));
  const auto outer = inner.context("checking the daemon");

  EXPECT_EQ(outer.text(), "checking the daemon");
  EXPECT_EQ(outer.with_causes(),
            "checking the daemon: reading PID file /x/server.pid: Permission denied (os error 13)");
  EXPECT_EQ(inner.chain().size(), 2U) << "the wrapped chain is left as it was";
}

}  // namespace
