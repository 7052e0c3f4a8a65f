/*
 * Reads this process's limit on open descriptors and raises the soft limit to the hard one, which
 * needs no privilege.
 */
#include "qv_platform/descriptor_limit.hpp"

#include <cerrno>

namespace qv_platform {

std::expected<DescriptorLimit, std::error_code> descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return DescriptorLimit{.soft = limit.rlim_cur, .hard = limit.rlim_max};
}

std::expected<DescriptorLimit, std::error_code> raise_descriptor_limit() noexcept {
  auto now = descriptor_limit();
  if (!now || now->soft == now->hard)
    return now;
  const rlimit raised{.rlim_cur = now->hard, .rlim_max = now->hard};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  // Read back from the kernel, so the caller gets the limits in force rather than the ones asked
  // for.
  return descriptor_limit();
}

}  // namespace qv_platform
