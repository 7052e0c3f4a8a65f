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
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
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

// Whether nobody can read the file at `path`.
bool nobody_reads(const fs::path& path) {
  return as_nobody([&] {
           return std::string(std::ifstream(path).is_open() ? "read" : "refused");
         }) == "read";
}

// Btrfs on a loop device whose top (root's, 0755) every user may enter,
// holding another user's subvolume `u1000` (0700, with a 0600 file), a
// second one of theirs and a directory of the peer's own, served by a
// daemon that allows the whole volume.
class AnotherUsersSubvolumes : public UnprivilegedPeerTest {
 protected:
  void SetUp() override {
    UnprivilegedPeerTest::SetUp();
    if (IsSkipped())
      return;
    QV_SKIP_UNLESS_BTRFS();
    volume_.emplace();
    for (const fs::path& dir : {volume_->mount_point().parent_path(), volume_->mount_point()})
      fs::permissions(dir, fs::perms(0755));
    theirs_ = volume_->create_subvolume("u1000");
    also_theirs_ = volume_->create_subvolume("u1000-work");
    qv_testkit::write_file(theirs_ / "secret", "uid 1000's");
    fs::permissions(theirs_ / "secret", fs::perms(0600));
    fs::permissions(theirs_, fs::perms(0700));
    qv_testkit::write_file(also_theirs_ / "work", "uid 1000's");
    for (const fs::path& tree : {theirs_, also_theirs_})
      give_tree(tree, kOtherUser);
    own_dir_ = volume_->mount_point() / "nobodys";
    fs::create_directory(own_dir_);
    ASSERT_EQ(::chown(own_dir_.c_str(), kNobody, kNobody), 0);
    start_daemon({volume_->mount_point().string()});
  }

  // A subvolume of the peer's own at `relative`, holding a file.
  [[nodiscard]] fs::path peers_subvolume(std::string_view relative) const {
    const fs::path made = volume_->create_subvolume(relative);
    qv_testkit::write_file(made / "own-file", "nobody's");
    give_tree(made, kNobody);
    return made;
  }

  [[nodiscard]] std::string refusal_for(const fs::path& subvolume) const {
    return reply_frame(
        types::error_reply("Btrfs subvolume " + subvolume.string() +
                           " is owned by uid 1000, not by the requesting uid 65534"));
  }

  std::optional<qv_testkit::LoopBtrfs> volume_;
  fs::path theirs_;
  fs::path also_theirs_;
  fs::path own_dir_;
};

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

// The peer's own subvolume, holding what others put in it: deleted only
// when the peer could have removed every entry itself (unlink and rmdir
// judge the directory's write and search rights, and in a sticky directory
// who owns the name); root deletes it regardless.
TEST_F(AnotherUsersSubvolumes, ItsOwnIsDeletedOnlyWhenItCouldRemoveEveryEntryItself) {
  struct Entry {
    fs::path relative;
    uid_t owner;
    fs::perms mode;
    bool directory;
  };
  const struct {
    std::string name;
    std::vector<Entry> entries;
    fs::path refused;  // empty: deleted
  } rows[] = {
      {"another user's private directory with a file",
       {{"private", kOtherUser, fs::perms(0700), true},
        {"private/file", kOtherUser, fs::perms(0600), false}},
       "private/file"},
      {"another user's file in a sticky directory of root's",
       {{"shared", 0, fs::perms(01777), true},
        {"shared/their-file", kOtherUser, fs::perms(0600), false}},
       "shared/their-file"},
      {"another user's file, deep down",
       {{"a", kNobody, fs::perms(0755), true},
        {"a/b", kNobody, fs::perms(0755), true},
        {"a/b/c", kOtherUser, fs::perms(0755), true},
        {"a/b/c/file", kOtherUser, fs::perms(0644), false}},
       "a/b/c/file"},
      {"another user's empty private directory",
       {{"empty", kOtherUser, fs::perms(0700), true}},
       {}},
      {"another user's file in its own directory",
       {{"their-file", kOtherUser, fs::perms(0600), false}},
       {}},
      {"another user's file in another user's directory open to all",
       {{"open", kOtherUser, fs::perms(0777), true},
        {"open/their-file", kOtherUser, fs::perms(0600), false}},
       {}},
      {"its own file in a sticky directory of root's",
       {{"shared", 0, fs::perms(01777), true},
        {"shared/own-file", kNobody, fs::perms(0600), false}},
       {}},
  };
  std::vector<fs::path> refused;
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path mine = peers_subvolume("nobodys/row-" + std::to_string(++index));
    for (const Entry& entry : row.entries) {
      if (entry.directory)
        fs::create_directory(mine / entry.relative);
      else
        qv_testkit::write_file(mine / entry.relative, "someone's");
      ASSERT_EQ(::lchown((mine / entry.relative).c_str(), entry.owner, entry.owner), 0);
      fs::permissions(mine / entry.relative, entry.mode);
    }

    const std::string reply =
        as_nobody_send(request_frame(request::DeleteBtrfs{text(mine.string())}));

    if (row.refused.empty()) {
      EXPECT_EQ(reply, reply_frame(types::success_reply()));
      EXPECT_FALSE(fs::exists(mine));
      continue;
    }
    EXPECT_EQ(reply,
              reply_frame(types::error_reply(
                  "Btrfs subvolume " + mine.string() + " holds " + (mine / row.refused).string() +
                  ", owned by uid 1000, which the requesting uid 65534 cannot remove")));
    EXPECT_TRUE(fs::exists(mine / row.refused));
    refused.push_back(mine);
  }
  // Root's own deletion is judged as before.
  for (const fs::path& mine : refused) {
    EXPECT_EQ(testing::BlockingClient(daemon_->socket())
                  .exchange(request::DeleteBtrfs{text(mine.string())}),
              reply_frame(types::success_reply()));
    EXPECT_FALSE(fs::exists(mine));
  }
}

