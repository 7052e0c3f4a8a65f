#pragma once
// Closing descriptors another process handed over without ever waiting on
// what they refer to. A regular file's close calls into its file system,
// and some ask someone else at every close, not only the last: a FUSE
// file's close waits for its server's answer to FLUSH, which a peer serving
// its own mount need never give (NFS and SMB files wait on their servers
// alike). Sockets arrive never lingering (socket_rights.hpp); they, pipes,
// terminals and directories close here and now, and everything else on a
// few closing threads, so that only they wait.
//
// The closing threads are shared by the whole process and never more than
// kMostClosingThreads: a peer that hands over descriptors whose close never
// ends holds those threads, not a thread per descriptor. What arrives while
// every one of them waits is queued, still open, until one is free again.
//
//   qv_platform::close_without_waiting(received.descriptors);   // all closed or on their way

#include <cstddef>
#include <span>

#include "qv_base/unique_fd.hpp"

namespace qv_platform {

// The most threads the process closes on at once.
inline constexpr std::size_t kMostClosingThreads = 4;

// Takes every descriptor out of `fds` (each is left empty) and closes it
// without the calling thread waiting on a file system. Where no closing
// thread runs and none can be started, the rest close here after all.
void close_without_waiting(std::span<qv_base::UniqueFd> fds) noexcept;

}  // namespace qv_platform
