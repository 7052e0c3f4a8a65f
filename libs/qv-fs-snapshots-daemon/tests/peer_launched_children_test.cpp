// The children the daemon starts for a peer, a sandboxed launch or an
// elevated run as nobody: they connect a session socket only with the
// peer's own rights, never write the daemon's own streams, leave only the
// daemon's lines in the trampoline log, and a peer keeps only its share of
// running sessions.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "peer_launch_requests.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_platform/peer.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/pipe.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// A kind of child the daemon starts for a peer.
struct LaunchKind {
  std::string name;
  std::string tag;  // for file names
  // The frames nobody sends, in order, to start `argv` with `session_socket`.
  std::function<std::vector<std::string>(const std::vector<std::string>& argv,
                                         const std::string& session_socket)>
      frames;
  std::string launched;                // the reply to the last frame
  std::string subject;                 // how its refusals name the request
  std::string connect_failed_message;  // the daemon's event when the socket is out of reach
};

std::vector<LaunchKind> launch_kinds() {
  return {
      {"sandboxed launch", "launch",
       [](const std::vector<std::string>& argv, const std::string& session_socket) {
         auto launch = plain_launch(argv);
         launch.session_socket = text(session_socket);
         return std::vector<std::string>{
             request_frame(request::LaunchQuorvelFsSandbox{std::move(launch)})};
       },
       kLaunched, "LaunchQuorvelFsSandbox",
       "Failed to connect to session socket, killing child process"},
      {"elevated run", "run",
       [](const std::vector<std::string>& argv, const std::string& session_socket) {
         static int issued = 0;
         auto run = elevated_run(argv, "peer-token-" + std::to_string(++issued));
         run.session_socket = text(session_socket);
         return std::vector<std::string>{token_for(run),
                                         request_frame(request::RunElevated{std::move(run)})};
       },
       kElevatedLaunched, "RunElevated",
       "Failed to connect to session socket; killing elevated child"},
  };
}

// The replies to `frames`, each sent on a connection of its own as nobody.
std::string as_nobody_send_all(const fs::path& socket, const std::vector<std::string>& frames) {
  return as_nobody([&] {
    std::string replies;
    for (const std::string& frame : frames)
      replies = round_trip(socket, frame);
    return replies;  // the last one
  });
}

