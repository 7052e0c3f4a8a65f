#include "qv_platform/exec_limits.hpp"

#include <unistd.h>

namespace qv_platform {

ExecLimits exec_limits() noexcept {
  // Linux takes 32 pages for one string and never less than 128 KiB in all;
  // sysconf fails only for names it does not know, never for these.
  constexpr std::size_t kLeastTotal = 128 * 1024;
  const long total = ::sysconf(_SC_ARG_MAX);
  const long page = ::sysconf(_SC_PAGESIZE);
  return {.total_bytes = total > 0 ? static_cast<std::size_t>(total) : kLeastTotal,
          .string_bytes = 32 * static_cast<std::size_t>(page > 0 ? page : 4096)};
}

}  // namespace qv_platform
