/*
 * Turns the calling process into user and group 65534 with a soft process limit of zero, and
 * returns the earlier limit or an error text.
 */
#include "qv_testkit/nobody_without_tasks.hpp"

#include <grp.h>
#include <unistd.h>

namespace qv_testkit {

std::expected<rlimit, std::string> become_nobody_without_tasks() {
  constexpr uid_t kNobody = 65534;
  rlimit saved{};
  // Groups change first, since giving up root's uid also gives up the right to change them.
  if (::getrlimit(RLIMIT_NPROC, &saved) != 0 || ::setgroups(0, nullptr) != 0 ||
      ::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
    return std::unexpected("could not become nobody");
  const rlimit no_tasks{.rlim_cur = 0, .rlim_max = saved.rlim_max};
  if (::setrlimit(RLIMIT_NPROC, &no_tasks) != 0)
    return std::unexpected("could not take nobody's tasks away");
  return saved;
}

}  // namespace qv_testkit
