#include "qv_platform/close_without_waiting.hpp"

#include <sys/stat.h>

#include <thread>
#include <utility>
#include <vector>

namespace qv_platform {
namespace {

// Whether closing `fd` ends without calling into a file system that may
// wait: what fstat cannot tell is taken as one that may.
bool closes_at_once(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return false;
  return S_ISSOCK(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) ||
         S_ISDIR(status.st_mode);
}

}  // namespace

void close_without_waiting(std::span<qv_base::UniqueFd> fds) noexcept {
  std::vector<qv_base::UniqueFd> may_wait;
  for (qv_base::UniqueFd& fd : fds) {
    if (!fd.valid())
      continue;
    if (closes_at_once(fd.get())) {
      fd.reset();
      continue;
    }
    try {
      may_wait.push_back(std::move(fd));
    } catch (...) {
      fd.reset();  // no room to set it aside
    }
  }
  if (may_wait.empty())
    return;
  try {
    // Detached: the thread ends when its closes do, which only the file
    // systems (and whoever serves them) decide.
    std::thread([closing = std::move(may_wait)]() mutable { closing.clear(); }).detach();
  } catch (...) {
    // The thread did not start; what it was to close closes here.
  }
}

}  // namespace qv_platform
