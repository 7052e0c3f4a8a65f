// A request whose caller the host could not name is answered with the
// host's failure: out of descriptors as it is, any other failure as an I/O
// error. Only a request no process made is refused. The control file and
// attributes, which admit only the volume's owner and root, answer alike.

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "quorvelfs_fskit/control_access.hpp"
#include "quorvelfs_fskit/identity.hpp"
#include "qv_platform/fskit/audit_token.hpp"
#include "scripted_core_calls.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fskit = qv_platform::fskit;

// A caller source that names no caller, for the reason given.
class UnnamedCallerSource final : public fskit::CallerSource {
 public:
  explicit UnnamedCallerSource(std::optional<qv_platform::HostError> failure)
      : failure_(std::move(failure)) {}
  [[nodiscard]] std::optional<fskit::AuditToken> audit_token() override { return std::nullopt; }
  [[nodiscard]] std::optional<qv_platform::HostError> identity_failure() override {
    return failure_;
  }

 private:
  std::optional<qv_platform::HostError> failure_;
};

TEST(UnidentifiedCaller, IsAnsweredWithTheHostsFailureAndRefusedOnlyWhenNoProcessAsked) {
  struct Case {
    std::string name;
    std::optional<int> host_code;  // none: no process made the request
    int answered = 0;
  };
  const std::vector<Case> cases{
      {"the server is out of descriptors", EMFILE, EMFILE},
      {"the system is out of descriptors", ENFILE, ENFILE},
      {"another host failure", EPERM, EIO},
      {"no process made the request", std::nullopt, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<qv_platform::HostError> failure;
    if (c.host_code)
      failure =
          qv_platform::HostError{qv_platform::HostCall::Openat, "/proc/42/status", *c.host_code};
    UnnamedCallerSource source(failure);
    const fskit::CallerScope scope(source);
    ScriptedCoreCalls core;
    ProcessRegistry registry(core, 1);
    const auto answer = registry.caller_registered_pid();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, c.answered);
    const ControlAccess access(VolumeOwner{0, 0});
    const auto admitted = access.admit_caller("an open of the control file");
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().code, c.answered) << "control access";
  }
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
