/*
 * Runs a function in a forked child on an 80 by 24 pseudo-terminal and gathers what it prints. A
 * thread reads the master side all the while, so a child that writes much does not block on a full
 * terminal buffer. The thread and output() share the text under mutex_, and the child's status is
 * collected once.
 */
#include "qv_testkit/pty_child.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "qv_testkit/process_census.hpp"

namespace qv_testkit {
namespace {

// Also bounds how long the destructor waits for an idle drainer to notice `stop_`.
constexpr int kDrainPollMillis = 50;

}  // namespace

PtyChild::PtyChild(const std::function<int()>& body) {
  int master = -1;
  winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  pid_ = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid_ < 0)
    throw std::runtime_error("forkpty failed for a test child");
  if (pid_ == 0) {
    // What the child reports when the body throws. It leaves by _exit, so the exit handlers and
    // static destructors copied from the parent do not run twice.
    int code = 127;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  // Must be set before the thread starts, as drain() reads it at once.
  master_.reset(master);
  drainer_ = std::thread([this] { drain(); });
}

PtyChild::~PtyChild() {
  if (!collected_)
    (void)reap_child_within(pid_, std::chrono::nanoseconds(0));
  stop_ = true;
  drainer_.join();
}

std::optional<int> PtyChild::wait_for_exit(std::chrono::nanoseconds limit) {
  // After collection the pid may belong to another process, so later calls repeat the first
  // result, even an empty one, whatever their limit.
  if (!collected_) {
    status_ = reap_child_within(pid_, limit);
    collected_ = true;
  }
  return status_;
}

std::string PtyChild::output() const {
  const std::lock_guard lock(mutex_);
  return output_;
}

void PtyChild::drain() {
  std::array<char, 4096> buffer;
  while (!stop_) {
    pollfd watched{.fd = master_.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, kDrainPollMillis);
    if (ready < 0 && errno != EINTR)
      return;
    if (ready <= 0)
      continue;
    const ssize_t got = ::read(master_.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    // EIO: every slave descriptor is closed; nothing more can come.
    if (got <= 0)
      return;
    // Held for the append alone, so output() never waits for the child to print.
    const std::lock_guard lock(mutex_);
    output_.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace qv_testkit
