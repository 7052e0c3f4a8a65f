/*
 * Tests the two checks made before the daemon acts on behalf of a requester: whether the peer may
 * ask for a given uid and gid, and whether a directory may be used or created for that user. The
 * identity tests call a plain function with an injected group lookup. The directory tests build
 * real trees with real owners, so they need root. Each refusal is checked by its message and,
 * where something could have been created, by looking at the disk afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_fs_snapshots_daemon/server/requester_paths.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace qv_fs_snapshots_daemon::server;
namespace fs = std::filesystem;

// These words are fitted into the refusal: the subject opens it and the action follows "cannot".
constexpr IdentityRefusalWords kFuse{.subject = "QuorvelFS FUSE mount", .action = "mount"};

// Passed in as the group lookup, so the outcome does not depend on the host's accounts. User 501
// is in groups 20 and 80, and everyone else is in none.
std::vector<gid_t> groups_of_501(uid_t uid) {
  return uid == 501 ? std::vector<gid_t>{20, 80} : std::vector<gid_t>{};
}

TEST(RequesterIdentity, APeerMayActOnlyForItselfUnlessRoot) {
  struct Case {
    PeerCredentials peer;
    RequestedIdentity requested;
    std::string refusal;  // empty: allowed
  };
  // The request for {0, 0} is refused over its uid, although its gid is foreign too, so the uid is
  // reported first. The last row has the peer's own uid, and only there does the message name the
  // gid: 0 is neither the peer's group nor among 20 and 80. A root peer passes with ids unrelated
  // to its own.
  const Case cases[] = {
      {{501, 20}, {501, 20}, ""},
      {{501, 20}, {501, 80}, ""},  // a supplementary group of the peer's user
      {{0, 0}, {502, 1234}, ""},
      {{501, 20}, {502, 20}, "QuorvelFS FUSE mount refused: peer uid 501 cannot mount for uid 502"},
      {{501, 20}, {0, 0}, "QuorvelFS FUSE mount refused: peer uid 501 cannot mount for uid 0"},
      {{501, 20}, {501, 0}, "QuorvelFS FUSE mount refused: peer uid 501 cannot mount for gid 0"},
  };
  for (const Case& c : cases) {
    const auto allowed = authorize_requester_identity(kFuse, c.requested, c.peer, groups_of_501);
    if (c.refusal.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // a successful result.
      EXPECT_TRUE(allowed) << allowed.error();
    } else {
      // Equality with an unexpected value fails both for a different message and for a request
      // that was allowed.
      EXPECT_EQ(allowed, std::unexpected(qv_base::ErrorChain(c.refusal)));
    }
  }
}

TEST(RequesterIdentity, WithoutCredentialsTheDaemonItselfIsThePeer) {
  const uid_t self = ::geteuid();
  EXPECT_TRUE(authorize_requester_identity(kFuse, {self, ::getegid()}, std::nullopt));
  // Run as root, the daemon may act for any uid, so the refusal can be expected only of an
  // ordinary user.
  if (self != 0) {
    EXPECT_FALSE(authorize_requester_identity(kFuse, {self + 1, ::getegid()}, std::nullopt));
  }
}

// A temporary tree owned by root, in which each test hands single directories to the requester or
// to others. Changing owners needs root, hence the skip in SetUp.
class RequesterPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();
    // Root's, but open to every user's lookup, as the directories on the
    // way to a user's own places are.
    fs::permissions(root_owned_, fs::perms(0755));
  }

  // Binds the fixture's requester and host, so that tests vary only the path and the mode.
  std::expected<qv_base::UniqueFd, qv_base::ErrorChain> prepare(const fs::path& path,
                                                                RequesterDirectoryMode mode) {
    return prepare_requester_directory(path, {kUser, kGroup}, mode, host_);
  }
  // Sets owner and mode; the uid serves as the gid too. lchown changes a link itself, but chmod
  // would follow it and alter the target, so for links the mode is ignored and callers pass 0. The
  // assertions leave only this helper, not the calling test.
  static void give(const fs::path& path, uid_t uid, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0);
    if (!fs::is_symlink(path)) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
  }
  // Uses lstat, so a link would report its own owner and not its target's.
  static uid_t owner(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_uid;
  }

  // Different numbers for user and group, so that a swap of the two is noticed. Ownership is
  // numeric, so no such account has to exist.
  static constexpr uid_t kUser = 4242;
  static constexpr gid_t kGroup = 4343;
  qv_platform::PosixHostCalls host_;
  qv_testkit::TempDir scratch_{"qv-requester"};
  // Initialised from scratch_, so it must stay declared after it.
  fs::path root_owned_ = scratch_.path();  // 0755, root's
};

TEST_F(RequesterPaths, CreatesBelowTheRequestersOwnDirectoryAndHandsItOver) {
  const fs::path home = root_owned_ / "home";
  fs::create_directory(home);
  give(home, kUser, 0755);
  const fs::path target = home / "a" / "mnt";
  // The check must accept a target whose parent is missing as well, since the nearest existing
  // directory belongs to the requester.
  ASSERT_TRUE(prepare(target, RequesterDirectoryMode::check_only));
  EXPECT_FALSE(fs::exists(home / "a")) << "a check creates nothing";
  ASSERT_TRUE(prepare(target, RequesterDirectoryMode::create));
  // The intermediate directory has to be handed over along with the last one; otherwise the
  // requester would own mnt inside a directory that belongs to root.
  for (const fs::path& made : {home / "a", target}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    EXPECT_EQ(info.st_gid, kGroup);
  }
  // Adopted the second time: the requester owns it now.
  EXPECT_TRUE(prepare(target, RequesterDirectoryMode::create));
}

TEST_F(RequesterPaths, CreatesInAStickyWorldWritableDirectory) {
  const fs::path shared = root_owned_ / "shared";
  fs::create_directory(shared);
  // The mode is set explicitly because the umask applies to create_directory. With the sticky bit,
  // users cannot remove or rename each other's entries, which is what makes a shared directory
  // acceptable here.
  give(shared, 0, 01777);
  ASSERT_TRUE(prepare(shared / "mnt", RequesterDirectoryMode::create));
  EXPECT_EQ(owner(shared / "mnt"), kUser);
}

TEST_F(RequesterPaths, RefusesWhatTheRequesterCouldNotHaveMade) {
  // Anyone may write here, but without the sticky bit the directory counts as root's and the
  // request is refused like one in a closed directory.
  const fs::path shared = root_owned_ / "writable-not-sticky";
  fs::create_directory(shared);
  give(shared, 0, 0777);
  const fs::path foreign = root_owned_ / "foreign";
  fs::create_directory(foreign);
  give(foreign, 0, 0755);
  struct Case {
    fs::path path;
    std::string refusal;
  };
  // Two refusals concern creating below a directory of root's and name that parent. The third
  // concerns an existing directory and names the directory itself. A relative path is refused as
  // such.
  const Case cases[] = {
      {root_owned_ / "mnt", "refusing to create " + (root_owned_ / "mnt").string() +
                                " for uid 4242: " + root_owned_.string() + " is owned by uid 0"},
      {shared / "mnt", "refusing to create " + (shared / "mnt").string() +
                           " for uid 4242: " + shared.string() + " is owned by uid 0"},
      {foreign, "refusing to use " + foreign.string() + " for uid 4242: it is owned by uid 0"},
      {"relative/mnt", "path \"relative/mnt\" is not absolute"},
  };
  for (const Case& c : cases) {
    // Both modes must give the same answer, so that a check foretells what a creation would say.
    for (const auto mode : {RequesterDirectoryMode::check_only, RequesterDirectoryMode::create}) {
      const auto refused = prepare(c.path, mode);
      ASSERT_FALSE(refused) << c.path;
      EXPECT_EQ(refused.error().text(), c.refusal);
    }
  }
  EXPECT_FALSE(fs::exists(root_owned_ / "mnt"));
  EXPECT_FALSE(fs::exists(shared / "mnt"));
  EXPECT_EQ(owner(foreign), 0U) << "nothing is handed over";
}

TEST_F(RequesterPaths, BehindADirectoryClosedToTheRequesterEveryNameGetsOneAnswer) {
  const fs::path closed = root_owned_ / "closed";
  fs::create_directory(closed);
  qv_testkit::write_file(closed / "secret", "root's");
  fs::create_directory(closed / "dir");
  fs::create_directory(closed / "theirs");
  give(closed / "theirs", kUser, 0755);  // the requester's own, where it cannot look
  give(closed, 0, 0700);
  const fs::path home = root_owned_ / "home";
  fs::create_directory(home);
  give(home, kUser, 0755);
  fs::create_directory_symlink(closed / "theirs", home / "link");
  // The link belongs to the requester, so its owner is no ground for refusal; only the closed
  // directory in front of its target is.
  give(home / "link", kUser, 0);
  // A file, root's directory, the requester's own directory, an absent name, a name below an
  // absent one, and a link leading inside. Any difference between the answers would tell the
  // requester what exists behind the closed directory.
  for (const fs::path& path : {closed / "secret", closed / "dir", closed / "theirs",
                               closed / "absent", closed / "absent" / "mnt", home / "link"}) {
    for (const auto mode : {RequesterDirectoryMode::check_only, RequesterDirectoryMode::create}) {
      const auto refused = prepare(path, mode);
      ASSERT_FALSE(refused) << path;
      // The message names the path as it was asked for, so home / "link" does not reveal where it
      // leads.
      EXPECT_EQ(refused.error().text(),
                "cannot reach " + path.string() +
                    " for uid 4242: a directory on the way is closed to it");
    }
  }
  EXPECT_FALSE(fs::exists(closed / "absent"));
}

TEST_F(RequesterPaths, ALinkPlantedByAnotherUserIsNotFollowed) {
  const fs::path shared = root_owned_ / "shared";
  fs::create_directory(shared);
  give(shared, 0, 01777);
  const fs::path target = root_owned_ / "etc-like";
  fs::create_directory(target);
  fs::create_directory_symlink(target, shared / "link");
  // The owner is neither root nor the requester. In a sticky directory any user can leave such a
  // link.
  give(shared / "link", 5555, 0);
  const auto refused = prepare(shared / "link" / "mnt", RequesterDirectoryMode::create);
  ASSERT_FALSE(refused);
  // The target is root's, so creating there would be refused anyway. Finding the link in the
  // message shows that the walk stopped at the link and did not go through it. Only this part of
  // the text is pinned.
  EXPECT_NE(
      refused.error().text().find("cannot reach " + (shared / "link").string() + " for uid 4242"),
      std::string::npos)
      << refused.error();
  EXPECT_FALSE(fs::exists(target / "mnt"));
}

TEST_F(RequesterPaths, RootMayCreateWhereverItAsks) {
  const fs::path target = root_owned_ / "x" / "y";
  // Calls the function directly, since the fixture's prepare() always asks for kUser. Both missing
  // levels, x and y, are created.
  ASSERT_TRUE(prepare_requester_directory(target, {0, 0}, RequesterDirectoryMode::create, host_));
  EXPECT_TRUE(fs::is_directory(target));
}

}  // namespace
