/*
 * Helpers for the peer tests that change or read ownership, list names, open a listening Unix
 * socket and wait on a descriptor. Failures come back as special return values, except in
 * give_tree, which raises a fatal gtest failure.
 */
#include "unprivileged_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace qv_fs_snapshots_daemon::peer_testing {

void give_tree(const fs::path& root, uid_t uid) {
  // A failed ASSERT returns from this function only; the caller carries on.
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
}

uid_t owner_of(const fs::path& path) {
  struct ::stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

qv_base::UniqueFd listen_at(const fs::path& path) {
  qv_base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The last byte is never written, so the zeroed address keeps its terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return {};
  return listener;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code failed;
  // If the directory cannot be opened, the iterator equals the end and the loop body never runs.
  for (const auto& entry : fs::directory_iterator(dir, failed))
    names.insert(entry.path().filename().string());
  if (failed)
    names.insert("<unreadable>");
  return names;
}

bool readable_within(int fd, std::chrono::milliseconds patience) {
  pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
  // A timeout gives 0 and an error -1, so both read as false.
  return ::poll(&watched, 1, static_cast<int>(patience.count())) == 1;
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
