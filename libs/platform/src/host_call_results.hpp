#pragma once
// How the host door's wrappers turn a system call's result into a
// HostResult: the error names the call, the path and errno.

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_platform/host_calls.hpp"

namespace qv_platform::host_call_results {

inline std::unexpected<HostError> failed(HostCall call, const std::filesystem::path& path,
                                         int code = errno) {
  return std::unexpected(HostError{call, path.string(), code});
}

// The name a wrapper hands the kernel for `path`. c_str() would cut a path
// holding a NUL there, and so name some other file: such a path fails
// before its call, as a name the kernel cannot take (EINVAL, naming `call`
// and the path), rather than act on the part before the NUL.
inline HostResult<const char*> kernel_name(HostCall call, const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return failed(call, path, EINVAL);
  return path.c_str();
}

// What `body` answers given the name the kernel gets for `path`, or the
// failure of kernel_name.
template <class Body>
auto with_kernel_name(HostCall call, const std::filesystem::path& path, Body&& body)
    -> decltype(body(path.c_str())) {
  const auto name = kernel_name(call, path);
  if (!name)
    return std::unexpected(name.error());
  return body(*name);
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

// Hands `bytes` to `put_some` piece by piece until it took them all;
// `put_some` answers the count it took or its error. A call that took
// nothing would take nothing again: that fails with `nothing_taken` rather
// than looping for ever.
template <class PutSome, class Error>
std::expected<void, Error> put_whole(std::string_view bytes, PutSome&& put_some,
                                     Error nothing_taken) {
  // macOS refuses a single write of more than INT_MAX bytes.
  constexpr std::size_t kMaxPieceBytes = 2147483647;
  while (!bytes.empty()) {
    const auto taken = put_some(bytes.substr(0, kMaxPieceBytes));
    if (!taken)
      return std::unexpected(taken.error());
    if (*taken == 0)
      return std::unexpected(std::move(nothing_taken));
    bytes.remove_prefix(*taken);
  }
  return {};
}

}  // namespace qv_platform::host_call_results
