#pragma once
// Waiting until the calling thread is the only one its process runs: a fork
// made while another thread holds a lock (the allocator's, the address
// sanitizer's, a logger's) gives the child that lock held for ever, and the
// child hangs on its first allocation or thread. Threads an earlier test
// left behind (a detached close that waited for a FUSE server until its
// mount went, say) end soon after, but not before the next test starts.
//
//   if (const auto alone = qv_testkit::await_sole_thread(std::chrono::seconds(60)); !alone)
//     throw std::runtime_error("cannot fork: " + alone.error());
//   const pid_t child = ::fork();

#include <chrono>
#include <expected>
#include <string>

namespace qv_testkit {

// Returns once every other thread of this process has ended, waiting for
// their ends (never polling a count); the threads still running at
// `patience`, with their names, otherwise.
[[nodiscard]] std::expected<void, std::string> await_sole_thread(
    std::chrono::milliseconds patience);

}  // namespace qv_testkit
