// How a child the daemon starts for a peer gets under way: it enters its
// working directory only with the peer's rights, and its root only through
// the directory that was checked, whatever the peer renames meanwhile.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "peer_launch_requests.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

TEST_F(UnprivilegedPeerTest, AWorkingDirectoryIsEnteredOnlyWithThePeersRights) {
  start_daemon();
  // Root's private directory; inside it a directory and a file every user
  // could read, were the private one not in the way.
  const fs::path closed = scratch_.path() / "root-only";
  fs::create_directories(closed / "open");
  qv_testkit::write_file(closed / "open" / "secret", "root's");
  fs::permissions(closed, fs::perms(0700));
  const fs::path loot = scratch_.path() / "nobodys-loot";
  fs::create_directories(loot);
  ASSERT_EQ(::chown(loot.c_str(), kNobody, kNobody), 0);

  struct Kind {
    std::string name;
    // The frames nobody sends, in order, to run `argv` in `workdir`.
    std::function<std::vector<std::string>(const std::vector<std::string>&, const std::string&)>
        frames;
    std::string refusal;
  };
  int issued = 0;
  const Kind kinds[] = {
      {"elevated run",
       [&](const std::vector<std::string>& argv, const std::string& workdir) {
         auto run = elevated_run(argv, "workdir-token-" + std::to_string(++issued));
         run.workdir = text(workdir);
         return std::vector<std::string>{token_for(run),
                                         request_frame(request::RunElevated{std::move(run)})};
       },
       "failed to spawn elevated command: Permission denied (os error 13)"},
      {"sandboxed launch",
       [](const std::vector<std::string>& argv, const std::string& workdir) {
         auto launch = plain_launch(argv);
         launch.workdir = text(workdir);
         return std::vector<std::string>{
             request_frame(request::LaunchQuorvelFsSandbox{std::move(launch)})};
       },
       "failed to spawn: Permission denied (os error 13)"},
  };
  const fs::path socket = daemon_->socket();
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // There or not, a name behind the private directory gets one answer.
    for (const fs::path& workdir : {closed / "open", closed / "absent"}) {
      SCOPED_TRACE(workdir.string());
      const std::vector<std::string> argv = {"/bin/cp", "secret", (loot / "copy").string()};
      const std::string reply = as_nobody([&] {
        std::string last;
        for (const std::string& frame : kind.frames(argv, workdir.string()))
          last = round_trip(socket, frame);
        return last;
      });
      EXPECT_EQ(reply, reply_frame(types::error_reply(kind.refusal)));
    }
  }
  EXPECT_TRUE(fs::is_empty(loot)) << "nothing of root's private directory was copied";
}

TEST_F(UnprivilegedPeerTest, AChrootSwappedForALinkAfterItsCheckIsNeverLeft) {
  start_daemon();
  // The program and the directory it starts in have the same paths on the
  // host and inside each chroot tree; only the file it prints tells them
  // apart.
  const fs::path tools = scratch_.path() / "tools";
  const fs::path where = scratch_.path() / "where";
  const auto lay_out = [&](const fs::path& top, std::string_view place) {
    const fs::path program = top / tools.relative_path() / "qv_sandbox_helper";
    fs::create_directories(program.parent_path());
    fs::copy_file(QV_TEST_SANDBOX_HELPER, program);
    fs::create_directories(top / where.relative_path());
    qv_testkit::write_file(top / where.relative_path() / "place", "where=" + std::string(place));
  };
  lay_out("/", "host");
  // The peer's own corner of the staging root, where it may rename.
  const fs::path corner = staging_ / "nobodys";
  fs::create_directories(corner);
  constexpr int kLaunches = 40;
  for (int index = 0; index < kLaunches; ++index) {
    const fs::path tree = corner / ("sandbox-" + std::to_string(index));
    lay_out(tree, "chroot");
  }
  fs::create_symlink("/", corner / "to-root");
  give_tree(corner, kNobody);

  const fs::path socket = daemon_->socket();
  const std::string replies = as_nobody([&] {
    std::string all;
    const fs::path link = corner / "to-root";
    for (int index = 0; index < kLaunches; ++index) {
      const fs::path tree = corner / ("sandbox-" + std::to_string(index));
      auto launch = chrooted_launch(tree);
      launch.argv = texts_of({(tools / "qv_sandbox_helper").string(), "cat", "place"});
      launch.workdir = text(where.string());
      // The tree and the link to "/" change places over and over while the
      // daemon checks the one and starts the child in it.
      std::atomic<bool> stop = false;
      std::thread swapper([&] {
        while (!stop.load())
          (void)::renameat2(AT_FDCWD, tree.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      });
      all += round_trip(socket, request_frame(request::LaunchQuorvelFsSandbox{launch}));
      stop = true;
      swapper.join();
      if (fs::is_symlink(tree))
        (void)::renameat2(AT_FDCWD, tree.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
    return all;
  });
  const std::size_t launched = occurrences(replies, kLaunched);
  ASSERT_GT(launched, 0U) << "no launch got past its check: " << replies;
  ASSERT_TRUE(qv_testkit::eventually(
      [&] { return occurrences(daemon_->log(), "line=\"where=") == launched; }, kPatience))
      << "every child that ran printed where it was\n"
      << daemon_->log();
  EXPECT_EQ(occurrences(daemon_->log(), "line=\"where=chroot\""), launched);
  EXPECT_EQ(occurrences(daemon_->log(), "line=\"where=host\""), 0U);
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
