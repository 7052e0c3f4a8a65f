#include "qv_fs_snapshots_daemon/server/sandbox_launch.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qv_base/read_all.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/chroot_cleanup.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_platform/sandbox_init.hpp"
#include "qv_sandbox_macos/sbpl_builder.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "session_peer.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;
namespace child_process = qv_platform::child_process;
using qv_core::task_manager_wire::TaskManagerMessage;
using qv_core::task_manager_wire::TerminalSize;
using session_peer::SessionScript;
using ::testing::HasSubstr;
using types::ByteString;

// A user and group without an entry in the user database.
constexpr std::uint32_t kUser = 4242;
// Long enough for a loaded CI machine, short enough that a hang fails fast.
constexpr std::chrono::seconds kDeadline{20};

ByteString bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<ByteString> bytes_of_all(std::initializer_list<std::string_view> texts) {
  std::vector<ByteString> all;
  for (const auto text : texts)
    all.push_back(bytes_of(text));
  return all;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string error_text(const types::Response& response) {
  const auto* error = std::get_if<types::response::ErrorText>(&response);
  return error == nullptr ? "<not an error>"
                          : std::string(error->value.begin(), error->value.end());
}

struct PipeEnds {
  qv_base::UniqueFd read;
  qv_base::UniqueFd write;
};

PipeEnds make_pipe() {
  auto ends = child_process::open_pipe();
  EXPECT_TRUE(ends.has_value());
  return {std::move(ends->read), std::move(ends->write)};
}

ReceivedFdGuard received(std::vector<qv_base::UniqueFd> fds) {
  ReceivedFdGuard guard;
  guard.append(fds);
  return guard;
}

// Every launch of these tests: the daemon's environment names a private
// trampoline log, staging root and sandbox journal; the helper lies in a
// directory the throw-away user may enter.
class SandboxLaunch : public testing::Test {
 protected:
  SandboxLaunch() {
    fs::permissions(scratch_.path(), fs::perms(0755));
    fs::create_directories(home_);
    fs::create_directories(staging_ / "sandbox-1" / "bin");
    fs::copy_file(QV_TEST_SANDBOX_HELPER, helper_);
    fs::copy_file(QV_TEST_SANDBOX_HELPER, staging_ / "sandbox-1" / "bin" / "qv_sandbox_helper");
  }

  // The helper run with `action`, for the throw-away user, no chroot.
  types::MacosLaunchRequest request_for(std::string_view action) const {
    types::MacosLaunchRequest request;
    request.argv = bytes_of_all({helper_.string(), action});
    request.workdir = bytes_of("/");
    request.uid = kUser;
    request.gid = kUser;
    return request;
  }

  types::Response launch(types::MacosLaunchRequest request, const ReceivedFdGuard& fds = {}) {
    return qv_testkit::run_awaitable(
        io_, launch_quorvelfs_sandbox(std::move(request), fds, sessions_, timing_));
  }

  // Runs the daemon's side until every child it started has ended.
  void run_until_children_end() {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (sessions_->count() != 0 && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(sessions_->count(), 0u) << "a child did not end";
    io_.restart();
    io_.poll();
  }

  std::string trampoline() const { return read_file(log_path_); }

  // The pid of the child the log saw spawned last.
  pid_t spawned_pid() const {
    static const std::regex spawned(R"(spawned child pid=(\d+) )");
    std::smatch match;
    const std::string log = trampoline();
    if (!std::regex_search(log, match, spawned))
      return -1;
    return std::stoi(match[1]);
  }

  qv_testkit::TempDir scratch_{"qv-sandbox-launch"};
  fs::path home_ = scratch_.path() / "home";
  fs::path staging_ = scratch_.path() / "staging";
  fs::path helper_ = scratch_.path() / "qv_sandbox_helper";
  fs::path journal_ = scratch_.path() / "journal";
  fs::path log_path_ = home_ / "Library/Logs/quorvel/quorvelfs-trampoline.log";
  qv_testkit::ScopedEnv home_env_{"HOME", home_.string()};
  qv_testkit::ScopedEnv sudo_user_{"SUDO_USER", nullptr};
  qv_testkit::ScopedEnv staging_env_{std::string(kChrootStagingVariable), staging_.string()};
  qv_testkit::ScopedEnv journal_env_{qv_platform::sandbox::kInitJournalVariable, journal_.string()};
  qv_testkit::ScopedEnv timeout_env_{std::string(kSandboxTimeoutVariable), nullptr};
  asio::io_context io_;
  ActiveSessionsHandle sessions_ =
      ActiveSessions::create({.run_detached = [](std::function<void()> job) { job(); }});
  SandboxWatchTiming timing_{};
};

// The child's three streams: stdin at its end at once, stdout and stderr
// read back by the test.
struct CallerStreams {
  ReceivedFdGuard fds;
  qv_base::UniqueFd out;
  qv_base::UniqueFd err;
};

CallerStreams caller_streams() {
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  std::vector<qv_base::UniqueFd> fds;
  fds.push_back(std::move(in.read));
  fds.push_back(std::move(out.write));
  fds.push_back(std::move(err.write));
  return {received(std::move(fds)), std::move(out.read), std::move(err.read)};
}

std::string read_to_end(const qv_base::UniqueFd& fd) {
  return qv_base::read_all(fd.get()).value_or("<unreadable>");
}

TEST_F(SandboxLaunch, AChrootedChildRunsAsTheUserWithOnlyItsGroupAndTheRecordedProfile) {
  QV_SKIP_UNLESS_ROOT();
  auto request = request_for("report");
  request.argv = bytes_of_all({"qv_sandbox_helper", "report", "two words"});
  request.env = {{bytes_of("PATH"), bytes_of("/nowhere:/bin")},
                 {bytes_of("LANG"), bytes_of("C.UTF-8")}};
  request.chroot = bytes_of((staging_ / "sandbox-1").string());
  request.apply_chroot = true;
  request.apply_seatbelt = true;
  request.allow_read = bytes_of_all({"/usr", "/lib"});
  request.allow_write = {bytes_of("/tmp"), ByteString{0xff, 0xfe}};  // the second is dropped
  request.allow_network = true;
  request.mmap_exec_policy = 1;
  request.mmap_exec_allowlist = bytes_of_all({"/usr/lib"});
  request.stdio_mode = types::stdio_mode::kPassedDescriptors;
  request.fd_count = 3;
  auto streams = caller_streams();

  const auto response = launch(request, streams.fds);
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << error_text(response);
  EXPECT_EQ(std::get<types::response::SandboxLaunched>(response).value.stdio_mode, 1);
  streams.fds.close_all();
  run_until_children_end();

  EXPECT_EQ(read_to_end(streams.out),
            "uid=4242 euid=4242 gid=4242 egid=4242\n"
            "groups=4242\n"
            "cwd=/\n"
            "argv[0]=qv_sandbox_helper\nargv[1]=report\nargv[2]=two words\n"
            "env=PATH=/nowhere:/bin\nenv=LANG=C.UTF-8\n");
  const std::string err = read_to_end(streams.err);
  EXPECT_THAT(err, HasSubstr("PREEXEC: chroot succeeded\n"));
  EXPECT_THAT(err, HasSubstr("PREEXEC: setuid succeeded\nPREEXEC: applying seatbelt...\n"));

  const std::string canonical = fs::canonical(staging_).string() + "/sandbox-1";
  const std::string log = trampoline();
  EXPECT_THAT(log, HasSubstr("] launch request: argv=[\"qv_sandbox_helper\", \"report\", \"two "
                             "words\"] chroot=" +
                             canonical +
                             " workdir=/ uid=4242 gid=4242 env_keys_count=2 path=/nowhere:/bin "
                             "stdio_mode=1 fd_count=3 session_socket= timeout_secs=300\n"));
  EXPECT_THAT(log, HasSubstr("] Seatbelt config: allow_read=2 paths, allow_write=1 paths, "
                             "allow_exec=0 paths, deny_read=0 paths, allow_unix_sockets=0 paths, "
                             "allow_network=true, allow_file_map=false, mmap_exec_policy=1, "
                             "harden_process=false\n"));
  EXPECT_THAT(log, HasSubstr("\npre_exec error: attempting chroot() with path: \"" + canonical +
                             "\" (len=" + std::to_string(canonical.size()) + ")\n"));
  EXPECT_THAT(log, HasSubstr("\npre_exec error: chroot succeeded\n"));
  const pid_t pid = spawned_pid();
  EXPECT_THAT(log, HasSubstr("] child " + std::to_string(pid) + " exited with status 0 after "));
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )")));

  qv_sandbox_macos::macos::SbplBuilder expected;
  expected.read_subpaths = {"/usr", "/lib"};
  expected.write_subpaths = {"/tmp"};
  expected = std::move(expected).allow_network();
  expected.file_map_exec_subpaths = {"/usr/lib"};
  expected.allow_process_fork = true;
  const auto records = qv_platform::sandbox::read_init_journal(journal_);
  ASSERT_TRUE(records.has_value()) << records.error();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().pid, pid) << "the child itself applied the profile";
  EXPECT_EQ(records->front().profile, *expected.build());

  EXPECT_FALSE(fs::exists(staging_ / "sandbox-1")) << "the chroot tree goes with the session";
}

