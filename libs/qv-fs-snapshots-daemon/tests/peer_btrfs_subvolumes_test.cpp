// Btrfs subvolumes on a loop device, asked about by a peer as nobody: its
// own trees are cloned, snapshotted and deleted, nested subvolumes
// included, and their copies keep every entry's owner; another user's are
// neither cloned nor snapshotted nor deleted, a copy is made only in a
// directory the peer could write or root keeps, and a name behind a
// directory closed to the peer gets one answer whether it is there or not.

#include <fcntl.h>
#include <linux/btrfs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "another_users_subvolumes.hpp"
#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/skip.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

TEST_F(UnprivilegedPeerTest, DeleteBtrfsRemovesEverySubvolumeNestedInTheTree) {
  QV_SKIP_UNLESS_BTRFS();
  qv_testkit::LoopBtrfs volume;
  // The tree lies in a directory of the peer's own, where it may remove it.
  fs::permissions(volume.mount_point().parent_path(), fs::perms(0755));
  fs::create_directory(volume.mount_point() / "nobodys");
  ASSERT_EQ(::chown((volume.mount_point() / "nobodys").c_str(), kNobody, kNobody), 0);
  const fs::path tree = volume.create_subvolume("nobodys/work");
  (void)volume.create_subvolume("nobodys/work/inner");
  (void)volume.create_subvolume("nobodys/work/inner/deeper");
  fs::create_directories(tree / "dir");
  (void)volume.create_subvolume("nobodys/work/dir/beside");
  give_tree(tree, kNobody);
  const fs::path other = volume.create_subvolume("other");
  start_daemon({volume.mount_point().string()});

  EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(tree.string())})),
            reply_frame(types::success_reply()));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(UnprivilegedPeerTest, AQuotaQueryOnANameThatCannotBeHeldNeverHandsTheToolThatName) {
  // The fake tool stands for one that follows whatever the name leads to
  // when it runs: given the peer's name rather than a held directory, it
  // would read what the peer linked there after the check.
  bin_.add("btrfs").run("printf '0/256 16384 4096 none\\n'\n");
  const fs::path nobodys = btrfs_area_ / "nobodys";
  fs::create_directory(nobodys);
  ASSERT_EQ(::chown(nobodys.c_str(), kNobody, kNobody), 0);
  start_daemon();

  struct Row {
    std::string_view what;
    std::string name;
    std::function<int(const fs::path&)> plant;  // run as nobody
    std::string refusal_tail;
  };
  const Row rows[] = {
      {"nothing there", "absent", [](const fs::path&) { return 0; }, " does not exist"},
      {"nothing there, under a name with a newline", "absent\nsecond line",
       [](const fs::path&) { return 0; }, " does not exist"},
      {"a regular file", "file",
       [](const fs::path& at) {
         const qv_base::UniqueFd file(::creat(at.c_str(), 0644));
         return file.valid() ? 0 : -1;
       },
       " is not a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path name = nobodys / row.name;
    ASSERT_EQ(as_nobody([&] { return std::string(row.plant(name) == 0 ? "ok" : "failed"); }), "ok");
    EXPECT_EQ(as_nobody_send(request_frame(request::QgroupShowBtrfs{text(name.string())})),
              reply_frame(types::error_reply("Btrfs path " + name.string() + row.refusal_tail)));
  }
  EXPECT_EQ(calls_of("btrfs"), 0U);
}

// The peer links its snapshot's name to another user's directory once the
// name was checked, just before the tool runs: the tool, which makes a
// snapshot inside a directory it is named, follows no such link, and the
// snapshot is not made.
TEST_F(UnprivilegedPeerTest, ASnapshotNameLinkedAwayAfterItsCheckTakesTheSnapshotNowhere) {
  QV_SKIP_UNLESS_BTRFS();
  qv_testkit::LoopBtrfs volume;
  for (const fs::path& dir : {volume.mount_point().parent_path(), volume.mount_point()})
    fs::permissions(dir, fs::perms(0755));
  const fs::path own = volume.mount_point() / "nobodys";
  fs::create_directory(own);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  const fs::path mine = volume.create_subvolume("nobodys/mine");
  give_tree(mine, kNobody);
  const fs::path theirs = volume.mount_point() / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
  const fs::path copy = own / "copy";
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  // Once the name was found free: as the daemon looks for the tool.
  twin->act_before_next(qv_platform::HostCall::Fstatat, "/usr/bin/btrfs", [copy, theirs] {
    fs::create_directory_symlink(theirs, copy);
    (void)::lchown(copy.c_str(), kNobody, kNobody);
  });
  daemon_host_ = twin;
  start_daemon({volume.mount_point().string()});

  const types::Response reply = reply_in(as_nobody_send(
      request_frame(request::SnapshotBtrfs{{text(mine.string()), text(copy.string())}})));
  const auto* refused = std::get_if<types::response::ErrorText>(&reply);
  ASSERT_NE(refused, nullptr) << "reply " << reply.index() << "\n" << daemon_->log();
  EXPECT_TRUE(std::string(refused->value.begin(), refused->value.end())
                  .starts_with("Failed to create Btrfs snapshot " + copy.string() + " from " +
                               mine.string() + ": "));
  EXPECT_EQ(names_in(theirs), std::set<std::string>{});
  EXPECT_TRUE(fs::is_symlink(copy));
  EXPECT_EQ(names_in(own), (std::set<std::string>{"copy", "mine"}));
}

TEST_F(AnotherUsersSubvolumes, AreNeitherClonedNorSnapshottedNorDeleted) {
  const fs::path stolen = volume_->mount_point() / "stolen";
  const struct {
    std::string request;
    std::string frame;
    fs::path refused;
  } rows[] = {
      {"CloneBtrfs",
       request_frame(request::CloneBtrfs{{text(theirs_.string()), text(stolen.string())}}),
       theirs_},
      {"SnapshotBtrfs",
       request_frame(request::SnapshotBtrfs{{text(theirs_.string()), text(stolen.string())}}),
       theirs_},
      {"DeleteBtrfs", request_frame(request::DeleteBtrfs{text(also_theirs_.string())}),
       also_theirs_},
      {"DeleteBtrfs", request_frame(request::DeleteBtrfs{text(theirs_.string())}), theirs_},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request + " of " + row.refused.string());
    EXPECT_EQ(as_nobody_send(row.frame), refusal_for(row.refused));
  }

  EXPECT_FALSE(fs::exists(fs::symlink_status(stolen)));
  EXPECT_EQ(owner_of(theirs_ / "secret"), kOtherUser);
  EXPECT_EQ(fs::status(theirs_ / "secret").permissions(), fs::perms(0600));
  EXPECT_FALSE(nobody_reads(theirs_ / "secret"));
  EXPECT_TRUE(fs::exists(also_theirs_ / "work"));
}

