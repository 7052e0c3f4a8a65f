// Whether a peer could read a directory with its own rights, as the daemon
// judges it before serving the directory for the peer: every answer against
// a real tree made here, for a peer that is none of its owners.

#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_fs_snapshots_daemon::server::peer_directory_access;
using qv_fs_snapshots_daemon::server::PeerDirectoryAccess;
using qv_fs_snapshots_daemon::server::RequestedIdentity;

constexpr RequestedIdentity kPeer{.uid = 4242, .gid = 4343};
constexpr gid_t kPeersOtherGroup = 4444;

class PeerDirectoryAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();  // to give the tree's parts to other users
    fs::permissions(scratch_.path(), fs::perms(0755));
    directory("open", 0755);
    directory("closed", 0700);
    directory("closed/present", 0755);
    directory("search-only", 0711);
    directory("search-only/inner", 0755);
    directory("peers", 0700, kPeer.uid);
    directory("group", 0750, 0, kPeersOtherGroup);
    std::ofstream(scratch_.path() / "open" / "file") << "not a directory";
    fs::create_directory_symlink(scratch_.path() / "closed" / "present",
                                 scratch_.path() / "open" / "into-closed");
    fs::create_directory_symlink("../open", scratch_.path() / "peers" / "relative-link");
  }

  void directory(const std::string& name, unsigned mode, uid_t owner = 0, gid_t group = 0) {
    const fs::path path = scratch_.path() / name;
    fs::create_directory(path);
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    fs::permissions(path, fs::perms(mode));
  }

  PeerDirectoryAccess access(const fs::path& path) {
    return peer_directory_access(path, kPeer, *qv_platform::posix_host_calls(),
                                 [](uid_t) { return std::vector<gid_t>{kPeersOtherGroup}; });
  }

  qv_testkit::TempDir scratch_{"qv-peer-access"};
};

TEST_F(PeerDirectoryAccessTest, EachPathGetsWhatThePeerCouldFindOutItself) {
  const fs::path root = scratch_.path();
  const struct {
    fs::path path;
    PeerDirectoryAccess expected;
  } cases[] = {
      {root / "open", PeerDirectoryAccess::readable},
      {root / "peers", PeerDirectoryAccess::readable},
      {root / "group", PeerDirectoryAccess::readable},
      {root / "search-only" / "inner", PeerDirectoryAccess::readable},
      {root / "peers" / "relative-link", PeerDirectoryAccess::readable},
      {root / "closed", PeerDirectoryAccess::closed},
      {root / "search-only", PeerDirectoryAccess::closed},
      // Inside a directory the peer cannot search, present or not, and
      // however it is reached.
      {root / "closed" / "present", PeerDirectoryAccess::closed},
      {root / "closed" / "absent", PeerDirectoryAccess::closed},
      {root / "closed" / ".." / "open", PeerDirectoryAccess::closed},
      {root / "open" / "into-closed", PeerDirectoryAccess::closed},
      {"relative/path", PeerDirectoryAccess::closed},
      // What the peer sees itself.
      {root / "open" / "absent", PeerDirectoryAccess::missing},
      {root / "open" / "file", PeerDirectoryAccess::missing},
      {root / "open" / "file" / "below", PeerDirectoryAccess::missing},
  };
  for (const auto& each : cases)
    EXPECT_EQ(access(each.path), each.expected) << each.path;
}

}  // namespace