TEST_F(SandboxLaunch, APlainChildGetsTheLastArgumentZeroAndStartsInTheRootForABadWorkdir) {
  QV_SKIP_UNLESS_ROOT();
  auto request = request_for("report");
  request.env = {{bytes_of("QV_RUN_ELEVATED_ARG0"), bytes_of("first")},
                 {bytes_of("KEEP"), bytes_of("1")},
                 {bytes_of("QV_RUN_ELEVATED_ARG0"), bytes_of("second")}};
  request.workdir = ByteString{'/', 0xff};
  request.chroot = bytes_of((staging_ / "sandbox-1").string());  // only logged: no apply_chroot
  request.stdio_mode = types::stdio_mode::kPassedDescriptors;
  request.fd_count = 3;
  auto streams = caller_streams();

  const auto response = launch(request, streams.fds);
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << error_text(response);
  streams.fds.close_all();
  run_until_children_end();

  EXPECT_EQ(read_to_end(streams.out),
            "uid=4242 euid=4242 gid=4242 egid=4242\ngroups=4242\ncwd=/\n"
            "argv[0]=second\nargv[1]=report\nenv=KEEP=1\n");
  EXPECT_EQ(read_to_end(streams.err), "") << "the plain variant writes nothing to stderr";
  EXPECT_THAT(trampoline(), HasSubstr(" env_keys_count=1 path= "));
  EXPECT_TRUE(fs::exists(staging_ / "sandbox-1"));
  EXPECT_FALSE(fs::exists(journal_)) << "no Seatbelt asked for";
}