TEST_F(AnotherUsersSubvolumes, ANestedOneKeepsTheTreeAroundItFromBeingDeleted) {
  const fs::path mine = peers_subvolume("nobodys/mine");
  const fs::path nested = volume_->create_subvolume("nobodys/mine/theirs");
  qv_testkit::write_file(nested / "work", "uid 1000's");
  give_tree(nested, kOtherUser);

  EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(mine.string())})),
            refusal_for(nested));
  EXPECT_TRUE(fs::exists(nested / "work"));
  EXPECT_TRUE(fs::exists(mine / "own-file"));
}

TEST_F(AnotherUsersSubvolumes, ACopyOfItsOwnKeepsTheOwnerOfEveryEntry) {
  const fs::path mine = volume_->create_subvolume("mine");
  fs::create_directories(mine / "dir");
  qv_testkit::write_file(mine / "dir" / "own-file", "nobody's");
  give_tree(mine, kNobody);
  // What others keep in the peer's tree, out of its reach: another user's
  // private directory with a diary, a file of root's, and a link of root's
  // that leads out of the tree.
  const struct {
    fs::path relative;
    uid_t owner;
    bool directory;
  } others[] = {
      {"diaries", kOtherUser, true},
      {"diaries/diary", kOtherUser, false},
      {"dir/roots-file", 0, false},
  };
  for (const auto& entry : others) {
    if (entry.directory)
      fs::create_directory(mine / entry.relative);
    else
      qv_testkit::write_file(mine / entry.relative, "not nobody's");
    fs::permissions(mine / entry.relative, fs::perms(entry.directory ? 0700 : 0600));
    ASSERT_EQ(::lchown((mine / entry.relative).c_str(), entry.owner, entry.owner), 0);
  }
  qv_testkit::write_file(outside_ / "target", "outside the tree");
  fs::create_symlink(outside_ / "target", mine / "out");
  struct ::statx before {};
  ASSERT_EQ(::statx(AT_FDCWD, (mine / "dir" / "own-file").c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME,
                    &before),
            0);

  const fs::path clone = own_dir_ / "clone";
  const fs::path snapshot = own_dir_ / "snapshot";
  EXPECT_EQ(as_nobody_send(
                request_frame(request::CloneBtrfs{{text(mine.string()), text(clone.string())}})),
            reply_frame(types::response::BtrfsSubvolume{text(clone.string())}));
  EXPECT_EQ(as_nobody_send(request_frame(
                request::SnapshotBtrfs{{text(mine.string()), text(snapshot.string())}})),
            reply_frame(types::response::BtrfsSubvolume{text(snapshot.string())}));

  for (const fs::path& copy : {clone, snapshot}) {
    SCOPED_TRACE(copy.string());
    for (const fs::path& own : {fs::path(), fs::path("dir"), fs::path("dir/own-file")})
      EXPECT_EQ(owner_of(copy / own), kNobody) << own;
    for (const auto& entry : others)
      EXPECT_EQ(owner_of(copy / entry.relative), entry.owner) << entry.relative;
    EXPECT_EQ(owner_of(copy / "out"), 0U) << "the link stays root's";
    EXPECT_FALSE(nobody_reads(copy / "diaries" / "diary"));
    EXPECT_FALSE(nobody_reads(copy / "dir" / "roots-file"));
    // What already was the peer's is not written again.
    struct ::statx after {};
    ASSERT_EQ(::statx(AT_FDCWD, (copy / "dir" / "own-file").c_str(), AT_SYMLINK_NOFOLLOW,
                      STATX_CTIME, &after),
              0);
    EXPECT_EQ(after.stx_ctime.tv_sec, before.stx_ctime.tv_sec);
    EXPECT_EQ(after.stx_ctime.tv_nsec, before.stx_ctime.tv_nsec);
  }
  EXPECT_EQ(owner_of(outside_ / "target"), 0U);
}