// What a reply frame says: an error's text, else its kind.
std::string reply_text(const std::string& frame) {
  if (frame.empty())
    return "no reply";
  const types::Response reply = reply_in(frame);
  if (const auto* error = std::get_if<types::response::ErrorText>(&reply))
    return std::string(error->value.begin(), error->value.end());
  return "a reply of kind " + std::to_string(reply.index());
}

// What the peer does, as nobody, while the daemon deletes its subvolume
// at `path`: `subvolume` is a descriptor of its root the peer opened before
// it asked, which reaches the tree wherever the daemon moves it.
struct WhileJudged {
  std::string name;
  std::function<void(const fs::path& path, int subvolume, const std::atomic<bool>& stop)> act;
};

void PrintTo(const WhileJudged& row, std::ostream* out) {
  *out << row.name;
}

// Moves `shared` back and forth between the directories `a` and `b` of the
// tree, by their paths, until stopped.
void move_by_path(const fs::path& path, int, const std::atomic<bool>& stop) {
  for (bool in_a = true; !stop.load();) {
    const fs::path from = path / (in_a ? "a" : "b") / "shared";
    const fs::path to = path / (in_a ? "b" : "a") / "shared";
    if (::rename(from.c_str(), to.c_str()) == 0)
      in_a = !in_a;
  }
}

// The same by the peer's descriptor.
void move_back_and_forth(const fs::path&, int subvolume, const std::atomic<bool>& stop) {
  for (bool in_a = true; !stop.load();) {
    if (::renameat(subvolume, in_a ? "a/shared" : "b/shared", subvolume,
                   in_a ? "b/shared" : "a/shared") == 0)
      in_a = !in_a;
  }
}

// Clears the read-only flag the daemon set, as the subvolume's owner may,
// whenever it finds it set, and moves `shared` as above meanwhile.
void unfreeze_and_move(const fs::path& path, int subvolume, const std::atomic<bool>& stop) {
  std::thread mover([&] { move_back_and_forth(path, subvolume, stop); });
  while (!stop.load()) {
    std::uint64_t flags = 0;
    if (::ioctl(subvolume, BTRFS_IOC_SUBVOL_GETFLAGS, &flags) == 0 &&
        (flags & BTRFS_SUBVOL_RDONLY) != 0) {
      flags &= ~std::uint64_t{BTRFS_SUBVOL_RDONLY};
      (void)::ioctl(subvolume, BTRFS_IOC_SUBVOL_SETFLAGS, &flags);
    }
  }
  mover.join();
}

std::vector<WhileJudged> while_judged_rows() {
  return {{"MovesAnEntryByItsPath", move_by_path},
          {"MovesAnEntryByADescriptorHeldInside", move_back_and_forth},
          {"ClearsTheReadOnlyFlagItOwnsAndMovesAnEntry", unfreeze_and_move}};
}

// The peer's subvolume holds, in a sticky directory of root's that it may
// move, another user's file it cannot remove; while the daemon judges the
// tree, the peer moves that directory back and forth between a part of the
// tree already looked at and one not yet. The tree is judged as it stands,
// frozen, so however the peer acts the file is found, wherever it is, and
// the deletion refused, every time.
class ItsOwnWhileJudged : public AnotherUsersSubvolumes,
                          public ::testing::WithParamInterface<WhileJudged> {};

