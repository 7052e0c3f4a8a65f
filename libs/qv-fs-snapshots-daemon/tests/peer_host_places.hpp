#pragma once
// What the tests of the places the daemon's FUSE and interpose hosts work
// in share: small helpers to read replies and ownership and to wait for a
// name, a guard that detaches mounts left behind, and a daemon whose FUSE
// mounts are served by the repository's test host.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/skip.hpp"
#include "script_outcome.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing::host_places {

// The error text of a reply, or "(not an error)".
inline std::string error_text_of(const types::Response& reply) {
  const auto* error = std::get_if<types::response::ErrorText>(&reply);
  return error != nullptr ? std::string(error->value.begin(), error->value.end())
                          : std::string("(not an error)");
}

struct Ownership {
  uid_t uid;
  mode_t mode;
  friend bool operator==(const Ownership&, const Ownership&) = default;
};

inline Ownership ownership_of(const fs::path& path) {
  struct ::stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_mode & 07777};
}

inline bool is_mounted_on(const fs::path& path) {
  return qv_platform::is_mount_root(*qv_platform::posix_host_calls(), path) == true;
}

// Detaches whatever is still mounted on the paths it was given when it goes,
// so that a test that failed leaves no mount behind in its scratch
// directory.
class DetachedAtExit {
 public:
  explicit DetachedAtExit(std::vector<fs::path> paths) : paths_(std::move(paths)) {}
  DetachedAtExit(const DetachedAtExit&) = delete;
  DetachedAtExit& operator=(const DetachedAtExit&) = delete;
  ~DetachedAtExit() {
    for (const fs::path& path : paths_) {
      while (::umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
      }
    }
  }

 private:
  std::vector<fs::path> paths_;
};

// Waits until `name` appears in the directory `dir`: true, or false after
// kPatience.
inline bool appears_within_patience(const fs::path& dir, const std::string& name) {
  const qv_base::UniqueFd events(::inotify_init1(IN_CLOEXEC));
  if (!events.valid() ||
      ::inotify_add_watch(events.get(), dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
    return false;
  if (fs::exists(dir / name))
    return true;
  alignas(inotify_event) char buffer[4096];
  while (readable_within(events.get(), kPatience)) {
    const ssize_t count = ::read(events.get(), buffer, sizeof buffer);
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name)
        return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A directory of nobody's own, where its mounts go.
inline fs::path home_of_nobody(const fs::path& scratch) {
  const fs::path home = scratch / "home-of-nobody";
  fs::create_directories(home);
  EXPECT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  return home;
}

inline types::QuorvelFsFuseMountRequest fuse_mount_at(const fs::path& mount_point, uid_t owner,
                                                      std::uint32_t timeout_ms = 0) {
  types::QuorvelFsFuseMountRequest mount;
  mount.mount_point = text(mount_point.string());
  mount.uid = owner;
  mount.gid = owner;
  mount.mount_timeout_ms = timeout_ms;
  return mount;
}

// `path` made as a directory of nobody's.
inline void make_nobodys_directory(const fs::path& path) {
  fs::create_directories(path);
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
}

// A daemon whose FUSE mounts are served by the repository's test host,
// with its runtime directory in the scratch directory.
class PeerFuseHostTest : public UnprivilegedPeerTest {
 protected:
  void SetUp() override {
    UnprivilegedPeerTest::SetUp();
    QV_SKIP_UNLESS_FUSE();
    // The real unmount tool: a host left mounted would outlive the test.
    fs::remove(bin_.dir() / "umount");
  }

  [[nodiscard]] std::string fuse_status_or_error(const std::string& reply_frame) const {
    const types::Response reply = reply_in(reply_frame);
    if (std::holds_alternative<types::response::FuseStatus>(reply))
      return "mounted";
    return error_text_of(reply) + "\n" + daemon_->log();
  }

  const fs::path runtime_ = scratch_.path() / "fuse-run";
  const qv_testkit::ScopedEnv runtime_env_{"QUORVELFS_FUSE_RUNTIME_DIR", runtime_.string()};
  const qv_testkit::ScopedEnv host_env_{"QUORVELFS_FUSE_HOST_BIN", QV_TEST_FUSE_HOST};
};

}  // namespace qv_fs_snapshots_daemon::peer_testing::host_places
