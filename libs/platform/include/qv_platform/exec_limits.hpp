#pragma once
// What exec accepts for a new program's arguments and environment on this
// host, so a caller can refuse what exec would refuse before it copies or
// forks anything.
//
//   const qv_platform::ExecLimits limits = qv_platform::exec_limits();
//   if (weight > limits.total_bytes) refuse(...);

#include <cstddef>

namespace qv_platform {

struct ExecLimits {
  // Every argument and environment string with its NUL and its pointer,
  // together (sysconf(_SC_ARG_MAX), which follows the stack limit).
  std::size_t total_bytes = 0;
  // One string with its NUL (MAX_ARG_STRLEN: 32 pages).
  std::size_t string_bytes = 0;
};

[[nodiscard]] ExecLimits exec_limits() noexcept;

}  // namespace qv_platform
