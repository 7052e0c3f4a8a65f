#pragma once
// How many descriptors this process may hold open (RLIMIT_NOFILE). The soft
// limit a process starts with is often far below the hard one; a server that
// holds a descriptor per client raises it once at start, so that the
// clients' share is what its own bounds allow rather than the default.
//
//   auto raised = qv_platform::raise_descriptor_limit();
//   if (!raised) warn(raised.error());   // the limit stays as it was

#include <sys/resource.h>

#include <expected>
#include <system_error>

namespace qv_platform {

struct DescriptorLimit {
  rlim_t soft = 0;
  rlim_t hard = 0;
  friend bool operator==(const DescriptorLimit&, const DescriptorLimit&) = default;
};

// getrlimit(RLIMIT_NOFILE).
[[nodiscard]] std::expected<DescriptorLimit, std::error_code> descriptor_limit() noexcept;

// Sets the soft limit to the hard one: the limits now in force.
[[nodiscard]] std::expected<DescriptorLimit, std::error_code> raise_descriptor_limit() noexcept;

}  // namespace qv_platform
