#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/interpose_manager/quorvelfs_interpose_manager.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_places.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_loop.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/owned_supervisor.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::interpose_manager::platform;
using qv_fs_snapshots_daemon::testing::text;
using types::QuorvelFsInterposeStatusData;
namespace fs = std::filesystem;

using qv_testkit::read_file;
using qv_testkit::write_file;

std::string bytes_text(const types::ByteString& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Signal 0 delivers nothing and only asks whether the group exists. An exited member that was not
// reaped still counts, so true means the host was waited for as well. Tests pass a host's pid,
// taking the host for the leader of its group.
bool group_gone(pid_t pgid) {
  return ::kill(-pgid, 0) == -1 && errno == ESRCH;
}

// The session files at `where`, their directories held first as the daemon
// holds them.
std::expected<std::shared_ptr<const InterposeRuntimePaths>, InterposeError> prepared(
    const RuntimeLocations& where, std::string_view repo_root, server::RequestedIdentity owner,
    std::uint64_t sequence) {
  // The held places are moved into prepare, so they serve one session only; an error from either
  // step is handed on unchanged.
  auto places = hold_runtime_places(where, owner, *qv_platform::posix_host_calls());
  if (!places)
    return std::unexpected(places.error());
  return InterposeRuntimePaths::prepare(*std::move(places), repo_root, owner, sequence);
}

// A socket at `path`, as a host binds it.
void bind_socket(const fs::path& path) {
  // Closing the descriptor leaves the socket file behind with nobody listening on it. That is
  // enough for the mount waiting on it to count its host as ready.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

// Timings small enough that a restart, a back-off or a stop takes
// milliseconds; the sequences are the daemon's. The readiness limit is only a
// bound on waiting for a host that does come up, and no test waits it out:
// it is generous, since on two busy cores the stand-in host can take longer
// than the daemon's own five seconds to start.
constexpr InterposeTiming kFastInterposeTiming{
    .default_ready_timeout = 60s,
    .readiness_poll = 5ms,
    .termination = {.term_grace = 300ms, .kill_grace = 5s, .poll_interval = 5ms},
    .cleanup_retry = 20ms,
    .backstore_wait = 1s,
    .backoff_initial = 20ms,
    .backoff_max = 80ms,
    .supervisor_wait = 10s,
};

// Real hosts (the stand-in program) over real directories, owned by root.
class InterposeHostTest : public ::testing::Test {
 protected:
  // Skipping comes first, so without root no repository is created. GoogleTest still calls
  // TearDown after a skip, so the derived fixtures' TearDown must cope with a session that never
  // started.
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();
    fs::create_directories(repo_);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // Whatever else was spawned on io_, supervisors included, goes on working while this task is
    // awaited.
    return qv_testkit::run_awaitable(io_, std::move(task));
  }

  // Lets the daemon's runtime work until `done` holds of `read()`, for at
  // most 20 s; returns the last value read.
  template <class Read, class Done>
  auto until(Read read, Done done) {
    using Value = std::invoke_result_t<Read>;
    // The lambda captures nothing on purpose: captures live in the lambda object, a temporary
    // here, while parameters are moved into the coroutine's own frame and last as long as it does.
    return run([](Read read, Done done) -> asio::awaitable<Value> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      const auto give_up = std::chrono::steady_clock::now() + 20s;
      for (;;) {
        Value value = read();
        // Giving up is no failure by itself: the last value comes back either way, and the caller
        // has to check it again.
        if (done(value) || std::chrono::steady_clock::now() > give_up)
          co_return value;
        // Waiting on a timer hands the thread back to the supervisors between two reads; a plain
        // loop would keep them from ever changing what is read.
        timer.expires_after(2ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
    }(std::move(read), std::move(done)));
  }

  // The stand-in host's record of its starts in `repo`: one pid per start.
  static std::vector<pid_t> host_starts(const fs::path& repo) {
    std::vector<pid_t> pids;
    std::istringstream lines(read_file(repo / "host-starts"));
    for (std::string line; std::getline(lines, line);)
      pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
  }
  static std::string last_start_line(const fs::path& repo) {
    // The newest start as a whole line, pid and arguments; empty when there is none.
    std::istringstream lines(read_file(repo / "host-starts"));
    std::string line;
    for (std::string next; std::getline(lines, next);)
      line = next;
    return line;
  }

  // Declared first, and in the base class, so it outlives the tokens, supervisors and managers of
  // the derived fixtures that work on it.
  asio::io_context io_;
  qv_testkit::TempDir scratch_{"qv-interpose-host"};
  fs::path repo_ = scratch_.path() / "repo";
  fs::path default_runtime_ = scratch_.path() / "default-run";
  // Both variables are set before a derived fixture's members are built. A test that wants a
  // missing program puts its own value over the second one.
  qv_testkit::ScopedEnv runtime_env_{"QUORVELFS_INTERPOSE_RUNTIME_DIR", default_runtime_.string()};
  qv_testkit::ScopedEnv host_env_{"QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST};
};

TEST(InterposeHostArguments, LogLocationOnlyWithFileLogging) {
  qv_testkit::TempDir scratch("qv-interpose-args");
  const qv_testkit::ScopedEnv env("QUORVELFS_INTERPOSE_RUNTIME_DIR", nullptr);
  // With the test's own user as owner this needs no root, unlike the tests built on
  // InterposeHostTest.
  const uid_t self = ::geteuid();
  const gid_t group = ::getegid();
  fs::create_directory(scratch.path() / "repo");
  auto paths =
      prepared({scratch.path() / "run", scratch.path() / "run/h.sock"}, "/repo", {self, group}, 7);
  ASSERT_TRUE(paths) << paths.error().display();
  const auto repository =
      hold_repository(text((scratch.path() / "repo").string()), *qv_platform::posix_host_calls());
  ASSERT_TRUE(repository) << repository.error().display();
  // Each place as the directory the daemon holds, by its /proc path.
  const auto held = [](const fs::path& path) { return fs::read_symlink(path).string(); };
  const std::vector<std::string> arguments =
      interpose_host_arguments(**paths, **repository, {.log_level = "debug"});
  // An assertion rather than an expectation, because the checks below index into the list.
  ASSERT_EQ(arguments.size(), 13U);
  // The places at 0, 2 and 6 go through descriptors whose numbers differ from run to run. They are
  // resolved here to the directories they lead to, and their text is then taken over into the
  // expected list.
  EXPECT_EQ(held(fs::path(arguments[0]).parent_path()), (scratch.path() / "run").string());
  EXPECT_EQ(fs::path(arguments[0]).filename(), "h.sock");
  EXPECT_EQ(held(arguments[2]), fs::canonical(scratch.path() / "repo").string());
  EXPECT_EQ(held(arguments[6]), (*paths)->backstore_dir.string());
  const std::vector<std::string> base = {
      arguments[0],          "--lower-dir", arguments[2],  "--backstore-mode",   "HostFs",
      "--backstore-root",    arguments[6],  "--owner-uid", std::to_string(self), "--owner-gid",
      std::to_string(group), "--log-level", "debug"};
  EXPECT_EQ(arguments, base);
  std::vector<std::string> with_files = base;
  // File logging adds its two pairs at the end and leaves the thirteen arguments before them as
  // they were.
  with_files.insert(with_files.end(),
                    {"--log-dir", "/var/log/qv", "--log-file", "quorvelfs-daemon.log"});
  EXPECT_EQ(interpose_host_arguments(
                **paths, **repository,
                {.log_level = "debug", .log_dir = "/var/log/qv", .log_to_file = true}),
            with_files);
}

// One supervisor task over one prepared session.
class InterposeSupervisorTest : public InterposeHostTest {
 protected:
  // The token is empty when SetUp skipped or start() failed early, and cancelled when the test
  // stopped the session itself. In the remaining case the session is stopped here, so that no host
  // outlives the test.
  void TearDown() override {
    if (token_ && !token_->is_cancelled())
      stop();
  }

  // Prepares the session's places and spawns its supervisor without waiting for a host; tests
  // follow it through wait_for. The limit for a host to become ready is timeout_ms, and it shows
  // up in the error: 500 gives "within 500ms".
  void start(std::uint32_t timeout_ms) {
    auto paths = prepared({runtime_, runtime_ / "quorvelfs.sock"}, repo_.string(), {0, 0}, 0);
    ASSERT_TRUE(paths) << paths.error().display();
    paths_ = *paths;
    auto repository = hold_repository(text(repo_.string()), *qv_platform::posix_host_calls());
    ASSERT_TRUE(repository) << repository.error().display();
    repository_ = *repository;
    // Shared with the supervisor, which writes the state while the test reads snapshots of it,
    // also after the task has ended.
    status_ = std::make_shared<InterposeSupervisorState>(repo_.string());
    token_.emplace(io_.get_executor());
    supervisor_.emplace(supervisor_process::OwnedSupervisor::spawn(
        io_.get_executor(),
        supervisor_loop({.repo_root = repo_.string(),
                         .repository = repository_,
                         .timeout_ms = timeout_ms,
                         .logging = {.log_level = "debug"},
                         .paths = paths_,
                         .status = status_,
                         .cancel = *token_,
                         .timing = kFastInterposeTiming,
                         .host = qv_platform::posix_host_calls(),
                         .lane = {.lanes = server::PathLookupLanes::create(), .uid = 0}})));
  }

  // Returns the last snapshot even when the condition never held, so tests check the state they
  // waited for once more.
  InterposeSupervisorSnapshot wait_for(
      const std::function<bool(const InterposeSupervisorSnapshot&)>& done) {
    return until([this] { return status_->snapshot(); }, done);
  }

  // Cancelling only asks; the wait drives io_ until the supervisor has cleaned up and ended. Its
  // 20 s leave room for the 300 ms and 5 s a stubborn host may take.
  void stop() {
    token_->cancel();
    const auto ended = run(supervisor_->wait("interpose", 20s));
    ASSERT_TRUE(ended) << ended.error();
  }

  // What the host gets as --lower-dir: the path through the held directory, not the name in repo_.
  [[nodiscard]] const std::string& held_repository_path() const {
    return repository_->directory.tool_path;
  }

  // Apart from the default directory, so the session's files lie where start() asked for them.
  fs::path runtime_ = scratch_.path() / "run";
  std::shared_ptr<const HeldRepository> repository_;
  std::shared_ptr<const InterposeRuntimePaths> paths_;
  std::shared_ptr<InterposeSupervisorState> status_;
  std::optional<server::ShutdownToken> token_;
  // Declared last and so destroyed first, before the token and the state its task was given.
  std::optional<supervisor_process::OwnedSupervisor> supervisor_;
};

TEST_F(InterposeSupervisorTest, AMissingProgramBacksOffWithGrowingDelays) {
  const qv_testkit::ScopedEnv missing("QUORVELFS_INTERPOSE_DAEMON_BIN",
                                      (scratch_.path() / "no-such-host").string());
  start(1000);
  // When each failure was seen: the pauses between them are 20, 40 and
  // 80 ms, so four failures take at least 140 ms after the first.
  std::vector<std::chrono::steady_clock::time_point> seen;
  // The supervisor may be further on by the time it is looked at, so a round asks for at least its
  // count, not for exactly that many failures.
  for (std::uint32_t count = 1; count <= 4; ++count) {
    const auto now = wait_for([&](const auto& s) { return s.restart_count >= count; });
    ASSERT_GE(now.restart_count, count);
    seen.push_back(std::chrono::steady_clock::now());
    EXPECT_EQ(now.state, types::supervisor_state::kBackingOff);
    // No process came into being, so there is no pid to report.
    EXPECT_EQ(now.pid, 0U);
    EXPECT_TRUE(
        now.last_error.starts_with("failed to spawn quorvelfs-daemon: No such file or directory"))
        << now.last_error;
  }
  EXPECT_GE(seen.back() - seen.front(), 140ms);
  // The status file is written in the session's lane after the state is
  // set, so it may still be on its way when the state shows.
  const std::string status_file =
      until([this] { return read_file(paths_->status_path); },
            [](const std::string& text) { return text.contains(R"("state":"backing_off")"); });
  EXPECT_TRUE(status_file.contains(R"("state":"backing_off")")) << status_file;
}

TEST_F(InterposeSupervisorTest, AHostThatNeverBindsIsStoppedCleanedAndRestarted) {
  // Written before the start, so that the first host already finds it.
  write_file(repo_ / "host-mode", "never-bind");
  start(500);
  // Each host's pid is on record from its spawn until it is cleaned up: on
  // a loaded machine a host may be stopped before it has run far enough to
  // note its own start.
  const auto recorded_pid = [this] {
    const std::string text = read_file(paths_->pid_path);
    // An empty text stands for no pid on record and becomes 0, which no host can have.
    return text.empty() ? pid_t{0} : static_cast<pid_t>(std::stol(text));
  };
  const pid_t first = until(recorded_pid, [](const pid_t& pid) { return pid != 0; });
  ASSERT_NE(first, 0);
  const auto backing_off = wait_for([](const auto& s) { return s.restart_count >= 1; });
  EXPECT_EQ(backing_off.state, types::supervisor_state::kBackingOff);
  EXPECT_EQ(backing_off.last_error, "daemon did not become ready within 500ms");
  // Once the restart is counted, the clean-up is over: the whole group is gone and its pid file
  // removed.
  EXPECT_TRUE(group_gone(first));
  EXPECT_FALSE(fs::exists(paths_->pid_path));
  // The first pid is excluded, so only a newly spawned host ends the wait.
  const pid_t second =
      until(recorded_pid, [first](const pid_t& pid) { return pid != 0 && pid != first; });
  EXPECT_NE(second, 0) << "a second host was started";
}

TEST_F(InterposeSupervisorTest, AHostThatExitsIsReportedAndRestarted) {
  write_file(repo_ / "host-mode", "exit-after-bind 1");
  start(2000);
  const auto exited = wait_for([](const auto& s) { return s.restart_count >= 1; });
  EXPECT_EQ(exited.state, types::supervisor_state::kBackingOff);
  EXPECT_EQ(exited.last_error, "quorvelfs-daemon exited: exit status: 1");

  // Hosts started from now on stay up. Several may have exited before that, so the count is only
  // known to be at least 1.
  write_file(repo_ / "host-mode", "");
  const auto running =
      wait_for([](const auto& s) { return s.state == types::supervisor_state::kRunning; });
  ASSERT_EQ(running.state, types::supervisor_state::kRunning);
  EXPECT_GE(running.restart_count, 1U);
  // The error of the earlier exit is cleared once a host runs.
  EXPECT_EQ(running.last_error, "");
  EXPECT_EQ(static_cast<pid_t>(running.pid), host_starts(repo_).back());
  EXPECT_EQ(read_file(paths_->pid_path), std::to_string(running.pid));
  struct stat socket_info {};
  // lstat does not follow links, so a symlink to a socket would not pass.
  ASSERT_EQ(::lstat(paths_->socket_path.c_str(), &socket_info), 0);
  EXPECT_TRUE(S_ISSOCK(socket_info.st_mode));
  // Read and write for owner and group, nothing for others.
  EXPECT_EQ(socket_info.st_mode & 0777, 0660U);
  // The host got the session's command line.
  EXPECT_EQ(last_start_line(repo_),
            std::to_string(running.pid) + " " + paths_->host_socket_path() + " --lower-dir " +
                held_repository_path() + " --backstore-mode HostFs --backstore-root " +
                paths_->host_backstore_path() + " --owner-uid 0 --owner-gid 0 --log-level debug");
}

TEST_F(InterposeSupervisorTest, CancelledWhileRunningStopsEvenAStubbornHostAndCleansUp) {
  // The host does not end on SIGTERM, so stopping it has to go past the 300 ms of grace to a kill.
  write_file(repo_ / "host-mode", "ignore-term");
  start(2000);
  const auto running =
      wait_for([](const auto& s) { return s.state == types::supervisor_state::kRunning; });
  ASSERT_EQ(running.state, types::supervisor_state::kRunning);

  // Installed only once the host runs, so the captured events are those of the stop.
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  stop();
  const auto ended = status_->snapshot();
  EXPECT_EQ(ended.state, types::supervisor_state::kUnmounted);
  EXPECT_EQ(ended.pid, 0U);
  // A wanted stop does not count as a restart.
  EXPECT_EQ(ended.restart_count, running.restart_count);
  EXPECT_TRUE(group_gone(static_cast<pid_t>(running.pid)));
  // symlink_status looks at the entry itself, so a dangling link left behind would be noticed too.
  for (const fs::path& gone : {paths_->backstore_dir, paths_->pid_path, paths_->socket_path})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  // The status file outlives the session. The match runs on into the next key, so a field written
  // between the two would fail it.
  EXPECT_NE(read_file(paths_->status_path).find(R"("state":"unmounted","socket_path")"),
            std::string::npos);
  // The host's death by the supervisor's own signal must not be taken for a crash.
  for (const auto& event : capture.events())
    EXPECT_NE(event.message, "quorvelfs-daemon crashed; restarting");
}

class InterposeManagerTest : public InterposeHostTest {
 protected:
  // Stops a session the test left running while io_ can still drive the manager. Unmounting with
  // nothing mounted succeeds, so tests that unmounted themselves need no special case.
  void TearDown() override {
    if (manager_)
      (void)run(manager_->unmount());
  }

  // Tests pass their own time-out where it matters, such as 100 for a mount meant to fail.
  static types::QuorvelFsInterposeMountRequest request(const fs::path& root,
                                                       std::uint32_t timeout_ms = 5000) {
    return {.repo_root = text(root.string()), .uid = 0, .gid = 0, .mount_timeout_ms = timeout_ms};
  }

  // The request as the daemon hands it on: answered by the running session,
  // or its repository and runtime directories held and mounted.
  asio::awaitable<std::expected<QuorvelFsInterposeStatusData, InterposeError>> mount_as_daemon(
      types::QuorvelFsInterposeMountRequest made,
      std::optional<types::QuorvelFsInterposeMountHints> hints) {
    auto& host = *qv_platform::posix_host_calls();
    // The repository is held before anything else is touched, so a root that cannot be served ends
    // the request before a runtime directory is made.
    auto repository = hold_repository(made.repo_root, host);
    if (!repository)
      co_return std::unexpected(repository.error());
    const auto hint_paths = MountHintPaths::from_option(hints);
    if (!hint_paths)
      co_return std::unexpected(hint_paths.error());
    auto signature = MountHintSignature::from_paths(*hint_paths);
    // An empty answer means that the running session, if there is one, does not serve this
    // request, and the mount goes on. Otherwise the answer, good or bad, is final.
    if (auto answered = co_await manager_->answer_from_current(**repository, signature,
                                                               made.mount_timeout_ms, 0))
      co_return *std::move(answered);
    // The owner is needed only from here on; a request answered above never gets to it.
    const server::RequestedIdentity owner{.uid = made.uid, .gid = made.gid};
    auto places = hold_runtime_places(choose_runtime_locations(*hint_paths), owner, host);
    if (!places)
      co_return std::unexpected(places.error());
    // Takes over the held directories, so the mount works on what was checked here and does not
    // look the names up again.
    InterposeMountOrder order{.repository = *std::move(repository),
                              .runtime = *std::move(places),
                              .hints = std::move(signature),
                              .owner = owner,
                              .mount_timeout_ms = made.mount_timeout_ms};
    // Named before the call: a braced temporary as a coroutine argument is
    // miscompiled by g++ 12.
    LoggingSettings logging{.log_level = "info"};
    co_return co_await manager_->mount(std::move(order), std::move(logging));
  }

  std::expected<QuorvelFsInterposeStatusData, InterposeError> mount(
      const types::QuorvelFsInterposeMountRequest& made,
      std::optional<types::QuorvelFsInterposeMountHints> hints = std::nullopt) {
    // Drives io_ until the mount is decided, so a test that has to act while it is pending spawns
    // mount_as_daemon itself.
    return run(mount_as_daemon(made, std::move(hints)));
  }
  QuorvelFsInterposeStatusData status() { return run(manager_->status()); }

  std::shared_ptr<QuorvelFsInterposeManager> manager_ =
      QuorvelFsInterposeManager::create(kFastInterposeTiming);
};

TEST_F(InterposeManagerTest, ARepeatThroughALinkedRootReusesTheRunningSession) {
  const auto first = mount(request(repo_));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->state, types::supervisor_state::kRunning);
  EXPECT_EQ(bytes_text(first->repo_root), fs::canonical(repo_).string());
  EXPECT_EQ(bytes_text(first->runtime_dir), default_runtime_.string());
  EXPECT_EQ(bytes_text(first->socket_path), (default_runtime_ / "quorvelfs.sock").string());

  // The request names another path to the same directory, so a match on the text of the path would
  // miss it.
  fs::create_directory_symlink(repo_, scratch_.path() / "repo-link");
  auto repeat = request(scratch_.path() / "repo-link", 0);
  repeat.uid = 501;  // owner and time-out play no part in a repeat
  const auto again = mount(repeat);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->pid, first->pid);
  // The same pid and a single recorded start: the repeat was answered without starting another
  // host.
  EXPECT_EQ(host_starts(repo_).size(), 1U);
}

TEST_F(InterposeManagerTest, AnotherRepositoryReplacesTheFirstOnlyOnceReady) {
  ASSERT_TRUE(mount(request(repo_)));
  // Noted now, because status describes the second session after the replacement.
  const pid_t first_pid = static_cast<pid_t>(status().pid);
  const fs::path first_backstore = bytes_text(status().backstore_dir);

  // The second host does not bind by itself: the test makes its socket
  // appear once it has seen that status still reports the first.
  const fs::path other = scratch_.path() / "other";
  fs::create_directory(other);
  write_file(other / "host-mode", "never-bind");
  const fs::path other_runtime = scratch_.path() / "other-run";
  std::optional<std::expected<QuorvelFsInterposeStatusData, InterposeError>> replaced;
  // Spawned, not run: mount() would come back only when the second host is ready, and that waits
  // for the socket the test makes further down.
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        types::QuorvelFsInterposeMountHints hints{.socket_path = {},
                                                  .runtime_dir = text(other_runtime.string())};
        replaced = co_await mount_as_daemon(request(other), std::move(hints));
      },
      asio::detached);
  // A recorded start also means that the runtime directory was prepared, so the socket can be
  // bound in it.
  until([&] { return host_starts(other).size(); }, [](const std::size_t& n) { return n >= 1; });
  const auto meanwhile = status();
  EXPECT_EQ(meanwhile.pid, static_cast<std::uint64_t>(first_pid));
  EXPECT_EQ(bytes_text(meanwhile.repo_root), fs::canonical(repo_).string());

  // The second session becomes ready with this, and only then may the first be stopped.
  bind_socket(other_runtime / "quorvelfs.sock");
  until([&] { return replaced.has_value(); }, [](const bool& done) { return done; });
  // The optional tells that the mount ended, the expected inside it that it succeeded.
  ASSERT_TRUE(replaced && *replaced) << (replaced ? replaced->error().display() : "no answer");
  EXPECT_EQ(bytes_text((*replaced)->repo_root), fs::canonical(other).string());
  EXPECT_EQ(status().pid, (*replaced)->pid);
  EXPECT_TRUE(group_gone(first_pid));
  // The replaced session's backstore goes with it, while the new session's must stay.
  EXPECT_FALSE(fs::exists(first_backstore));
  EXPECT_TRUE(fs::exists(bytes_text((*replaced)->backstore_dir)));
}

