/*
 * Waits until the calling thread is the only one left in its process. Each round lists the threads
 * in /proc/self/task, opens a pidfd for each of the others and polls until one ends, then lists
 * again, so threads started in the meantime are noticed too. Success comes only from a listing
 * without other threads, and one deadline, fixed at the start, covers all rounds.
 */
#include "qv_testkit/sole_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {
namespace {

namespace fs = std::filesystem;

// pidfd_open's flag for a descriptor of one thread, readable once that
// thread has ended (Linux 6.9); the C library's headers lack it still.
constexpr unsigned kPidfdOfThread = O_EXCL;

fs::path task_directory(pid_t tid) {
  return fs::path("/proc/self/task") / std::to_string(tid);
}

std::vector<pid_t> other_threads() {
  const pid_t self = ::gettid();
  std::vector<pid_t> others;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task")) {
    const pid_t tid = std::stoi(entry.path().filename().string());
    if (tid != self)
      others.push_back(tid);
  }
  return others;
}

// A thread that ends before its comm file is read is still listed, with an empty name, as in "4321
// ()".
std::string described(const std::vector<pid_t>& threads) {
  std::string text;
  for (const pid_t tid : threads) {
    std::string name;
    std::getline(std::ifstream(task_directory(tid) / "comm"), name);
    text += (text.empty() ? "" : ", ") + std::to_string(tid) + " (" + name + ")";
  }
  return text;
}

}  // namespace

std::expected<void, std::string> await_sole_thread(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const std::vector<pid_t> others = other_threads();
    if (others.empty())
      return {};
    // Owns the descriptors whose bare numbers stand in `watched`, so it has to live until poll
    // returns; both are built anew each round.
    std::vector<qv_base::UniqueFd> ends;
    std::vector<pollfd> watched;
    for (const pid_t tid : others) {
      qv_base::UniqueFd end(static_cast<int>(::syscall(SYS_pidfd_open, tid, kPidfdOfThread)));
      if (!end.valid() && errno == ESRCH)
        continue;  // ended since the listing
      if (!end.valid())
        return std::unexpected("pidfd_open of thread " + std::to_string(tid) + ": " +
                               std::strerror(errno));
      // Its number may have gone to another process's thread meanwhile.
      if (!fs::exists(task_directory(tid)))
        continue;
      watched.push_back({.fd = end.get(), .events = POLLIN, .revents = 0});
      ends.push_back(std::move(end));
    }
    // All the listed threads ended before they could be watched. Polling nothing would only sleep
    // until the deadline, so list again instead.
    if (watched.empty())
      continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline `left` is negative, which poll would take as no time limit at all. Clamped
    // to 0, it still reports threads that have already ended.
    const int ready = ::poll(watched.data(), watched.size(),
                             static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    // An interrupted poll just leads to another round, with the deadline unchanged.
    if (ready < 0 && errno != EINTR)
      return std::unexpected(std::string("poll of the other threads' ends: ") +
                             std::strerror(errno));
    if (ready == 0)
      return std::unexpected("threads still running after " + std::to_string(patience.count()) +
                             " ms: " + described(other_threads()));
  }
}

}  // namespace qv_testkit
