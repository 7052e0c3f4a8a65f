// How a child the daemon starts for a peer gets under way: it enters its
// working directory only with the peer's rights, and its root only through
// the directory that was checked, whatever the peer renames meanwhile; and
// until it runs its program it holds nothing of the daemon, which goes on
// answering everyone else and ends a child that takes too long.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_start_support.hpp"
#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "peer_launch_requests.hpp"
#include "qv_base/read_all.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_platform/exec_limits.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/pipe.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// The state letter of /proc/{pid}/stat ('T' when stopped).
char process_state(pid_t pid) {
  const std::string stat = qv_testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto end_of_name = stat.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= stat.size() ? '?'
                                                                            : stat[end_of_name + 2];
}

// The process at the other end of the Unix socket `connection`.
pid_t peer_process(int connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
             ? credentials.pid
             : -1;
}

// Everything `fd` holds now, without waiting for more.
std::string drain(int fd) {
  std::string drained;
  std::array<char, 4096> chunk{};
  for (ssize_t count = 0; readable_within(fd, std::chrono::milliseconds(0)) &&
                          (count = ::read(fd, chunk.data(), chunk.size())) > 0;)
    drained.append(chunk.data(), static_cast<std::size_t>(count));
  return drained;
}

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

TEST_F(UnprivilegedPeerTest, AChrootBehindADirectoryClosedToThePeerGetsOneAnswerPresentOrAbsent) {
  start_daemon();
  // Root's private directories, one in the staging root and one outside,
  // each holding a chroot-like tree, a plain file and nothing else.
  std::vector<fs::path> names;
  for (const fs::path& closed : {staging_ / "roots-private", outside_ / "roots-private"}) {
    fs::create_directories(closed / "sandbox-present" / "bin");
    qv_testkit::write_file(closed / "file", "root's");
    fs::permissions(closed, fs::perms(0700));
    for (const char* name : {"sandbox-present", "sandbox-absent", "file", "absent"})
      names.push_back(closed / name);
  }
  for (const fs::path& name : names) {
    SCOPED_TRACE(name.string());
    EXPECT_EQ(as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{chrooted_launch(name)})),
              reply_frame(types::error_reply("invalid chroot path: chroot path " + name.string() +
                                             " is not reachable by the requesting uid 65534")));
  }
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

TEST_F(UnprivilegedPeerTest, ARootPingIsAnsweredWhileAPeersChildIsStoppedBeforeItsProgram) {
  start_daemon();
  // The child tells its steps on standard error, which the peer passes as a
  // pipe. Two launches alike but for their trees (of one name length): the
  // first tells how much the child writes before it enters its working
  // directory, and the second finds the pipe left with just that room, so
  // its child waits there, as nobody, before its program.
  const auto frame_for = [&](std::string_view tree) {
    return request_frame(request::LaunchQuorvelFsSandbox{
        passing_streams(chrooted_launch(chroot_of(tree, kNobody)))});
  };
  const std::string first = frame_for("sandbox-1");
  const std::string second = frame_for("sandbox-2");
  const fs::path socket = daemon_->socket();
  const std::string launched = reply_frame(
      types::response::SandboxLaunched{{.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 1}});

  qv_testkit::Pipe stopped = qv_testkit::make_pipe();
  qv_testkit::Pipe resume = qv_testkit::make_pipe();
  qv_testkit::ForkedCall peer([&]() -> std::string {
    stopped.read_end.reset();
    resume.write_end.reset();
    if (!drop_to_nobody())
      return "<could not drop to nobody>";
    const qv_base::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const auto launch_with_stderr = [&](const std::string& frame, qv_testkit::Pipe& err) {
      const int streams[] = {null.get(), null.get(), err.write_end.get()};
      qv_base::UniqueFd connection = send_with_descriptors(socket, frame, streams);
      err.write_end.reset();
      return connection;
    };

    qv_testkit::Pipe probe_err = qv_testkit::make_pipe();
    const qv_base::UniqueFd probe = launch_with_stderr(first, probe_err);
    if (const std::string reply = read_reply(probe.get()); reply != launched)
      return "<the first launch: " + reply + ">";
    const std::size_t before_workdir =
        drain(probe_err.read_end.get()).find("PREEXEC: attempting chdir(");
    if (before_workdir == std::string::npos || before_workdir >= 4096)
      return "<the first child did not tell its steps>";

    qv_testkit::Pipe err = qv_testkit::make_pipe();
    if (::fcntl(err.write_end.get(), F_SETPIPE_SZ, 4096) != 4096 ||
        ::write(err.write_end.get(), std::string(4096 - before_workdir, '-').data(),
                4096 - before_workdir) != static_cast<ssize_t>(4096 - before_workdir))
      return "<pipe of one page>";
    const qv_base::UniqueFd connection = launch_with_stderr(second, err);
    if (!connection.valid())
      return "<send>";
    const pid_t daemon = peer_process(connection.get());
    std::vector<pid_t> children;
    if (!qv_testkit::eventually(
            [&] { return !(children = children_running_as(daemon, kNobody)).empty(); },
            kPatience)) {
      return "<no child of the daemon ran as nobody; the reply: " + read_reply(connection.get()) +
             ">";
    }
    const pid_t child = children.front();
    if (::kill(child, SIGSTOP) != 0)
      return std::string("<SIGSTOP: ") + std::strerror(errno) + ">";
    if (!qv_testkit::eventually([&] { return process_state(child) == 'T'; }, kPatience))
      return "<the child did not stop>";
    if (command_name(child) != command_name(daemon))
      return "<the child ran its program before it stopped>";
    // Only the stop holds the child now.
    (void)drain(err.read_end.get());
    (void)::write(stopped.write_end.get(), "s", 1);
    char go = 0;
    (void)::read(resume.read_end.get(), &go, 1);
    const bool answered_early = readable_within(connection.get(), std::chrono::milliseconds(0));
    ::kill(child, SIGCONT);
    return (answered_early ? "<answered while the child was stopped>" : "") +
           read_reply(connection.get());
  });
  stopped.write_end.reset();
  resume.read_end.reset();
  char byte = 0;
  ASSERT_EQ(::read(stopped.read_end.get(), &byte, 1), 1) << peer.result();

  EXPECT_TRUE(client::daemon_answers_ping(socket, kPatience));
  ASSERT_EQ(::write(resume.write_end.get(), "r", 1), 1);
  EXPECT_EQ(peer.result(), launched);
}