TEST_F(AnotherUsersSubvolumes, ASnapshotIsMadeOnlyInADirectoryThePeerCouldWriteOrRootOwns) {
  const fs::path mine = peers_subvolume("mine");
  // Directories in the allowed paths: whose, and with what mode.
  const struct {
    std::string name;
    uid_t owner;
    gid_t group;
    fs::perms mode;
    bool refused;
  } rows[] = {
      {"theirs-0755", kOtherUser, kOtherUser, fs::perms(0755), true},
      {"theirs-0775-nobodys-group", kOtherUser, kNobody, fs::perms(0775), false},
      {"theirs-1777", kOtherUser, kOtherUser, fs::perms(01777), false},
      {"roots-0755", 0, 0, fs::perms(0755), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = volume_->mount_point() / row.name;
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), row.owner, row.group), 0);
    fs::permissions(dir, row.mode);
    const fs::path copy = dir / "copy";
    const std::string reply = as_nobody_send(
        request_frame(request::SnapshotBtrfs{{text(mine.string()), text(copy.string())}}));
    if (row.refused) {
      EXPECT_EQ(reply, reply_frame(types::error_reply(
                           "Btrfs destination " + copy.string() +
                           " is in a directory owned by uid 1000 that the requesting uid 65534 "
                           "cannot write")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
    } else {
      EXPECT_EQ(reply, reply_frame(types::response::BtrfsSubvolume{text(copy.string())}));
      EXPECT_EQ(owner_of(copy / "own-file"), kNobody);
    }
  }
}