TEST_F(SandboxLaunch, AFailedSpawnIsLoggedAndAnswered) {
  auto empty_workdir = request_for("report");
  empty_workdir.workdir = {};
  EXPECT_EQ(error_text(launch(empty_workdir)),
            "failed to spawn: No such file or directory (os error 2)");
  EXPECT_THAT(trampoline(), HasSubstr("\nlaunch failed at spawn: No such file or directory (os "
                                      "error 2)\n"));
  EXPECT_EQ(sessions_->count(), 0u);
}

TEST_F(SandboxLaunch, RequestsThatCannotBeLaunchedAreRefusedBeforeAnythingStarts) {
  fs::create_directories(staging_ / "work");
  struct Case {
    std::string name;
    std::function<void(types::MacosLaunchRequest&)> change;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"argv_not_utf8", [](auto& request) { request.argv = {ByteString{0xc3}}; },
       "invalid argv: incomplete utf-8 byte sequence from index 0"},
      {"argv_empty", [](auto& request) { request.argv = {}; }, "argv is empty"},
      {"env_not_utf8",
       [](auto& request) {
         request.env = {{bytes_of("OK"), ByteString{'a', 0xff, 'b'}}};
       },
       "invalid env: invalid utf-8 sequence of 1 bytes from index 1"},
      {"chroot_basename",
       [this](auto& request) {
         request.apply_chroot = true;
         request.chroot = bytes_of((staging_ / "work").string());
       },
       "invalid chroot path: chroot path basename must start with 'sandbox-'"},
      {"profile_path_with_line_feed",
       [](auto& request) {
         request.apply_seatbelt = true;
         request.deny_read = bytes_of_all({"/x\"))\n(allow default)"});
       },
       "invalid sandbox path: \"/x\\\"))\\n(allow default)\""},
  };
  for (const auto& [name, change, refusal] : cases) {
    auto request = request_for("report");
    change(request);
    EXPECT_EQ(error_text(launch(request)), refusal) << name;
  }
  EXPECT_EQ(sessions_->count(), 0u);
}