TEST_F(InterposeManagerTest, AReplacementInTheSameDefaultDirectoryIsRefused) {
  ASSERT_TRUE(mount(request(repo_)));
  const fs::path other = scratch_.path() / "other";
  fs::create_directory(other);
  // Without hints both sessions would use the default directory. A replacement has to get ready
  // while the old session still runs, so the two cannot share it.
  const auto refused = mount(request(other));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "failed to prepare runtime: cannot transactionally replace interpose session for " +
                fs::canonical(repo_).string() + ": candidate runtime " + default_runtime_.string() +
                " or socket " + (default_runtime_ / "quorvelfs.sock").string() +
                " aliases the active session; unmount it first or provide disjoint runtime/socket "
                "hints");
  // The refusal leaves the first session as it was.
  EXPECT_EQ(bytes_text(status().repo_root), fs::canonical(repo_).string());

  // After this the directory is free, and the same request succeeds.
  ASSERT_TRUE(run(manager_->unmount()));
  const auto after_unmount = mount(request(other));
  ASSERT_TRUE(after_unmount) << after_unmount.error().display();
  EXPECT_EQ(bytes_text(after_unmount->repo_root), fs::canonical(other).string());
}

TEST_F(InterposeManagerTest, AFailedFirstMountLeavesNothingBehind) {
  const qv_testkit::ScopedEnv missing("QUORVELFS_INTERPOSE_DAEMON_BIN",
                                      (scratch_.path() / "no-such-host").string());
  // The failing spawn is retried until the 100 ms are over, so the error names the time limit and
  // not the missing program.
  const auto failed = mount(request(repo_, 100));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "daemon did not become ready within 100ms");
  EXPECT_EQ(status(), types::unmounted_interpose_status(default_runtime_));
  // The runtime directory itself may stay; what must be gone is each backstore made for an
  // attempt.
  for (const auto& entry : fs::directory_iterator(default_runtime_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("backstore-")) << entry.path();
}

