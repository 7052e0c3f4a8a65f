#pragma once
// What the tests that talk to the daemon over raw sockets share: a
// connection of their own, a wait for the daemon to read what was sent, and
// a lowered descriptor limit for a daemon forked meanwhile.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/eventually.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

// Sets the soft descriptor limit of this process to `soft` for a scope:
// the daemon forked meanwhile starts with it.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const rlimit lowered{.rlim_cur = std::min(soft, saved_.rlim_max), .rlim_max = saved_.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A connection to the daemon at `socket`, or an empty descriptor.
inline qv_base::UniqueFd connect_to(const std::filesystem::path& socket) {
  qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return {};
  return fd;
}

// Whether the daemon read everything sent on `fd` within `patience`.
inline bool all_read(int fd, std::chrono::milliseconds patience) {
  return qv_testkit::eventually(
      [&] {
        int unread = -1;
        return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
      },
      patience);
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