TEST_F(SandboxLaunch, AStagingRootPlantedAsALinkIsRefused) {
  const fs::path planted = scratch_.path() / "planted";
  fs::create_symlink(staging_, planted);
  const qv_testkit::ScopedEnv linked(std::string(kChrootStagingVariable), planted.string());
  auto request = request_for("report");
  request.apply_chroot = true;
  request.chroot = bytes_of((planted / "sandbox-1").string());
  EXPECT_EQ(error_text(launch(request)),
            "invalid chroot path: chroot path must be under QV_SANDBOX_CHROOT_STAGING or "
            "/tmp/qv-sandbox-chroot");
  EXPECT_TRUE(fs::exists(staging_ / "sandbox-1"));
}

TEST_F(SandboxLaunch, ALinkInTheLogDirectoryIsNotFollowed) {
  QV_SKIP_UNLESS_ROOT();
  // The user's home holds a link from the log directory to a file of root's.
  const fs::path target = scratch_.path() / "root-owned";
  fs::create_directories(target);
  fs::create_directories(home_ / "Library");
  fs::create_symlink(target, home_ / "Library" / "Logs");
  ASSERT_EQ(::chown(home_.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::lchown((home_ / "Library").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::lchown((home_ / "Library" / "Logs").c_str(), kUser, kUser), 0);
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);

  auto request = request_for("report");
  request.stdio_mode = types::stdio_mode::kPassedDescriptors;
  request.fd_count = 3;
  auto streams = caller_streams();
  const auto response = launch(request, streams.fds);
  EXPECT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << "a log failure never fails a launch: " << error_text(response);
  streams.fds.close_all();
  run_until_children_end();
  EXPECT_TRUE(fs::is_empty(target)) << "nothing was created through the link";
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
    return event.message == "failed to append trampoline log";
  }));
}

