// The resource-limit calls of the host door: the limit as the process has
// it, and a refusal that names the call and the resource.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "qv_platform/host_calls.hpp"

namespace qv_platform {
namespace {

TEST(ResourceLimitCalls, AnswerTheLimitAndNameTheResourceOnFailure) {
  const auto host = posix_host_calls();
  const auto limit = host->getrlimit(RLIMIT_NOFILE);
  ASSERT_TRUE(limit) << limit.error();
  ::rlimit direct{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &direct), 0);
  EXPECT_EQ(limit->rlim_cur, direct.rlim_cur);
  EXPECT_EQ(limit->rlim_max, direct.rlim_max);
  ASSERT_TRUE(host->setrlimit(RLIMIT_NOFILE, *limit));
  // A soft limit above the hard one is refused.
  const ::rlimit inverted{.rlim_cur = limit->rlim_max, .rlim_max = limit->rlim_max - 1};
  EXPECT_EQ(host->setrlimit(RLIMIT_NOFILE, inverted).error(),
            (HostError{HostCall::Setrlimit, std::to_string(RLIMIT_NOFILE), EINVAL}));
  EXPECT_EQ(call_name(HostCall::Getrlimit), "getrlimit");
}

}  // namespace
}  // namespace qv_platform
