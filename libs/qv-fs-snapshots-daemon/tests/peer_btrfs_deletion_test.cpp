// Deleting the peer's own Btrfs subvolume, asked as nobody: only when the
// peer could have removed every entry itself, whatever it does to the tree
// while the daemon judges it, and a deletion cut short by the daemon's death
// is undone or finished at its next start without touching what the peer
// put in its place.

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

#include "another_users_subvolumes.hpp"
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

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