TEST_F(UnprivilegedPeerTest, ASessionSocketIsConnectedOnlyWithThePeersOwnRights) {
  start_daemon();
  fs::copy_file(QV_TEST_SANDBOX_HELPER, scratch_.path() / "qv_sandbox_helper");
  const std::vector<std::string> report = {(scratch_.path() / "qv_sandbox_helper").string(),
                                           "report"};
  // Root's own listener: 0600 in a 0700 directory.
  const fs::path closed = scratch_.path() / "root-only";
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms(0700));
  // Nobody's listener, in a directory of nobody's.
  const fs::path own = scratch_.path() / "nobody-sockets";
  fs::create_directories(own);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  fs::permissions(own, fs::perms(0700));

  for (const LaunchKind& kind : launch_kinds()) {
    SCOPED_TRACE(kind.name);
    const fs::path roots = closed / (kind.tag + ".sock");
    const qv_base::UniqueFd root_listener = listen_at(roots);
    ASSERT_TRUE(root_listener.valid());
    ASSERT_EQ(::chmod(roots.c_str(), 0600), 0);
    const fs::path nobodys = own / (kind.tag + ".sock");
    const qv_base::UniqueFd nobody_listener = listen_at(nobodys);
    ASSERT_TRUE(nobody_listener.valid());
    ASSERT_EQ(::chown(nobodys.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(nobodys.c_str(), 0600), 0);

    const std::size_t refused_before = occurrences(daemon_->log(), kind.connect_failed_message);
    EXPECT_EQ(as_nobody_send_all(daemon_->socket(), kind.frames(report, roots.string())),
              kind.launched);
    ASSERT_TRUE(qv_testkit::eventually(
        [&] { return occurrences(daemon_->log(), kind.connect_failed_message) > refused_before; },
        kPatience))
        << daemon_->log();
    EXPECT_FALSE(readable_within(root_listener.get(), std::chrono::milliseconds(0)))
        << "root's listener was never connected";
    EXPECT_NE(daemon_->log().find("Permission denied"), std::string::npos);

    EXPECT_EQ(as_nobody_send_all(daemon_->socket(), kind.frames(report, nobodys.string())),
              kind.launched);
    ASSERT_TRUE(readable_within(nobody_listener.get(), kPatience));
    const qv_base::UniqueFd session(
        ::accept4(nobody_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(session.valid());
    EXPECT_EQ(qv_platform::peer::getpeereid(session.get()),
              (qv_platform::peer::PeerIds{.effective_uid = kNobody, .effective_gid = kNobody}))
        << "the session sees the peer, not root";
  }
}

TEST_F(UnprivilegedPeerTest, AChildWithoutASessionNeverWritesTheDaemonsOwnStreams) {
  start_daemon();
  const fs::path marks = scratch_.path() / "nobody-marks";
  fs::create_directories(marks);
  ASSERT_EQ(::chown(marks.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod((scratch_.path() / "daemon" / "output").c_str(), 0600), 0);

  for (const LaunchKind& kind : launch_kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string streams_before = daemon_->output();
    const std::size_t logged_before = occurrences(daemon_->log(), "line=\"forged-by-the-child\"");
    const fs::path done = marks / (kind.tag + "-done");
    // Appends a forged line to each stream it holds, then cuts them to
    // nothing, then leaves a mark.
    const std::vector<std::string> forge = {
        "/bin/sh", "-c",
        "echo forged-by-the-child; echo forged-by-the-child >&2; "
        "perl -e 'truncate(STDOUT, 0); truncate(STDERR, 0)' 2>/dev/null; : > '" +
            done.string() + "'"};
    EXPECT_EQ(as_nobody_send_all(daemon_->socket(), kind.frames(forge, "")), kind.launched);
    ASSERT_TRUE(qv_testkit::eventually([&] { return fs::exists(done); }, kPatience));
    EXPECT_EQ(daemon_->output(), streams_before) << "the daemon's streams are as they were";
    EXPECT_TRUE(qv_testkit::eventually(
        [&] {
          return occurrences(daemon_->log(), "line=\"forged-by-the-child\"") == logged_before + 2;
        },
        kPatience))
        << "the child's lines are in the daemon's log, quoted";
  }
}

// The lines of the trampoline log `log` that the daemon did not start: its
// own begin with a time stamp in brackets, the child's and a failed
// spawn's with their fixed words.
std::vector<std::string> lines_not_from_the_daemon(const std::string& log) {
  std::vector<std::string> foreign;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool stamped =
        std::regex_search(line, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )")) &&
        !line.starts_with("[2031-");
    if (!stamped && !line.starts_with("pre_exec error: ") &&
        !line.starts_with("launch failed at spawn: ") && !line.starts_with("relay connect to "))
      foreign.push_back(line);
  }
  return foreign;
}

TEST_F(UnprivilegedPeerTest, TheTrampolineLogHoldsOnlyLinesTheDaemonWroteAndStaysSmall) {
  start_daemon();
  const std::string forged =
      "\n[2031-01-01 00:00:00.000] spawned child pid=1 argv0=\"/bin/sh\" "
      "workdir=\"/\" chroot=\"\" uid=0 gid=0 spawn_time=0.000ms\n";
  auto launch = plain_launch({"/bin/true" + forged});
  launch.env = {{text("PATH"), text("/bin" + forged)}};
  launch.workdir = text("/" + forged);
  launch.chroot = text("/nowhere" + forged);
  launch.session_socket = text("/nowhere.sock" + forged);
  const std::string refused =
      as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{launch}));
  EXPECT_NE(refused.find("failed to spawn"), std::string::npos) << refused;
  const std::string log = trampoline_log();
  EXPECT_NE(log.find("launch request: "), std::string::npos);
  EXPECT_EQ(lines_not_from_the_daemon(log), std::vector<std::string>{});

  // Launches with a PATH of 4 MiB each, refused before they start.
  auto long_path = plain_launch({"/bin/true"});
  long_path.env = {{text("PATH"), text(std::string(4U << 20, 'p'))}};
  const std::string frame = request_frame(request::LaunchQuorvelFsSandbox{long_path});
  const fs::path socket = daemon_->socket();
  const std::string replies = as_nobody([&] {
    std::string all;
    for (int index = 0; index < 4; ++index)
      all += round_trip(socket, frame);
    return all;
  });
  EXPECT_EQ(occurrences(replies,
                        "LaunchQuorvelFsSandbox refused: PATH of 4194304 bytes exceeds "
                        "65536 bytes"),
            4U);
  EXPECT_LT(trampoline_log().size() - log.size(), std::size_t{64} << 10)
      << "four launches grew the log little";
  EXPECT_EQ(lines_not_from_the_daemon(trampoline_log()), std::vector<std::string>{});
}

