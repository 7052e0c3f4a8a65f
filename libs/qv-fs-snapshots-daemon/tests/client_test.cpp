/*
 * Checks that get_default_socket_path() reads the environment on each call.
 */
#include "qv_fs_snapshots_daemon/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv_fs_snapshots_daemon::client {
namespace {

TEST(Client, DefaultSocketPathFollowsTheOverrideAsLossyText) {
  const char* previous = std::getenv("QV_FS_SNAPSHOTS_DAEMON_SOCKET");
  // Copied because changing the variable may invalidate the text getenv returned.
  const std::string saved = previous ? previous : "";

  ::unsetenv("QV_FS_SNAPSHOTS_DAEMON_SOCKET");
  EXPECT_EQ(get_default_socket_path(), "/var/run/quorvel/qv-fs-snapshots-daemon");
  ::setenv("QV_FS_SNAPSHOTS_DAEMON_SOCKET", "/tmp/qv.sock", 1);
  EXPECT_EQ(get_default_socket_path(), "/tmp/qv.sock");

  // The environment belongs to the whole process, so a variable that was unset is unset again, not
  // left empty.
  if (previous) {
    ::setenv("QV_FS_SNAPSHOTS_DAEMON_SOCKET", saved.c_str(), 1);
  } else {
    ::unsetenv("QV_FS_SNAPSHOTS_DAEMON_SOCKET");
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::client
