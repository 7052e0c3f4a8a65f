/*
 * Gives a failed host call its engine kind from a table of error numbers, either when the error is
 * built or later, on one that still carries its number.
 */
#include "host_errors.hpp"

namespace quorvelfs_core {

FsError host_failure(const qv_platform::HostError& error, HostKinds kinds) {
  FsErrorKind kind = FsErrorKind::Io;
  for (const auto& [code, mapped] : kinds) {
    if (code == error.code)
      kind = mapped;
  }
  return FsError::host(error.code, qv_platform::call_name(error.call), error.path, kind);
}

FsError with_kinds(FsError error, HostKinds kinds) {
  const OsError* os = error.os_error();
  // Without an OS error there is no number to look up, so the kind already chosen stays.
  if (os == nullptr)
    return error;
  for (const auto& [code, kind] : kinds) {
    if (code == os->code)
      return FsError::host(code, error.host_call(), error.path(), kind);
  }
  return error;
}

}  // namespace quorvelfs_core
