#pragma once
// The numbers the C interface answers with: 0 for success, an error number
// for each engine failure, and the interface's own failures.

#include <cstdint>

#include "quorvelfs_core/error.hpp"

namespace quorvelfs_ffi {

inline constexpr std::int32_t kQfSuccess = 0;
// A branch directory that names no branch.
inline constexpr std::int32_t kQfNotFound = 2;
// Every failure of the interface's own checks: a null pointer, invalid
// UTF-8 or JSON, an unknown handle, a record buffer too small, an engine that
// could not be made or is in use.
inline constexpr std::int32_t kQfInvalid = 22;
// A link or rename between two branches' trees, refused as one between two
// mounts is, so that tools copy instead.
inline constexpr std::int32_t kQfCrossDevice = 18;
// Results that do not fit the caller's buffer; the needed length is
// reported so the caller can retry with room enough.
inline constexpr std::int32_t kQfTooSmall = 34;
// A request by a directory's id the engine takes only by path; the caller
// then makes it by path.
inline constexpr std::int32_t kQfTakenByPathOnly = 95;

// The error number the volume turns into the caller's error.
[[nodiscard]] std::int32_t fs_error_to_qf_result(quorvelfs_core::FsErrorKind kind);
[[nodiscard]] inline std::int32_t fs_error_to_qf_result(const quorvelfs_core::FsError& error) {
  return fs_error_to_qf_result(error.kind());
}

// 0, or the error's number.
template <class T>
[[nodiscard]] std::int32_t result_code(const quorvelfs_core::FsResult<T>& result) {
  return result ? kQfSuccess : fs_error_to_qf_result(result.error());
}

}  // namespace quorvelfs_ffi
