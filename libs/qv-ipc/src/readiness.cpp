/*
 * Implements a one-byte ready signal over a pipe. create makes the pipe and lets only the write
 * end pass to a child, into_waiter closes this process's copy of that end, and wait polls the read
 * end, then reads to tell a signal from a close. Ownership of the read end moves from the channel
 * to the waiter, and failures come back as values.
 */
#include "qv_ipc/readiness.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <limits>

#include "qv_platform/host_calls.hpp"

namespace qv_ipc::readiness {
namespace {

// poll() takes an int of milliseconds; longer waits are served in slices.
constexpr std::int64_t kLongestPollMs = std::numeric_limits<int>::max();

std::error_code os_error(const qv_platform::HostError& error) {
  return {error.code, std::system_category()};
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
  // The cast truncates, so 1.9 ms waits 1 ms and 0.9 ms becomes a single look. A negative time-out
  // is raised to 0, since poll() takes a negative number as no limit.
  std::int64_t remaining_ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  for (;;) {
    // With 3,000,000,000 ms left, the first slice is 2,147,483,647 ms and the second 852,516,353
    // ms; it is a time-out only when nothing remains after a quiet slice.
    const std::int64_t slice = std::min(remaining_ms, kLongestPollMs);
    std::array<::pollfd, 1> entry{{{read_end_.get(), POLLIN, 0}}};
    const auto ready = host.poll(entry, static_cast<int>(slice));
    if (!ready)
      return std::unexpected(failure(ReadinessError::Kind::Io, os_error(ready.error())));
    if (*ready == 0) {
      remaining_ms -= slice;
      if (remaining_ms <= 0)
        return std::unexpected(failure(ReadinessError::Kind::TimedOut));
      continue;
    }
    // Data, or the write side closed: a one-byte read tells which.
    std::array<char, 1> byte{};
    // A pipe hands out its buffered bytes before end of file, so a daemon that wrote its byte and
    // exited at once still counts as ready.
    const auto got = host.read(read_end_.get(), byte);
    if (!got)
      return std::unexpected(failure(ReadinessError::Kind::Io, os_error(got.error())));
    if (*got == 0)
      return std::unexpected(failure(ReadinessError::Kind::Closed));
    return {};
  }
}

// Members are initialized in the order they are declared, token_ first, so the number is read
// before `write_end` is moved from. Declaring token_ after write_end_ would record an emptied
// descriptor.
ReadinessChannel::ReadinessChannel(qv_base::UniqueFd read_end, qv_base::UniqueFd write_end)
    : token_(std::to_string(write_end.get())),
      read_end_(std::move(read_end)),
      write_end_(std::move(write_end)) {}

std::expected<ReadinessChannel, std::error_code> ReadinessChannel::create() {
  // Both ends are born close-on-exec, so a child another thread starts in
  // the meantime inherits neither; only the write end is then opened up.
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  auto ends = host.pipe2(O_CLOEXEC);
  if (!ends)
    return std::unexpected(os_error(ends.error()));
  // On failure `ends` still owns both descriptors and closes them as it goes out of scope.
  if (auto opened = host.set_close_on_exec(ends->write.get(), false); !opened)
    return std::unexpected(os_error(opened.error()));
  qv_base::UniqueFd read_end = std::move(ends->read);
  qv_base::UniqueFd write_end = std::move(ends->write);
  return ReadinessChannel(std::move(read_end), std::move(write_end));
}

ReadinessWaiter ReadinessChannel::into_waiter() && {
  write_end_.reset();
  return ReadinessWaiter(std::move(read_end_));
}

}  // namespace qv_ipc::readiness