TEST_F(UnprivilegedPeerTest, APeerKeepsOnlyItsShareOfRunningSessions) {
  start_daemon();
  const fs::path socket = daemon_->socket();
  const std::string sleeper =
      request_frame(request::LaunchQuorvelFsSandbox{plain_launch({"/bin/sleep", "1000"})});
  // The children are nobody's; they are ended here whatever the outcome.
  const auto spawned_pids = [&] {
    std::vector<pid_t> pids;
    const std::regex spawned(R"(spawned child pid=(\d+) )");
    const std::string log = trampoline_log();
    for (std::sregex_iterator match(log.begin(), log.end(), spawned), end; match != end; ++match)
      pids.push_back(std::stoi((*match)[1]));
    return pids;
  };
  struct EndChildren {
    std::function<std::vector<pid_t>()> pids;
    ~EndChildren() {
      for (const pid_t pid : pids())
        ::kill(pid, SIGKILL);
    }
  } const end_children{spawned_pids};

  const std::string filled = as_nobody([&] {
    std::string replies;
    for (std::size_t index = 0; index < server::kMaxSessionsPerUid; ++index)
      replies += round_trip(socket, sleeper);
    return replies;
  });
  ASSERT_EQ(occurrences(filled, kLaunched), server::kMaxSessionsPerUid);
  EXPECT_EQ(as_nobody_send(sleeper),
            reply_frame(types::error_reply(
                "LaunchQuorvelFsSandbox refused: peer uid 65534 has too many running sandbox "
                "sessions (at most 64)")));
  auto run = elevated_run({"/bin/true"}, "kept-token");
  EXPECT_EQ(as_nobody_send_all(socket, {token_for(run), request_frame(request::RunElevated{run})}),
            reply_frame(types::error_reply(
                "RunElevated refused: peer uid 65534 has too many running sandbox sessions (at "
                "most 64)")));
  EXPECT_EQ(spawned_pids().size(), server::kMaxSessionsPerUid) << "no child beyond the share";
  auto roots = plain_launch({"/bin/true"});
  roots.uid = 0;
  roots.gid = 0;
  EXPECT_EQ(testing::BlockingClient(socket).exchange(request::LaunchQuorvelFsSandbox{roots}),
            kLaunched)
      << "another user is not held back";

  // The places come back as the children end; the refused run kept its token.
  for (const pid_t pid : spawned_pids())
    ::kill(pid, SIGKILL);
  ASSERT_TRUE(qv_testkit::eventually(
      [&] {
        return occurrences(daemon_->log(), "Sandboxed child process exited (no session socket)") ==
               server::kMaxSessionsPerUid + 1;
      },
      kPatience));
  EXPECT_EQ(as_nobody_send(request_frame(request::RunElevated{run})), kElevatedLaunched);
}

