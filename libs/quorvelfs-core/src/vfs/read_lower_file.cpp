#include "vfs/read_lower_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "qv_base/try.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core::vfs {

FsResult<std::string> read_lower_file(const LowerFs& lower, std::string_view path) {
  const qv_base::UniqueFd file = QV_TRY(lower.open_ro(path));
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(FsError::io(OsError::last()));
    }
    if (count == 0)
      return bytes;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

}  // namespace quorvelfs_core::vfs
