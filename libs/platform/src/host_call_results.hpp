#pragma once
// How the host door's wrappers turn a system call's result into a
// HostResult: the error names the call, the path and errno.

#include <cerrno>
#include <filesystem>

#include "qv_platform/host_calls.hpp"

namespace qv_platform::host_call_results {

inline std::unexpected<HostError> failed(HostCall call, const std::filesystem::path& path,
                                         int code = errno) {
  return std::unexpected(HostError{call, path.string(), code});
}

// Runs `body` until it stops failing with EINTR; answers its last result.
template <class Body>
auto retrying(Body&& body) {
  for (;;) {
    auto result = body();
    if (result != -1 || errno != EINTR)
      return result;
  }
}

// Answers `fd` as an owned descriptor, or the error of the call that made it.
inline HostResult<qv_base::UniqueFd> owned(int fd, HostCall call,
                                           const std::filesystem::path& path) {
  if (fd < 0)
    return failed(call, path);
  return qv_base::UniqueFd(fd);
}

inline HostResult<void> done(int result, HostCall call, const std::filesystem::path& path) {
  if (result != 0)
    return failed(call, path);
  return {};
}

}  // namespace qv_platform::host_call_results
