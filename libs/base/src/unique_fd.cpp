#include "qv_base/unique_fd.hpp"

#include <unistd.h>

namespace qv_base {

void UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  // close() may report EINTR, but the descriptor is released either way on Linux
  // and macOS; retrying could close a descriptor another thread just opened.
  if (old >= 0)
    ::close(old);
}

}  // namespace qv_base
