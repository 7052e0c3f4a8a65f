// What a peer running as nobody can put in the places root works in for it,
// tried from outside through the socket: whatever it moves into its
// interpose session's backstore, root removes only what the peer could have
// removed itself, and the session still ends.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/files.hpp"
#include "unprivileged_peer.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// "ok", or the failed call's error text; for scripts run as nobody.
std::string outcome(int result) {
  return result == 0 ? std::string("ok") : std::string(std::strerror(errno));
}

// The one `backstore-*` directory in `runtime`, or an empty path.
fs::path backstore_in(const fs::path& runtime) {
  for (const auto& entry : fs::directory_iterator(runtime)) {
    if (entry.path().filename().string().starts_with("backstore-"))
      return entry.path();
  }
  return {};
}

// Something the peer puts into its backstore before it ends its session.
struct Intrusion {
  std::string name;
  // Run as root beforehand: what the peer finds on the machine. Gets the
  // peer's home; returns a file that must keep a name after the session,
  // wherever the peer moves it.
  std::function<fs::path(const fs::path& home)> found;
  // Run as nobody: moves or makes something in `backstore`; 0, or -1 with
  // errno set.
  std::function<int(const fs::path& home, const fs::path& backstore)> plant;
  // Whether the peer's own `rm -rf` of what it planted could remove it all.
  bool peer_could_remove_it = false;
};

void PrintTo(const Intrusion& intrusion, std::ostream* out) {
  *out << intrusion.name;
}

// A directory of nobody's, open to everyone as a shared one is, holding
// another user's private directory with a file in it: nobody may rename
// the shared directory but cannot remove what the other user keeps in it.
fs::path shared_with_another_users_secret(const fs::path& home) {
  const fs::path shared = home / "shared";
  const fs::path theirs = shared / "theirs";
  fs::create_directories(theirs);
  qv_testkit::write_file(theirs / "secret", "the other user's");
  give_tree(shared, kNobody);
  fs::permissions(shared, fs::perms(0777));
  give_tree(theirs, kOtherUser);
  fs::permissions(theirs, fs::perms(0700));
  fs::permissions(theirs / "secret", fs::perms(0600));
  return theirs / "secret";
}

std::vector<Intrusion> intrusions() {
  return {
      {"AnotherUsersPrivateDirectoryMovedIn", shared_with_another_users_secret,
       [](const fs::path& home, const fs::path& backstore) {
         return ::rename((home / "shared").c_str(), (backstore / "shared").c_str());
       },
       false},
      {"ThePeersOwnTreeMovedIn",
       [](const fs::path& home) {
         fs::create_directories(home / "own" / "deeper");
         qv_testkit::write_file(home / "own" / "deeper" / "file", "the peer's");
         give_tree(home / "own", kNobody);
         qv_testkit::write_file(home / "kept", "outside the backstore");
         EXPECT_EQ(::chown((home / "kept").c_str(), kNobody, kNobody), 0);
         return home / "kept";
       },
       [](const fs::path& home, const fs::path& backstore) {
         // A hard link to a file outside goes as a name only.
         return ::link((home / "kept").c_str(), (backstore / "link").c_str()) != 0
                    ? -1
                    : ::rename((home / "own").c_str(), (backstore / "own").c_str());
       },
       true},
  };
}

class BackstoreIntrusion : public UnprivilegedPeerTest,
                           public ::testing::WithParamInterface<Intrusion> {};

TEST_P(BackstoreIntrusion, IsRemovedOnlyAsFarAsThePeerCouldItself) {
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  start_daemon();
  const fs::path home = scratch_.path() / "nobody-home";
  fs::create_directories(home / "repo");
  give_tree(home, kNobody);
  const qv_base::UniqueFd must_stay(::open(GetParam().found(home).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(must_stay.valid());
  const types::QuorvelFsInterposeMountHints own_places{
      .socket_path = text((home / "run" / "interpose.sock").string()),
      .runtime_dir = text((home / "run").string())};
  const types::Response mounted =
      reply_in(as_nobody_send(request_frame(request::MountQuorvelFsInterposeWithHints{
          {{.repo_root = text((home / "repo").string()), .uid = kNobody, .gid = kNobody},
           own_places}})));
  ASSERT_NE(std::get_if<types::response::InterposeStatus>(&mounted), nullptr) << daemon_->log();
  const fs::path backstore = backstore_in(home / "run");
  ASSERT_FALSE(backstore.empty());

  ASSERT_EQ(as_nobody([&] { return outcome(GetParam().plant(home, backstore)); }), "ok");
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::success_reply()))
      << daemon_->log();

  struct ::stat kept {};
  ASSERT_EQ(::fstat(must_stay.get(), &kept), 0);
  EXPECT_GE(kept.st_nlink, 1U) << "the file was removed";
  EXPECT_EQ(fs::exists(backstore), !GetParam().peer_could_remove_it);
}

const auto kIntrusionName = [](const auto& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Peer, BackstoreIntrusion, ::testing::ValuesIn(intrusions()),
                         kIntrusionName);

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
