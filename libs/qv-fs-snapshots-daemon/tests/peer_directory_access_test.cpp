// A peer's own lookup of a path and its rights on what it finds, as the
// daemon judges them before acting for the peer: every answer against a
// real tree made here, for a peer that is none of its owners.

#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"

#include <sys/stat.h>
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
using qv_fs_snapshots_daemon::server::peer_lookup;
using qv_fs_snapshots_daemon::server::PeerDirectoryAccess;
using qv_fs_snapshots_daemon::server::PeerLookup;
using qv_fs_snapshots_daemon::server::PeerRights;
using qv_fs_snapshots_daemon::server::RequestedIdentity;
using qv_fs_snapshots_daemon::server::same_file;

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
    return peer_directory_access(path, peer_, *qv_platform::posix_host_calls());
  }

  PeerLookup lookup(const fs::path& path) {
    return peer_lookup(path, peer_, *qv_platform::posix_host_calls());
  }

  static struct ::stat status_of(const fs::path& path) {
    struct ::stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
  }

  const PeerRights peer_ =
      PeerRights::of(kPeer, [](uid_t) { return std::vector<gid_t>{kPeersOtherGroup}; });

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

TEST_F(PeerDirectoryAccessTest, ALookupFindsWhatThePeerReachesAndNothingBehindAClosedDirectory) {
  const fs::path root = scratch_.path();
  // Present or absent, a name in a directory the peer cannot search, also
  // through a link, gives nothing away.
  for (const fs::path& path : {root / "closed" / "present", root / "closed" / "absent",
                               root / "open" / "into-closed" / "absent", fs::path("relative")}) {
    const PeerLookup found = lookup(path);
    EXPECT_TRUE(found.closed) << path;
    EXPECT_FALSE(found.directory.has_value()) << path;
    EXPECT_FALSE(found.found.has_value()) << path;
  }
  // An absent last name is looked up in its directory; a missing directory
  // on the way leaves nothing looked up.
  const PeerLookup absent = lookup(root / "open" / "absent");
  EXPECT_FALSE(absent.closed);
  ASSERT_TRUE(absent.directory.has_value());
  EXPECT_TRUE(same_file(*absent.directory, status_of(root / "open")));
  EXPECT_FALSE(absent.found.has_value());
  const PeerLookup below_absent = lookup(root / "open" / "absent" / "below");
  EXPECT_FALSE(below_absent.closed);
  EXPECT_FALSE(below_absent.directory.has_value());
  // A link is followed to where it leads, and a file is found as a file.
  const PeerLookup linked = lookup(root / "peers" / "relative-link" / "file");
  ASSERT_TRUE(linked.directory.has_value() && linked.found.has_value());
  EXPECT_TRUE(same_file(*linked.directory, status_of(root / "open")));
  EXPECT_TRUE(same_file(*linked.found, status_of(root / "open" / "file")));
  const PeerLookup trailing = lookup(root / "search-only" / "inner" / "");
  ASSERT_TRUE(trailing.directory.has_value() && trailing.found.has_value());
  EXPECT_TRUE(same_file(*trailing.directory, status_of(root / "search-only")));
  EXPECT_TRUE(same_file(*trailing.found, status_of(root / "search-only" / "inner")));
}

}  // namespace
