/*
 * Lowers the soft descriptor limit in a forked child, raises it through raise_descriptor_limit and
 * has the child report the outcome as a string.
 */
#include "qv_platform/descriptor_limit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qv_testkit/forked_call.hpp"

namespace qv_platform {
namespace {

TEST(DescriptorLimit, RaisingTakesTheSoftLimitToTheHardOne) {
  // In a child of its own, so this test program keeps its limits.
  qv_testkit::ForkedCall child([] {
    const auto before = descriptor_limit();
    if (!before || before->hard < 64)
      return std::string("<no room to lower the limit>");
    // The hard limit stays as it was: an unprivileged process that lowered it could not raise it
    // again. The soft limit may not exceed it, hence the check for 64 above.
    const rlimit lowered{.rlim_cur = 64, .rlim_max = before->hard};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
      return std::string("<could not lower the limit>");
    const auto raised = raise_descriptor_limit();
    if (!raised)
      return raised.error().message();
    const auto now = descriptor_limit();
    return std::string(now == raised && raised->soft == before->hard && raised->hard == before->hard
                           ? "raised"
                           : "not raised");
  });
  EXPECT_EQ(child.result(), "raised");
}

}  // namespace
}  // namespace qv_platform
