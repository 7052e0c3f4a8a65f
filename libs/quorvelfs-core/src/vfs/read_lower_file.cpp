/*
 * Reads a whole lower file, opened either by path or by name inside a held directory. The
 * descriptor closes on every return, and a failed read is reported under the full path, while a
 * failed open is passed on as it came.
 */
#include "vfs/read_lower_file.hpp"

#include "host_errors.hpp"
#include "qv_base/try.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core::vfs {

FsResult<std::string> read_lower_file(qv_platform::HostCalls& host, const LowerFs& lower,
                                      std::string_view path) {
  const qv_base::UniqueFd file = QV_TRY(lower.open_ro(path));
  return naming(path, from_host(host.read_all(file.get())));
}

FsResult<std::string> read_lower_file(qv_platform::HostCalls& host, const LowerDirectory& directory,
                                      std::string_view name, std::string_view path) {
  const qv_base::UniqueFd file = QV_TRY(directory.open_file(name));
  return naming(path, from_host(host.read_all(file.get())));
}

}  // namespace quorvelfs_core::vfs