TEST_F(UnprivilegedPeerTest, AChildThatDoesNotReachItsProgramWithinTheBoundIsEnded) {
  child_start_timing_.exec_bound = std::chrono::milliseconds(100);
  start_daemon();
  // Standard error is a full pipe the peer does not read: the child's first
  // step waits on it for good.
  const std::string frame = request_frame(request::LaunchQuorvelFsSandbox{
      passing_streams(chrooted_launch(chroot_of("sandbox-held", kNobody)))});
  const fs::path socket = daemon_->socket();
  const std::string seen = as_nobody([&]() -> std::string {
    const std::optional<HeldUpLaunch> held = send_held_up_launch(socket, frame);
    if (!held)
      return "<full pipe>";
    const int err = held->error_reader.get();
    const std::string reply = read_reply(held->connection.get());
    // With the answer, nothing holds the pipe open any more: the child is
    // gone, and the daemon kept no copy.
    (void)drain(err);
    char byte = 0;
    const bool ended = readable_within(err, kPatience) && ::read(err, &byte, 1) == 0;
    return reply + (ended ? "" : "<the child still holds its standard error>");
  });
  EXPECT_EQ(seen, reply_frame(types::error_reply(
                      "failed to spawn: the child did not start its program within 0.1s")));
  EXPECT_TRUE(client::daemon_answers_ping(socket, kPatience));
}

TEST_F(UnprivilegedPeerTest, AChildHeldUpOnItsWayHoldsOnlyItsPeersLane) {
  path_lookups_per_uid_ = 1;
  start_daemon();
  // Nobody's first child waits, before its program, on a full standard
  // error nobody reads; its second launch is an ordinary one.
  const auto held = passing_streams(chrooted_launch(chroot_of("sandbox-held", kNobody)));
  const auto next = chrooted_launch(chroot_of("sandbox-next", kNobody));
  const std::string held_frame = request_frame(request::LaunchQuorvelFsSandbox{held});
  const std::string next_frame = request_frame(request::LaunchQuorvelFsSandbox{next});
  const fs::path socket = daemon_->socket();

  qv_testkit::Pipe sent = qv_testkit::make_pipe();
  qv_testkit::Pipe send_next = qv_testkit::make_pipe();
  qv_testkit::Pipe release = qv_testkit::make_pipe();
  qv_testkit::ForkedCall peer([&]() -> std::string {
    sent.read_end.reset();
    send_next.write_end.reset();
    release.write_end.reset();
    if (!drop_to_nobody())
      return "<could not drop to nobody>";
    const std::optional<HeldUpLaunch> first = send_held_up_launch(socket, held_frame);
    if (!first)
      return "<full pipe>";
    (void)::write(sent.write_end.get(), "1", 1);
    // The second goes only once the first's child is held: the daemon may
    // take two connections' requests in either order.
    char go = 0;
    (void)::read(send_next.read_end.get(), &go, 1);
    const qv_base::UniqueFd second = send_with_descriptors(socket, next_frame, {});
    (void)::write(sent.write_end.get(), "2", 1);
    (void)::read(release.read_end.get(), &go, 1);
    const bool second_early = readable_within(second.get(), std::chrono::milliseconds(0));
    std::thread reader([&] { (void)qv_base::read_all(first->error_reader.get()); });
    std::string replies = read_reply(first->connection.get()) + "|" + read_reply(second.get());
    reader.join();
    return (second_early ? "<the second launch passed the first>" : "") + replies;
  });
  sent.write_end.reset();
  send_next.read_end.reset();
  release.read_end.reset();
  char byte = 0;
  ASSERT_EQ(::read(sent.read_end.get(), &byte, 1), 1) << peer.result();
  // The held child is there, as root still, before its program.
  ASSERT_TRUE(qv_testkit::eventually(
      [&] { return !children_running_as(daemon_->pid(), 0).empty(); }, kPatience));
  ASSERT_EQ(::write(send_next.write_end.get(), "n", 1), 1);
  ASSERT_EQ(::read(sent.read_end.get(), &byte, 1), 1) << peer.result();

  types::MacosLaunchRequest roots;
  roots.argv = {text("/bin/true")};
  roots.env = {{text("PATH"), text("/bin:/usr/bin")}};
  roots.workdir = text("/");
  EXPECT_EQ(round_trip(socket, request_frame(request::LaunchQuorvelFsSandbox{roots})),
            launched_reply(roots))
      << "root's launch waited behind nobody's held child";
  EXPECT_TRUE(client::daemon_answers_ping(socket, kPatience));

  ASSERT_EQ(::write(release.write_end.get(), "r", 1), 1);
  EXPECT_EQ(peer.result(), launched_reply(held) + "|" + launched_reply(next));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
