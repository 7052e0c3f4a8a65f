/*
 * Finds this process's children and waits, with a limit, for processes to end. The waits open a
 * pidfd and poll it, so they sleep in the kernel until the process ends or the limit passes.
 * reap_child_within also collects the child and kills one that overruns, while process_ends_within
 * only watches and so works for processes that are not children. While an AdoptOrphans lives,
 * orphaned descendants become children here, where the census can see them.
 */
#include "qv_testkit/process_census.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv_testkit {
namespace {

// Waits for `pidfd` to become readable, which it does when its process
// ends; false at the limit.
bool ended_within(int pidfd, std::chrono::nanoseconds limit) {
  pollfd watched{.fd = pidfd, .events = POLLIN, .revents = 0};
  // The cast cuts off fractions of a millisecond, so a limit of 0 or of 999 microseconds checks
  // once without waiting.
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  return ::poll(&watched, 1, static_cast<int>(milliseconds.count())) == 1;
}

// Blocks until the child has ended, so callers first see it end or kill it. Empty when waitpid
// fails, as for a process that is not a child.
std::optional<int> collect(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid)
    return std::nullopt;
  return status;
}

}  // namespace

std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    // A process that went away after the listing leaves `stat` empty and is passed over here.
    if (close == std::string::npos)
      continue;
    char state = 0;
    pid_t ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

AdoptOrphans::AdoptOrphans() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

AdoptOrphans::~AdoptOrphans() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The result is a raw wait status, not an exit code: exit(3) arrives as 768. A child killed at the
// limit gives an empty result, although it has been collected.
std::optional<int> reap_child_within(pid_t pid, std::chrono::nanoseconds limit) {
  // A pidfd becomes readable when the process ends, so the wait needs no
  // polling loop.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
  if (pidfd < 0)
    return std::nullopt;
  const bool ended = ended_within(pidfd, limit);
  ::close(pidfd);
  if (ended)
    return collect(pid);
  ::kill(pid, SIGKILL);
  (void)collect(pid);
  return std::nullopt;
}

bool process_ends_within(pid_t pid, std::chrono::nanoseconds limit) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
  // ESRCH means the process had already gone, which counts as ended.
  if (pidfd < 0)
    return errno == ESRCH;
  const bool ended = ended_within(pidfd, limit);
  ::close(pidfd);
  return ended;
}

}  // namespace qv_testkit
