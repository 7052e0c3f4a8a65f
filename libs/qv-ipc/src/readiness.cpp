#include "qv_ipc/readiness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace qv_ipc::readiness {
namespace {

// poll() takes an int of milliseconds; longer waits are served in slices.
constexpr std::int64_t kLongestPollMs = std::numeric_limits<int>::max();

std::error_code last_error() {
  return {errno, std::system_category()};
}

std::expected<void, std::error_code> allow_inheritance(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0)
    return std::unexpected(last_error());
  if (::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
    return std::unexpected(last_error());
  return {};
}

ReadinessError failure(ReadinessError::Kind kind, std::error_code io_error = {}) {
  return {kind, io_error};
}

}  // namespace

std::string ReadinessError::to_string() const {
  switch (kind) {
    case Kind::Closed:
      return "the readiness channel was closed before the daemon signalled";
    case Kind::TimedOut:
      return "timed out waiting for the readiness signal";
    case Kind::Io:
      return "readiness channel I/O error: " + io_error.message();
  }
  return "readiness channel error";
}

std::expected<void, ReadinessError> ReadinessWaiter::wait(std::chrono::nanoseconds timeout) const {
  std::int64_t remaining_ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  for (;;) {
    const std::int64_t slice = std::min(remaining_ms, kLongestPollMs);
    pollfd entry{read_end_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(slice));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(failure(ReadinessError::Kind::Io, last_error()));
    }
    if (ready == 0) {
      remaining_ms -= slice;
      if (remaining_ms <= 0)
        return std::unexpected(failure(ReadinessError::Kind::TimedOut));
      continue;
    }
    // Data, or the write side closed: a one-byte read tells which.
    char byte = 0;
    const ssize_t got = ::read(read_end_.get(), &byte, 1);
    if (got == 1)
      return {};
    if (got == 0)
      return std::unexpected(failure(ReadinessError::Kind::Closed));
    if (errno == EINTR)
      continue;
    return std::unexpected(failure(ReadinessError::Kind::Io, last_error()));
  }
}

ReadinessChannel::ReadinessChannel(qv_base::UniqueFd read_end, qv_base::UniqueFd write_end)
    : token_(std::to_string(write_end.get())),
      read_end_(std::move(read_end)),
      write_end_(std::move(write_end)) {}

std::expected<ReadinessChannel, std::error_code> ReadinessChannel::create() {
  // Both ends are born close-on-exec, so a child another thread starts in
  // the meantime inherits neither; only the write end is then opened up.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return std::unexpected(last_error());
  qv_base::UniqueFd read_end(ends[0]);
  qv_base::UniqueFd write_end(ends[1]);
  if (auto done = allow_inheritance(write_end.get()); !done)
    return std::unexpected(done.error());
  return ReadinessChannel(std::move(read_end), std::move(write_end));
}

ReadinessWaiter ReadinessChannel::into_waiter() && {
  write_end_.reset();
  return ReadinessWaiter(std::move(read_end_));
}

}  // namespace qv_ipc::readiness
