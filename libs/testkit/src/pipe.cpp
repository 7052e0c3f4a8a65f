/*
 * Makes a close-on-exec pipe with each end in an owning UniqueFd, read end first; a failed pipe2
 * throws with its errno.
 */
#include "qv_testkit/pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace qv_testkit {

Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0)
    throw std::system_error(errno, std::system_category(), "pipe2");
  return {qv_base::UniqueFd(fds[0]), qv_base::UniqueFd(fds[1])};
}

}  // namespace qv_testkit
