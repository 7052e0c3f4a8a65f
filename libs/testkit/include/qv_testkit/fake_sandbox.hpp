#pragma once
// A sandbox facility for tests: `init` only records the profiles it is
// given, and `check` answers yes for the process ids a test marked.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qv_platform/sandbox.hpp"

namespace qv_testkit {

class FakeSandbox final : public qv_platform::sandbox::Sandbox {
 public:
  std::expected<void, qv_base::ErrorChain> init(std::string_view profile) override;
  [[nodiscard]] bool check(std::int32_t pid) const override;

  void mark_sandboxed(std::int32_t pid);
  // Every profile `init` was given, oldest first.
  [[nodiscard]] std::vector<std::string> applied_profiles() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::int32_t> sandboxed_;
  std::vector<std::string> profiles_;
};

}  // namespace qv_testkit