// Deleting a subvolume removes its name from the directory it lies in:
// the peer's own is deleted only where the peer could remove a name itself,
// or in a directory of root's, the allowlist's shared place; never from
// another user's directory closed to it, whose names are that user's.
TEST_F(AnotherUsersSubvolumes, ItsOwnIsDeletedOnlyFromADirectoryThePeerCouldWriteOrRootOwns) {
  const struct {
    std::string name;
    uid_t owner;
    fs::perms mode;
    bool refused;
  } rows[] = {
      {"theirs-0755", kOtherUser, fs::perms(0755), true},
      {"theirs-1777", kOtherUser, fs::perms(01777), false},
      {"roots-0755", 0, fs::perms(0755), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = volume_->mount_point() / row.name;
    fs::create_directory(dir);
    const fs::path mine = peers_subvolume(row.name + "/mine");
    ASSERT_EQ(::chown(dir.c_str(), row.owner, row.owner), 0);
    fs::permissions(dir, row.mode);

    const std::string reply =
        as_nobody_send(request_frame(request::DeleteBtrfs{text(mine.string())}));

    if (row.refused) {
      EXPECT_EQ(reply, reply_frame(types::error_reply(
                           "Btrfs subvolume " + mine.string() +
                           " is in a directory owned by uid 1000 that the requesting uid 65534 "
                           "cannot write")));
      EXPECT_TRUE(fs::exists(mine / "own-file"));
      EXPECT_EQ(names_in(dir), std::set<std::string>{"mine"}) << "nothing made there either";
    } else {
      EXPECT_EQ(reply, reply_frame(types::success_reply()));
      EXPECT_FALSE(fs::exists(fs::symlink_status(mine)));
    }
  }
}

TEST_F(AnotherUsersSubvolumes, ItsOwnIsSnapshottedAndDeletedInTheAllowedPathsRootOwns) {
  // The volume's top is root's (0755): the peer could not write there, and
  // the allowlist lets the daemon make and delete its snapshots there.
  const fs::path mine = peers_subvolume("mine");
  const fs::path copy = volume_->mount_point() / "copy";
  EXPECT_EQ(as_nobody_send(
                request_frame(request::CloneBtrfs{{text(mine.string()), text(copy.string())}})),
            reply_frame(types::response::BtrfsSubvolume{text(copy.string())}));
  EXPECT_EQ(owner_of(copy / "own-file"), kNobody);
  for (const fs::path& subvolume : {copy, mine}) {
    EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(subvolume.string())})),
              reply_frame(types::success_reply()));
    EXPECT_FALSE(fs::exists(subvolume));
  }
}

TEST_F(AnotherUsersSubvolumes, APathHoldingANulNamesNothingItStartsWith) {
  const fs::path mine = peers_subvolume("mine");
  const fs::path copy = volume_->mount_point() / "copy";
  // Cut at its NUL, each names the peer's subvolume, or the copy's place.
  const auto cut = [](const fs::path& path) { return path.string() + std::string(1, '\0') + "x"; };
  const auto unreachable = [](const std::string& path) {
    return reply_frame(
        types::error_reply("Btrfs path " + path + " is not reachable by the requesting uid 65534"));
  };
  struct Case {
    std::string name;
    std::string frame;
    std::string reply;
  };
  const Case cases[] = {
      {"delete", request_frame(request::DeleteBtrfs{text(cut(mine))}), unreachable(cut(mine))},
      {"snapshot from",
       request_frame(request::SnapshotBtrfs{{text(cut(mine)), text(copy.string())}}),
       unreachable(cut(mine))},
      {"clone to", request_frame(request::CloneBtrfs{{text(mine.string()), text(cut(copy))}}),
       unreachable(cut(copy))},
      {"quota", request_frame(request::QgroupShowBtrfs{text(cut(mine))}), unreachable(cut(mine))},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(as_nobody_send(each.frame), each.reply);
    EXPECT_TRUE(fs::exists(mine / "own-file"));
    EXPECT_FALSE(fs::exists(copy));
  }
}

TEST_F(AnotherUsersSubvolumes, ANameBehindADirectoryClosedToThePeerGetsOneAnswerPresentOrAbsent) {
  const fs::path mine = peers_subvolume("nobodys/mine");
  // Root's private directory, holding a subvolume of another user's and one
  // of the peer's own that it cannot reach.
  const fs::path closed = volume_->mount_point() / "roots-private";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms(0700));
  const fs::path theirs = volume_->create_subvolume("roots-private/theirs");
  give_tree(theirs, kOtherUser);
  const fs::path stranded = peers_subvolume("roots-private/stranded");
  const fs::path copy = own_dir_ / "copy";

  for (const fs::path& name : {theirs, stranded, closed / "absent"}) {
    SCOPED_TRACE(name.string());
    const std::string unreachable = reply_frame(types::error_reply(
        "Btrfs path " + name.string() + " is not reachable by the requesting uid 65534"));
    EXPECT_EQ(as_nobody_send(
                  request_frame(request::CloneBtrfs{{text(name.string()), text(copy.string())}})),
              unreachable);
    EXPECT_EQ(as_nobody_send(
                  request_frame(request::CloneBtrfs{{text(mine.string()), text(name.string())}})),
              unreachable);
    EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(name.string())})),
              unreachable);
    EXPECT_EQ(as_nobody_send(request_frame(request::QgroupShowBtrfs{text(name.string())})),
              unreachable);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
  EXPECT_TRUE(fs::exists(stranded / "own-file"));
  // Root reaches it all.
  EXPECT_EQ(testing::BlockingClient(daemon_->socket())
                .exchange(request::DeleteBtrfs{text(stranded.string())}),
            reply_frame(types::success_reply()));
  EXPECT_FALSE(fs::exists(stranded));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