TEST_P(ItsOwnWhileJudged, NeverLetsTheDaemonDeleteAnotherUsersFile) {
  constexpr int kTries = 24;
  std::vector<fs::path> trees;
  for (int index = 0; index < kTries; ++index) {
    const fs::path mine = peers_subvolume("nobodys/judged-" + std::to_string(index));
    for (const char* part : {"a", "b"}) {
      fs::create_directory(mine / part);
      ASSERT_EQ(::chown((mine / part).c_str(), kNobody, kNobody), 0);
    }
    fs::create_directory(mine / "a/shared");
    fs::permissions(mine / "a/shared", fs::perms(01777));
    qv_testkit::write_file(mine / "a/shared/their-file", "uid 1000's");
    fs::permissions(mine / "a/shared/their-file", fs::perms(0600));
    ASSERT_EQ(::chown((mine / "a/shared/their-file").c_str(), kOtherUser, kOtherUser), 0);
    trees.push_back(mine);
  }

  const fs::path socket = daemon_->socket();
  const std::string replies = as_nobody([&] {
    std::string all;
    for (const fs::path& mine : trees) {
      const qv_base::UniqueFd subvolume(::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!subvolume.valid())
        return all;
      std::atomic<bool> stop = false;
      std::thread actor([&] { GetParam().act(mine, subvolume.get(), stop); });
      all +=
          reply_text(round_trip(socket, request_frame(request::DeleteBtrfs{text(mine.string())})));
      all += '\0';
      stop = true;
      actor.join();
    }
    return all;
  });

  std::size_t at = 0;
  for (const fs::path& mine : trees) {
    SCOPED_TRACE(mine.string());
    const std::size_t end = replies.find('\0', at);
    ASSERT_NE(end, std::string::npos) << "the peer's tries ended early";
    const std::string reply = replies.substr(at, end - at);
    at = end + 1;
    const auto refusal = [&](std::string_view part) {
      return "Btrfs subvolume " + mine.string() + " holds " +
             (mine / part / "shared/their-file").string() +
             ", owned by uid 1000, which the requesting uid 65534 cannot remove";
    };
    EXPECT_TRUE(reply == refusal("a") || reply == refusal("b")) << reply;
    EXPECT_TRUE(fs::exists(mine / "a/shared/their-file") ||
                fs::exists(mine / "b/shared/their-file"))
        << "another user's file was deleted; the reply: " << reply;
  }
}

INSTANTIATE_TEST_SUITE_P(Peer, ItsOwnWhileJudged, ::testing::ValuesIn(while_judged_rows()),
                         [](const auto& info) { return info.param.name; });

// The daemon dies (killed, or the machine stops) while it deletes the
// peer's subvolume, once it moved it where only root reaches it and froze
// it. Its next start gives the subvolume back where it was, writable as it
// was, and leaves no holding directory in the peer's directory.
TEST_F(AnotherUsersSubvolumes, ADeletionCutShortByTheDaemonsDeathIsUndoneAtItsNextStart) {
  const fs::path mine = peers_subvolume("nobodys/cut-short");
  daemon_.reset();
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  // The first look for nested subvolumes comes once the top is held and
  // frozen.
  twin->act_before_next(qv_platform::HostCall::BtrfsGetSubvolRootref, {}, [] { ::raise(SIGKILL); });
  daemon_host_ = twin;
  start_daemon({volume_->mount_point().string()});
  EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(mine.string())})), "");

  daemon_.reset();
  daemon_host_ = nullptr;
  start_daemon({volume_->mount_point().string()});
  EXPECT_TRUE(client::daemon_answers_ping(daemon_->socket(), kPatience));

  std::vector<std::string> holding;
  for (const auto& entry : fs::directory_iterator(own_dir_)) {
    if (entry.path().filename().string().starts_with(".qv-deleting-"))
      holding.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(holding, std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(mine / "own-file"));
  EXPECT_EQ(as_nobody([&] {
              const qv_base::UniqueFd made(::creat((mine / "after").c_str(), 0600));
              return std::string(made.valid() ? "written" : std::strerror(errno));
            }),
            "written");
}

// The names of the holding directories in the peer's directory.
std::vector<std::string> holding_directories_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".qv-deleting-"))
      found.push_back(entry.path().filename().string());
  }
  return found;
}