// A child without a session socket that leaves a process of its own holding
// its output: the daemon reads that output for as long as it is held, so it
// counts among the peer's sessions until it is let go. Were the place given
// back when the child ended, each launch would leave two descriptors and a
// reader in the daemon, without end.
TEST_F(UnprivilegedPeerTest, OutputHeldByWhatAChildLeftBehindKeepsItsPlaceAmongThePeersSessions) {
  max_sessions_per_uid_ = 2;
  start_daemon();
  const fs::path marks = scratch_.path() / "nobody-marks";
  fs::create_directories(marks);
  const fs::path gate = marks / "gate";
  qv_testkit::write_file(gate, "");
  give_tree(marks, kNobody);
  const qv_base::UniqueFd gate_fd(::open(gate.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(gate_fd.valid());

  // The reply to a launch of the shell command `script`; when it started,
  // only once its shell has ended and the daemon has reaped it.
  int launches = 0;
  const auto launch_until_reaped = [&](const LaunchKind& kind, const std::string& script) {
    const fs::path mark = marks / (kind.tag + std::to_string(++launches));
    const std::string reply = as_nobody_send_all(
        daemon_->socket(),
        kind.frames({"/bin/sh", "-c", script + "\necho $$ > '" + mark.string() + "'"}, ""));
    std::string pid;
    if (reply != kind.launched ||
        !qv_testkit::eventually([&] { return (pid = qv_testkit::read_file(mark)).ends_with('\n'); },
                                kPatience))
      return reply;
    pid.pop_back();
    if (!qv_testkit::eventually([&] { return !fs::exists("/proc/" + pid); }, kPatience))
      return std::string("<the daemon did not reap its child>");
    return reply;
  };

  for (const LaunchKind& kind : launch_kinds()) {
    SCOPED_TRACE(kind.name);
    // What each child leaves behind holds its output until the gate opens.
    std::optional<qv_base::FlockGuard> closed(
        qv_base::FlockGuard::lock(gate_fd, qv_base::LockMode::exclusive).value());
    const std::string leave_behind = "flock '" + gate.string() + "' true &";
    for (std::size_t index = 0; index < max_sessions_per_uid_; ++index)
      ASSERT_EQ(launch_until_reaped(kind, leave_behind), kind.launched);

    EXPECT_EQ(launch_until_reaped(kind, ":"),
              reply_frame(types::error_reply(kind.subject +
                                             " refused: peer uid 65534 has too many running "
                                             "sandbox sessions (at most 2)")));

    // Once what was left behind lets go, the places come back.
    closed.reset();
    EXPECT_TRUE(qv_testkit::eventually(
        [&] { return launch_until_reaped(kind, ":") == kind.launched; }, kPatience));
  }
}

// The helper that connects a session socket as the peer, found from the
// peer's side: a child of the daemon's (as each of its threads lists them)
// that is nobody's and blocks SIGTERM (a launched child unblocks every
// signal before it becomes nobody). Only the daemon's children are looked
// at, so the peer finds the helper quickly however many processes run.
// 0 when there is none.
pid_t connect_helper_of(pid_t daemon) {
  const fs::path tasks = fs::path("/proc") / std::to_string(daemon) / "task";
  std::error_code gone;
  for (const auto& task : fs::directory_iterator(tasks, gone)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::ifstream status("/proc/" + std::to_string(child) + "/status");
      long uid = -1;
      unsigned long long blocked = 0;
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Uid:"))
          uid = std::stol(line.substr(4));
        else if (line.starts_with("SigBlk:"))
          blocked = std::stoull(line.substr(7), nullptr, 16);
      }
      if (uid == kNobody && (blocked & (1ULL << (SIGTERM - 1))) != 0)
        return child;
    }
  }
  return 0;
}

// Whether `pid` is a stopped process.
bool is_stopped(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("State:"))
      return line.find('T') != std::string::npos;
  return false;
}

// The pid of the child the daemon spawned last, from its trampoline log.
pid_t last_spawned(const std::string& trampoline_log) {
  constexpr std::string_view spawned = "spawned child pid=";
  const auto at = trampoline_log.rfind(spawned);
  return at == std::string::npos
             ? 0
             : static_cast<pid_t>(std::stol(trampoline_log.substr(at + spawned.size())));
}

// The daemon's line `message` about the child `pid`; empty while there is none.
std::string line_about(const std::string& log, std::string_view message, pid_t pid) {
  const std::string field = " pid=" + std::to_string(pid) + " ";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(message) != std::string::npos && (line + " ").find(field) != std::string::npos)
      return line;
  return {};
}

