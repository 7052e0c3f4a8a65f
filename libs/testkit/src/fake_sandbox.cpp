/*
 * Records sandbox requests without confining anything: init only stores the profile and succeeds,
 * and check knows just the process ids given to mark_sandboxed. One mutex guards both records.
 */
#include "qv_testkit/fake_sandbox.hpp"

namespace qv_testkit {

std::expected<void, qv_base::ErrorChain> FakeSandbox::init(std::string_view profile) {
  const std::scoped_lock lock(mutex_);
  profiles_.emplace_back(profile);
  return {};
}

bool FakeSandbox::check(std::int32_t pid) const {
  const std::scoped_lock lock(mutex_);
  return sandboxed_.contains(pid);
}

void FakeSandbox::mark_sandboxed(std::int32_t pid) {
  const std::scoped_lock lock(mutex_);
  sandboxed_.insert(pid);
}

std::vector<std::string> FakeSandbox::applied_profiles() const {
  const std::scoped_lock lock(mutex_);
  return profiles_;
}

}  // namespace qv_testkit
