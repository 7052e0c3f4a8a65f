// A caller the host could not read from /proc: the host's failure is kept
// for the volume to answer with (out of descriptors is not a refusal), and
// a thread that has ended is not mistaken for such a failure.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "qv_platform/fskit/audit_token.hpp"
#include "qv_platform/fskit/proc_caller.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_testkit/host_calls_twin.hpp"

namespace qv_platform::fskit {
namespace {

TEST(CallerIdentityFailure, AHostFailureReadingProcIsKeptAndAnEndedThreadIsNot) {
  struct Case {
    std::string name;
    int code = 0;
    bool kept = false;
  };
  const std::vector<Case> cases{
      {"out of descriptors in the process", EMFILE, true},
      {"out of descriptors in the system", ENFILE, true},
      {"another failure", EIO, true},
      {"the thread ended", ENOENT, false},
  };
  const ::pid_t thread = ::gettid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
    twin->fail_next(HostCall::Openat, c.code, "/status");
    ProcCaller caller(twin, thread, 1000, 1001);
    const CallerScope scope(caller);
    EXPECT_FALSE(current_audit_token());
    const auto failure = current_identity_failure();
    ASSERT_EQ(failure.has_value(), c.kept);
    if (failure) {
      EXPECT_EQ(*failure, (HostError{HostCall::Openat,
                                     "/proc/" + std::to_string(thread) + "/status", c.code}));
    }
  }
}

TEST(CallerIdentityFailure, ACallerReadOrNamingNoThreadHasNone) {
  ProcCaller read(posix_host_calls(), ::gettid(), 1000, 1001);
  EXPECT_TRUE(read.audit_token());
  EXPECT_FALSE(read.identity_failure());
  ProcCaller none(posix_host_calls(), 0, 0, 0);
  EXPECT_FALSE(none.audit_token());
  EXPECT_FALSE(none.identity_failure());
}

}  // namespace
}  // namespace qv_platform::fskit