TEST(SandboxTimeout, ParsesDigitsWithAnOptionalPlus) {
  const std::vector<std::pair<const char*, std::uint64_t>> cases{
      {nullptr, 300}, {"", 300},   {"abc", 300}, {"-5", 300}, {"+", 300},
      {"42", 42},     {"+42", 42}, {"0", 0},     {" 7", 300}, {"99999999999999999999", 300},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(sandbox_timeout_secs(value), expected) << (value ? value : "unset");
}

TEST(AuthorizeSandboxLaunch, APeerLaunchesOnlyAsItself) {
  const PeerCredentials peer{.effective_uid = kUser, .effective_gid = kUser};
  const PeerCredentials root{.effective_uid = 0, .effective_gid = 0};
  const GroupLookup no_groups = [](uid_t) { return std::vector<gid_t>{}; };
  EXPECT_TRUE(authorize_sandbox_launch(kUser, kUser, peer, no_groups));
  EXPECT_TRUE(authorize_sandbox_launch(kUser + 1, 0, root, no_groups));
  EXPECT_EQ(authorize_sandbox_launch(kUser + 1, kUser, peer, no_groups).error(),
            "LaunchQuorvelFsSandbox refused: peer uid 4242 cannot request execution as uid 4243");
  EXPECT_EQ(authorize_sandbox_launch(kUser, 0, peer, no_groups).error(),
            "LaunchQuorvelFsSandbox refused: peer uid 4242 cannot request execution as gid 0");
  const GroupLookup in_wheel = [](uid_t) { return std::vector<gid_t>{kUser, 0}; };
  EXPECT_TRUE(authorize_sandbox_launch(kUser, 0, peer, in_wheel));

  const auto euid = ::geteuid();
  EXPECT_TRUE(authorize_sandbox_launch(euid, ::getegid(), std::nullopt));
  EXPECT_EQ(authorize_sandbox_launch(euid + 1, 0, std::nullopt).error(),
            "LaunchQuorvelFsSandbox refused: peer credentials unavailable and requested uid " +
                std::to_string(euid + 1) + " does not match daemon euid " + std::to_string(euid));
}

TEST(AuthorizeSandboxLaunch, TheDispatcherWarnsAndLaunchesNothing) {
  asio::io_context io;
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  const auto state = DaemonState::new_with_options({});
  const auto sessions = ActiveSessions::create();
  types::MacosLaunchRequest request;
  request.argv = bytes_of_all({"/bin/true"});
  request.uid = kUser + 1;
  request.gid = kUser;
  // Named before the call: a braced temporary as a coroutine argument is
  // miscompiled by g++ 12.
  types::Request launch{types::request::LaunchQuorvelFsSandbox{request}};
  const PeerCredentials peer{.effective_uid = kUser, .effective_gid = kUser};
  const auto response = qv_testkit::run_awaitable(
      io,
      state->process_request_owned(std::move(launch), "corr-0", ReceivedFdGuard{}, peer, sessions));
  EXPECT_EQ(error_text(response),
            "LaunchQuorvelFsSandbox refused: peer uid 4242 cannot request execution as uid 4243");
  EXPECT_EQ(sessions->count(), 0u);
  const auto events = capture.events();
  const auto warning =
      std::ranges::find(events, "Rejected sandbox launch request: uid escalation attempt",
                        &qv_trace::CapturedEvent::message);
  ASSERT_NE(warning, events.end());
  EXPECT_EQ(warning->field("operation"), "launch_quorvelfs_sandbox_denied");
  EXPECT_EQ(warning->field("requested_uid"), "4243");
  EXPECT_EQ(warning->field("peer_uid"), "4242");
}

// Launches with a session socket: the test plays the session.
class SandboxSession : public SandboxLaunch {
 protected:
  fs::path socket_path_ = scratch_.path() / "session.sock";
  asio::local::stream_protocol::acceptor acceptor_{
      io_, asio::local::stream_protocol::endpoint(socket_path_.string())};
  std::vector<TaskManagerMessage> received_;
  bool session_ended_ = false;

  types::MacosLaunchRequest session_request(std::string_view action, std::uint8_t mode) {
    auto request = request_for(action);
    request.session_socket = bytes_of(socket_path_.string());
    request.stdio_mode = mode;
    return request;
  }

  // The session: accepts the relay, runs `script` (nullopt: closes at
  // once), then reads until the end of the stream.
  void play(std::optional<SessionScript> script) {
    asio::co_spawn(io_, session(std::move(script)), asio::detached);
  }

  asio::awaitable<void> session(std::optional<SessionScript> script) {
    std::error_code error;
    auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error || !script) {
      session_ended_ = true;
      co_return;
    }
    if (*script)
      co_await (*script)(socket, received_);
    qv_ssz::Bytes rest(1 << 20);
    const std::size_t count = co_await asio::async_read(
        socket, asio::buffer(rest), asio::redirect_error(asio::use_awaitable, error));
    rest.resize(count);
    for (auto& message : session_peer::decode_frames(rest))
      received_.push_back(std::move(message));
    session_ended_ = true;
  }

  // Launches, then runs until the child ended and the session saw the end.
  void launch_and_finish(types::MacosLaunchRequest request, const ReceivedFdGuard& fds = {}) {
    const auto response = launch(std::move(request), fds);
    ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
        << error_text(response);
    run_until_children_end();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!session_ended_ && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(20));
    }
  }

  std::optional<std::uint32_t> exit_code() const {
    for (const auto& message : received_)
      if (const auto* code = std::get_if<TaskManagerMessage::ExitCode>(&message.value))
        return code->value;
    return std::nullopt;
  }

  std::string terminal_output() const {
    std::string text;
    for (const auto& message : received_)
      if (const auto* chunk = std::get_if<TaskManagerMessage::PtyOutput>(&message.value))
        text.append(chunk->value.begin(), chunk->value.end());
    return text;
  }
};