// The peer stops the helper that connects its session socket (it runs as
// the peer, so the peer may): root is still served, and the launch's connect
// gives up with its own error once its limit has passed. A helper stopped
// only after it answered has nothing left to hold; the launch's end tells
// which it was, and the peer tries again until it stops one in time.
TEST_F(UnprivilegedPeerTest, AStoppedSessionConnectHelperHoldsOnlyItsOwnLaunch) {
  start_daemon();
  const pid_t daemon = daemon_->pid();
  // Nobody's listener behind a chain of links that take a while to follow,
  // so the helper can be caught before it has answered.
  const fs::path own = scratch_.path() / "nobody-sockets";
  fs::create_directories(own / "d");
  const fs::path target = own / "session.sock";
  const qv_base::UniqueFd listener = listen_at(target);
  ASSERT_TRUE(listener.valid());
  constexpr int kLinks = 39;  // the kernel follows 40 at most
  std::string detour;
  while (detour.size() < 3900)
    detour += "d/../";
  for (int index = 0; index < kLinks; ++index) {
    const std::string next =
        index + 1 < kLinks ? "link" + std::to_string(index + 1) : std::string("session.sock");
    ASSERT_EQ(::symlink((detour + next).c_str(), (own / ("link" + std::to_string(index))).c_str()),
              0);
  }
  give_tree(own, kNobody);

  // The peer watches for helpers and stops each one it finds.
  qv_testkit::Pipe caught = qv_testkit::make_pipe();
  const pid_t catcher = ::fork();
  ASSERT_GE(catcher, 0);
  if (catcher == 0) {
    caught.read_end.reset();
    if (!drop_to_nobody())
      ::_exit(1);
    for (pid_t last = 0;;) {
      if (const pid_t helper = connect_helper_of(daemon); helper > 0 && helper != last) {
        ::kill(helper, SIGSTOP);
        if (::write(caught.write_end.get(), &helper, sizeof helper) != sizeof helper)
          ::_exit(1);
        last = helper;
      }
    }
  }
  caught.write_end.reset();
  pid_t helper = 0;
  // Whatever the outcome: the catcher ends, and a helper a daemon left
  // stopped is ended too.
  const struct Cleanup {
    const pid_t& catcher;
    const pid_t& helper;
    ~Cleanup() {
      ::kill(catcher, SIGKILL);
      ::waitpid(catcher, nullptr, 0);
      if (helper > 0)
        ::kill(helper, SIGKILL);
    }
  } cleanup{catcher, helper};

  auto launch = plain_launch({"/bin/true"});
  launch.session_socket = text((own / "link0").string());
  const std::string frame = request_frame(request::LaunchQuorvelFsSandbox{launch});
  const std::string connect_failed = "Failed to connect to session socket, killing child process";
  const std::string ended = "Sandboxed child process exited";
  for (int attempt = 0; attempt < 200 && helper == 0; ++attempt) {
    ASSERT_EQ(as_nobody_send(frame), kLaunched);
    const pid_t child = last_spawned(trampoline_log());
    ASSERT_GT(child, 0);
    // The launch ends one way or the other: its connect failed, or it
    // connected and its child ended; its helper has been reaped either way.
    // Meanwhile root is served, whatever the peer stopped.
    pid_t stopped = 0;
    std::string failed;
    ASSERT_TRUE(qv_testkit::eventually(
        [&] {
          if (readable_within(caught.read_end.get(), std::chrono::milliseconds(0))) {
            EXPECT_EQ(::read(caught.read_end.get(), &stopped, sizeof stopped),
                      static_cast<ssize_t>(sizeof stopped));
            if (is_stopped(stopped)) {
              EXPECT_TRUE(client::daemon_answers_ping(daemon_->socket(), kPatience))
                  << "root is served while the helper is stopped";
            }
          }
          const std::string log = daemon_->log();
          failed = line_about(log, connect_failed, child);
          return !failed.empty() || !line_about(log, ended, child).empty();
        },
        kPatience))
        << "launch of child " << child;
    // Given up on while the peer held its helper stopped.
    if (!failed.empty() && stopped > 0) {
      EXPECT_NE(failed.find("Connection timed out"), std::string::npos) << failed;
      helper = stopped;
    }
    // The backlog is emptied for the next launch: a helper stopped late
    // had connected all the same.
    while (qv_base::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)).valid()) {
    }
  }
  ASSERT_GT(helper, 0) << "no helper was stopped before it answered";
  EXPECT_TRUE(qv_testkit::eventually([&] { return ::kill(helper, 0) != 0; }, kPatience))
      << "the stopped helper was ended and reaped";
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
