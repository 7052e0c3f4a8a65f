#pragma once
// The engine's errors for failed host calls. Each step decides which error
// numbers mean something of their own to it (a missing object is often
// `NotFound`); every other number stays an `Io` error. Either way the error
// names the call and the host path.

#include <cerrno>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "quorvelfs_core/error.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core {

using HostKinds = std::initializer_list<std::pair<int, FsErrorKind>>;

// The `Io` error of a failed host call, or the kind `kinds` gives its number.
[[nodiscard]] FsError host_failure(const qv_platform::HostError& error, HostKinds kinds = {});

// `error` with its kind taken from `kinds` when it carries one of their
// error numbers; its path and call are kept.
[[nodiscard]] FsError with_kinds(FsError error, HostKinds kinds);

// A host result as an engine result, its error mapped by `kinds`.
template <class T>
FsResult<T> from_host(qv_platform::HostResult<T> result, HostKinds kinds = {}) {
  if (!result)
    return std::unexpected(host_failure(result.error(), kinds));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Whether a host call failed because its object is missing.
[[nodiscard]] inline bool missing(const qv_platform::HostError& error) {
  return error.code == ENOENT;
}

}  // namespace quorvelfs_core