TEST_F(InterposeManagerTest, RepositoryRootsThatCannotBeServedStartNothing) {
  const fs::path file = scratch_.path() / "file";
  write_file(file, "");
  const struct {
    types::ByteString root;
    std::string error;
  } cases[] = {
      {text(file.string()),
       "failed to prepare runtime: repository root is not a directory: " + file.string()},
      {text((scratch_.path() / "missing").string()),
       "failed to prepare runtime: repository root does not exist: " +
           (scratch_.path() / "missing").string()},
  };
  // One root is a file, the other does not exist, and each has an error of its own.
  for (const auto& c : cases) {
    const auto failed = mount({.repo_root = c.root, .uid = 0, .gid = 0, .mount_timeout_ms = 0});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), c.error);
  }
  // The repository is checked before the runtime places are held, so not even the directory for
  // them was created.
  EXPECT_FALSE(fs::exists(default_runtime_));
  EXPECT_EQ(status(), types::unmounted_interpose_status(default_runtime_));
}

// The repository is moved aside for another directory at one step of its
// hold, a different step each time: the directory held is the one the
// requester's path led to, and the name shown for it (in the status and
// repo.json) leads to that directory, never to the one put in its place.
TEST(HeldRepository, TheNameShownIsTheHeldDirectorysWhateverTakesItsPlace) {
  const qv_testkit::TempDir scratch("qv-held-repo");
  // Canonical, so that the swap below renames the directory itself, whatever links lie in the
  // scratch path.
  const fs::path repo = fs::canonical(scratch.path()) / "repo";
  const fs::path link = scratch.path() / "link";
  const fs::path moved = repo.parent_path() / "repo-moved";
  // Follows links and gives 0 for a name that leads nowhere, which then differs from the
  // original's inode.
  const auto inode_of = [](const fs::path& path) {
    struct ::stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  // One swap happens at an open, the other when the name of a held descriptor is read back from
  // /proc.
  const std::pair<qv_platform::HostCall, std::string> steps[] = {
      {qv_platform::HostCall::Openat2, "repo"},
      {qv_platform::HostCall::Readlinkat, "/proc/self/fd/"},
  };
  for (const auto& [call, path_part] : steps) {
    SCOPED_TRACE(std::string(qv_platform::call_name(call)));
    // The last round left a moved directory, its substitute and the link; they are removed so that
    // each round starts with a single directory.
    fs::remove_all(repo);
    fs::remove_all(moved);
    fs::remove(link);
    fs::create_directory(repo);
    fs::create_directory_symlink(repo, link);
    const auto original = inode_of(repo);
    const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
    // After the swap the name repo leads to a new, empty directory, while the original lives on as
    // repo-moved.
    twin->act_before_next(call, path_part, [&] {
      fs::rename(repo, moved);
      fs::create_directory(repo);
    });
    // Held through the link, so the name shown has to come from the directory found and not from
    // the request.
    const auto held = hold_repository(text(link.string()), *twin);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_EQ((*held)->directory.status.st_ino, original) << "another directory was held";
    // A shown name that still read repo would lead to the substitute and give another inode.
    EXPECT_EQ(inode_of((*held)->shown), original) << (*held)->shown;
  }
}

TEST_F(InterposeManagerTest, UnmountAndStatusWithNothingMounted) {
  // Unmounting is not an error when there is no session.
  EXPECT_TRUE(run(manager_->unmount()));
  const auto idle = status();
  EXPECT_EQ(idle.state, types::supervisor_state::kUnmounted);
  // An idle status still names the places a mount without hints would use.
  EXPECT_EQ(bytes_text(idle.log_path), (default_runtime_ / "quorvelfs-daemon.log").string());
  EXPECT_EQ(bytes_text(idle.runtime_dir), default_runtime_.string());
}

// Sends requests through the daemon's state, as a client's would go. There is no TearDown here: a
// test that mounts has to unmount itself.
class InterposeRequestsTest : public InterposeHostTest {
 protected:
  // Without a peer no credentials are there to compare with the requested uid, so the mount for
  // root goes through.
  types::Response process(types::Request request,
                          std::optional<server::PeerCredentials> peer = std::nullopt) {
    return run(state_->process_request_owned(std::move(request), "corr-test", {}, peer, nullptr));
  }

  std::shared_ptr<server::DaemonState> state_ =
      server::DaemonState::new_with_options({.interpose_timing = kFastInterposeTiming});
};

TEST_F(InterposeRequestsTest, SelectorsElevenToFourteenMountReportAndUnmount) {
  const fs::path runtime = scratch_.path() / "hinted-run";
  const auto mounted = process(types::request::MountQuorvelFsInterposeWithHints{
      {{.repo_root = text(repo_.string()), .uid = 0, .gid = 0, .mount_timeout_ms = 0},
       {.socket_path = {}, .runtime_dir = text(runtime.string())}}});
  const auto* status = std::get_if<types::response::InterposeStatus>(&mounted);
  // A null pointer means another kind of reply, for example an error, and its index is shown.
  ASSERT_NE(status, nullptr) << "selector " << mounted.index();
  EXPECT_EQ(status->value.state, types::supervisor_state::kRunning);
  EXPECT_EQ(bytes_text(status->value.runtime_dir), runtime.string());

  // The plain mount of the same repository, without hints, is not a repeat:
  // its default location is disjoint, so it replaces the hinted session.
  const auto plain = process(types::request::MountQuorvelFsInterpose{
      {.repo_root = text(repo_.string()), .uid = 0, .gid = 0, .mount_timeout_ms = 0}});
  const auto* replaced = std::get_if<types::response::InterposeStatus>(&plain);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(bytes_text(replaced->value.runtime_dir), default_runtime_.string());
  // The whole status is compared, so it must be the very data the mount was answered with.
  EXPECT_EQ(process(types::request::StatusQuorvelFsInterpose{}),
            types::Response(types::response::InterposeStatus{replaced->value}));

  EXPECT_EQ(process(types::request::UnmountQuorvelFsInterpose{}), types::success_reply());
  const auto after = process(types::request::StatusQuorvelFsInterpose{});
  // With the session gone, the status falls back to the default directory and keeps nothing of the
  // hinted one.
  EXPECT_EQ(after, types::Response(types::response::InterposeStatus{
                       types::unmounted_interpose_status(default_runtime_)}));
}

TEST_F(InterposeRequestsTest, APeerMayMountOnlyForItself) {
  // The same kind of request is accepted without a peer, so the refusal comes from the peer's uid,
  // 4242, differing from 0.
  const types::QuorvelFsInterposeMountRequest for_root{
      .repo_root = text(repo_.string()), .uid = 0, .gid = 0, .mount_timeout_ms = 0};
  EXPECT_EQ(process(types::request::MountQuorvelFsInterpose{for_root},
                    server::PeerCredentials{.effective_uid = 4242, .effective_gid = 4343}),
            types::error_reply(
                "QuorvelFS interpose mount refused: peer uid 4242 cannot mount for uid 0"));
  // The refusal comes before any work: no host was started and no runtime directory made.
  EXPECT_FALSE(fs::exists(repo_ / "host-starts"));
  EXPECT_FALSE(fs::exists(default_runtime_));
}

}  // namespace
