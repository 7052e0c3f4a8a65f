// How a child the daemon starts for a peer gets under way: it enters its
// working directory only with the peer's rights.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "peer_launch_requests.hpp"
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

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