class ADeathRightAfterMakingTheHoldingDirectory : public AnotherUsersSubvolumes {
 protected:
  // Deletes `mine` through a daemon that dies as it opens the holding
  // directory it has just made; the name of that directory.
  std::string die_holding_nothing(const fs::path& mine) {
    daemon_.reset();
    const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
    twin->act_before_next(qv_platform::HostCall::Openat2, ".qv-deleting-",
                          [] { ::raise(SIGKILL); });
    daemon_host_ = twin;
    start_daemon({volume_->mount_point().string()});
    EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(mine.string())})), "");
    daemon_.reset();
    daemon_host_ = nullptr;
    const std::vector<std::string> made = holding_directories_in(own_dir_);
    EXPECT_EQ(made.size(), 1U) << "the daemon did not die right after making one";
    return made.empty() ? std::string() : made.front();
  }

  void expect_nothing_to_undo_at_the_next_start(const fs::path& mine) {
    start_daemon({volume_->mount_point().string()});
    EXPECT_TRUE(client::daemon_answers_ping(daemon_->socket(), kPatience));
    EXPECT_TRUE(fs::exists(mine / "own-file"));
    EXPECT_EQ(owner_of(mine), kNobody);
    EXPECT_EQ(names_in(scratch_.path() / "btrfs-deletions"), std::set<std::string>{})
        << "a journal entry was kept";
  }
};

TEST_F(ADeathRightAfterMakingTheHoldingDirectory, LeavesItEmptyOnlyUntilTheNextStart) {
  const fs::path mine = peers_subvolume("nobodys/holding-made");
  ASSERT_FALSE(die_holding_nothing(mine).empty());
  expect_nothing_to_undo_at_the_next_start(mine);
  EXPECT_EQ(holding_directories_in(own_dir_), std::vector<std::string>{});
}

// The peer may rename anything in its directory: whatever it put under the
// holding directory's name is its own and stays.
TEST_F(ADeathRightAfterMakingTheHoldingDirectory, LeavesWhatThePeerPutInItsPlace) {
  const fs::path mine = peers_subvolume("nobodys/holding-taken");
  const std::string holding = die_holding_nothing(mine);
  ASSERT_FALSE(holding.empty());
  EXPECT_EQ(as_nobody([&] {
              const fs::path at = own_dir_ / holding;
              if (::rename(at.c_str(), (own_dir_ / "set-aside").c_str()) != 0 ||
                  ::mkdir(at.c_str(), 0700) != 0)
                return std::string(std::strerror(errno));
              qv_testkit::write_file(at / "peers-file", "nobody's");
              return std::string("taken");
            }),
            "taken");
  expect_nothing_to_undo_at_the_next_start(mine);
  EXPECT_TRUE(fs::exists(own_dir_ / holding / "peers-file"));
}

// A second root daemon sharing the journal starts while the first deletes
// the peer's subvolume, moved where only root reaches it and frozen: the
// second leaves that deletion alone, and the first completes it.
TEST_F(AnotherUsersSubvolumes, ADeletionUnderWayIsLeftAloneByASecondDaemonSharingTheJournal) {
  const fs::path mine = peers_subvolume("nobodys/under-way");
  daemon_.reset();
  const fs::path reached = scratch_.path() / "deletion-reached";
  const fs::path released = scratch_.path() / "deletion-released";
  for (const fs::path& fifo : {reached, released})
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened first, so that the daemon's writer never waits for a reader.
  const qv_base::UniqueFd reached_reader(
      ::open(reached.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reached_reader.valid());
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  twin->act_before_next(qv_platform::HostCall::BtrfsGetSubvolRootref, {}, [reached, released] {
    const qv_base::UniqueFd mark(::open(reached.c_str(), O_WRONLY | O_CLOEXEC));
    (void)::write(mark.get(), "r", 1);
    const qv_base::UniqueFd gate(::open(released.c_str(), O_RDONLY | O_CLOEXEC));
    char byte = 0;
    (void)::read(gate.get(), &byte, 1);
  });
  daemon_host_ = twin;
  start_daemon({volume_->mount_point().string()});
  daemon_host_ = nullptr;
  qv_testkit::ForkedCall deletion(
      [&] { return as_nobody_send(request_frame(request::DeleteBtrfs{text(mine.string())})); });
  ASSERT_TRUE(readable_within(reached_reader.get(), kPatience)) << "the deletion never got there";

  std::optional<PeerDaemon> second;
  start_daemon_in(second, scratch_.path() / "second-daemon", {volume_->mount_point().string()});
  EXPECT_TRUE(client::daemon_answers_ping(second->socket(), kPatience));
  EXPECT_FALSE(fs::exists(mine)) << "the second daemon put back what the first is deleting";
  {
    const qv_base::UniqueFd gate(::open(released.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::write(gate.get(), "g", 1), 1);
  }

  EXPECT_EQ(deletion.result(), reply_frame(types::success_reply()));
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_EQ(holding_directories_in(own_dir_), std::vector<std::string>{});
  EXPECT_EQ(names_in(scratch_.path() / "btrfs-deletions"), std::set<std::string>{});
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