TEST_F(SandboxSession, PipesAreRelayedAsChunksWhenTwoDescriptorsAreTooFewForModeOne) {
  QV_SKIP_UNLESS_ROOT();
  auto request = session_request("report", types::stdio_mode::kPassedDescriptors);
  request.fd_count = 3;  // but only two arrive
  std::vector<qv_base::UniqueFd> two;
  two.push_back(make_pipe().read);
  two.push_back(make_pipe().write);
  const auto fds = received(std::move(two));
  play(SessionScript{});
  launch_and_finish(request, fds);
  EXPECT_THAT(session_peer::chunks_of_stream(received_, 0), HasSubstr("uid=4242 euid=4242"));
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(SandboxSession, APseudoTerminalCarriesOutputAndTakesTheSessionsSize) {
  QV_SKIP_UNLESS_ROOT();
  play(session_peer::sending(
      {TaskManagerMessage{TaskManagerMessage::Resize{TerminalSize{.columns = 100, .rows = 40}}},
       TaskManagerMessage{TaskManagerMessage::Input{{'g', 'o', '\n'}}}}));
  launch_and_finish(session_request("size-on-input", types::stdio_mode::kDaemonPty));
  EXPECT_THAT(terminal_output(), HasSubstr("rows=40 cols=100"));
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(SandboxSession, TheCallersTerminalBecomesAllThreeStreams) {
  QV_SKIP_UNLESS_ROOT();
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const qv_base::UniqueFd master_fd(master);
  std::vector<qv_base::UniqueFd> one;
  one.emplace_back(slave);
  auto fds = received(std::move(one));
  auto request = request_for("report");
  request.stdio_mode = types::stdio_mode::kPassedPtySubordinate;
  request.fd_count = 1;
  const auto response = launch(request, fds);
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << error_text(response);
  fds.close_all();
  run_until_children_end();
  std::string output(4096, '\0');
  const ssize_t got = ::read(master, output.data(), output.size());
  ASSERT_GT(got, 0);
  EXPECT_THAT(output.substr(0, static_cast<std::size_t>(got)), HasSubstr("uid=4242"));
  EXPECT_THAT(trampoline(), HasSubstr("received PTY slave fd="));
}

TEST_F(SandboxSession, WithoutASessionTheChildInheritsTheDaemonsStreams) {
  QV_SKIP_UNLESS_ROOT();
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  auto out = make_pipe();
  const qv_base::UniqueFd saved_out(::dup(1));
  ::dup2(out.write.get(), 1);
  const auto response = launch(request_for("report"));
  ::dup2(saved_out.get(), 1);
  out.write.reset();
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << error_text(response);
  run_until_children_end();
  EXPECT_THAT(read_to_end(out.read), HasSubstr("uid=4242"));
  EXPECT_THAT(trampoline(), HasSubstr("exited with status 0 after"));
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
    return event.message == "Sandboxed child process exited (no session socket)";
  }));
}

TEST_F(SandboxSession, AKillFromTheSessionIsReportedAsAllBitsSet) {
  QV_SKIP_UNLESS_ROOT();
  play(session_peer::sending({TaskManagerMessage{TaskManagerMessage::Signal{SIGKILL}}}));
  launch_and_finish(session_request("wait", 0));
  EXPECT_EQ(exit_code(), 0xFFFF'FFFFu);
  EXPECT_THAT(trampoline(), HasSubstr("exited with status -1 after"));
}

TEST_F(SandboxSession, ATimeoutOfZeroKillsAtTheFirstTick) {
  QV_SKIP_UNLESS_ROOT();
  const qv_testkit::ScopedEnv timeout(std::string(kSandboxTimeoutVariable), "0");
  play(SessionScript{});
  launch_and_finish(session_request("wait", 0));
  EXPECT_EQ(exit_code(), 0xFFFF'FFFFu);
  const pid_t pid = spawned_pid();
  EXPECT_THAT(trampoline(),
              HasSubstr("] TIMEOUT: child " + std::to_string(pid) +
                        " exceeded inactivity timeout (0 seconds), killing process\n"));
}

TEST_F(SandboxSession, OutputAfterTheSessionClosedKillsTheChild) {
  QV_SKIP_UNLESS_ROOT();
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  // The session leaves at once; the child's input ends, it prints, and the
  // relay cannot deliver that.
  play(std::nullopt);
  launch_and_finish(session_request("late-output", 0));
  EXPECT_THAT(trampoline(), HasSubstr("exited with status -1 after"));
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
    return event.message == "Stdout relay socket write failed, killing child";
  }));
}

TEST_F(SandboxSession, AnUnconnectableSocketKillsTheChild) {
  QV_SKIP_UNLESS_ROOT();
  auto request = session_request("wait", 0);
  request.session_socket = bytes_of((scratch_.path() / "nobody.sock").string());
  session_ended_ = true;  // nobody plays it
  launch_and_finish(request);
  const std::string log = trampoline();
  EXPECT_THAT(log, HasSubstr("\nrelay connect to " + (scratch_.path() / "nobody.sock").string() +
                             " failed: No such file or directory (os error 2)\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("exited with status")));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
