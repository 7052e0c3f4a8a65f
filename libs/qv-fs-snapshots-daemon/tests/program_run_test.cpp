// The built daemon program, started on a socket in a scratch directory and
// driven over its real wire.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mode_support.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/child_launch.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;
using testing::BlockingClient;
using testing::reply_frame;
using testing::request_frame;
using testing::text;

// Bound given to each eventually call below. A wait that runs into it counts as a failed
// condition, so a hung daemon fails its test instead of blocking the whole run.
constexpr auto kHangGuard = std::chrono::seconds(60);

using qv_testkit::read_file;

// A reader sees end of input only after the last copy of the write end is closed, so whoever
// shares a Pipe with a child must also reset its own copies.
struct Pipe {
  qv_base::UniqueFd read_end;
  qv_base::UniqueFd write_end;
};

Pipe make_pipe() {
  std::array<int, 2> ends{};
  // Close-on-exec keeps the test's own ends out of the started daemon. If the daemon inherited the
  // write end of its own input, closing the test's end would never reach it as end of input.
  if (::pipe2(ends.data(), O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2");
  return {qv_base::UniqueFd(ends[0]), qv_base::UniqueFd(ends[1])};
}

// What a run gets beside its arguments: descriptors that become its standard
// input and output (-1 keeps the test's), and environment entries added to
// the fixed ones.
struct RunContext {
  int input = -1;
  int output = -1;
  std::vector<std::string> environment = {};
};

// One run of the program; killed and reaped if the test leaves it running.
class DaemonRun {
 public:
  // Starts the program at once; there is no separate start step. The name only picks the error log
  // file, so two runs in one scratch directory need different names to keep their output apart.
  DaemonRun(const qv_testkit::TempDir& dir, std::string name, std::vector<std::string> arguments,
            RunContext context = {})
      : error_log_(dir.path() / (name + ".err")) {
    // The test's descriptor closes when the constructor returns, while the child goes on writing
    // through its own copy. Truncation makes a log with a reused name start empty.
    const qv_base::UniqueFd error_fd(
        ::open(error_log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // The caller passes only the options; the program path goes in front because argv[0] is the
    // program itself.
    arguments.insert(arguments.begin(), QV_SNAPSHOTS_DAEMON_PROGRAM);
    // Logs stay in the scratch directory; development mode only when asked.
    std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                         "HOME=" + dir.path().string(),
                                         "QV_FS_SNAPSHOTS_LOG_DIR=" + log_directory(dir).string()};
    // The caller's entries are appended, so the fixed entries stay in every run's environment.
    environment.insert(environment.end(), context.environment.begin(), context.environment.end());
    const qv_platform::child_launch::ChildPlan plan{
        .argv = arguments,
        .environment = environment,
        .program_candidates = {QV_SNAPSHOTS_DAEMON_PROGRAM},
        .standard_streams = {context.input, context.output, error_fd.get()},
    };
    pid_ = qv_platform::child_launch::spawn(plan, nullptr).value();
  }

  // Where the environment points the daemon's logs.
  static fs::path log_directory(const qv_testkit::TempDir& dir) { return dir.path() / "logs"; }

  // A copy would hold the same pid, and both destructors would then kill and reap one child.
  DaemonRun(const DaemonRun&) = delete;
  DaemonRun& operator=(const DaemonRun&) = delete;

  ~DaemonRun() {
    // A set status_ means the child has already been reaped. Its pid may by then belong to another
    // process, so it must not be signalled again.
    if (!status_) {
      (void)qv_platform::child_process::signal_pid(pid_, SIGKILL);
      (void)qv_platform::child_process::reap(pid_);
    }
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string error_output() const { return read_file(error_log_); }

  // The assertion works here because the function returns void. A failure is recorded but leaves
  // only this function, so the calling test carries on to its next statement.
  void signal(int number) const {
    ASSERT_TRUE(qv_platform::child_process::signal_pid(pid_, number));
  }

  // The exit status once the program has ended by itself; nothing when it
  // is still running after the hang guard or died from a signal.
  [[nodiscard]] std::optional<int> exit_status() {
    // Polls without blocking until the child is reaped or the guard runs out. The result stays in
    // status_, so a later call returns the same answer without reaping twice, and the destructor
    // knows there is nothing left to do.
    const bool ended = qv_testkit::eventually(
        [&] {
          // An error from reaping is folded into "no status yet", so it is retried like a child
          // that is still running and ends as a timeout.
          if (!status_)
            status_ = qv_platform::child_process::reap_if_ended(pid_).value_or(std::nullopt);
          return status_.has_value();
        },
        kHangGuard);
    // A hang and a death by signal both give nothing, which equals no expected code, so comparing
    // the result with 0 or 1 fails for either.
    if (!ended || !WIFEXITED(*status_))
      return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  fs::path error_log_;
  pid_t pid_ = -1;
  // Holds the raw wait status, not the exit code; it has to go through WIFEXITED and WEXITSTATUS
  // before use.
  std::optional<int> status_;
};

// A Ping answered over the socket, waiting for the daemon to listen first.
bool answers_ping(const fs::path& socket) {
  // Each attempt opens a new connection. A wrong reply is retried just like a refused connection,
  // so false says only that no correct answer came within the guard.
  return qv_testkit::eventually(
      [&] {
        try {
          return BlockingClient(socket).exchange(types::request::Ping{}) ==
                 reply_frame(types::success_reply());
        } catch (const std::runtime_error&) {
          return false;  // not listening yet
        }
      },
      kHangGuard);
}

// The paths are built from dir_, so it must stay declared first. A DaemonRun local to a test body
// is destroyed before the fixture, which means the process is gone before the scratch directory is
// cleaned up.
class ProgramRun : public ::testing::Test {
 protected:
  qv_testkit::TempDir dir_{"qv-snapd-run"};
  fs::path socket_ = dir_.path() / "daemon.sock";
  // No test passes this path to the daemon; it is expected beside the socket, under the socket's
  // name with the extension changed.
  fs::path pid_file_ = dir_.path() / "daemon.pid";
};

TEST_F(ProgramRun, ServesPingKeepsPidFileIgnoresHangupAndEndsCleanOnTerminate) {
  DaemonRun daemon(dir_, "daemon", {"--socket-path", socket_.string()});

  // The ping must come before any signal. Until the program has installed its handlers, SIGHUP or
  // SIGTERM would end it by default action.
  ASSERT_TRUE(answers_ping(socket_));
  EXPECT_EQ(read_file(pid_file_), std::to_string(daemon.pid()));

  daemon.signal(SIGHUP);
  // Waiting for the record proves the signal was handled. Without it, the next ping could be
  // answered before SIGHUP arrived and would show nothing.
  ASSERT_TRUE(qv_testkit::eventually(
      [&] { return daemon.error_output().find("Received SIGHUP, ignoring") != std::string::npos; },
      kHangGuard));
  EXPECT_TRUE(answers_ping(socket_));

  daemon.signal(SIGTERM);
  // The exit has to be awaited before looking at the files, because the daemon removes them while
  // shutting down.
  EXPECT_EQ(daemon.exit_status(), 0) << daemon.error_output();
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_FALSE(fs::exists(pid_file_));
}

TEST_F(ProgramRun, StartSubcommandRunsTheSameDaemon) {
  DaemonRun daemon(dir_, "daemon", {"start", "--socket-path", socket_.string()});
  ASSERT_TRUE(answers_ping(socket_));
  // SIGINT is used here where the other tests send SIGTERM, so both ways of stopping are covered.
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.exit_status(), 0) << daemon.error_output();
  EXPECT_FALSE(fs::exists(socket_));
}

// The "Max open files" soft and hard limits of a running process.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::istringstream limits(read_file("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files"))
      continue;
    // The label contains spaces, so it is cut off before splitting into words: "Max open files 64
    // 4096 files" gives "64" and "4096".
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST_F(ProgramRun, StartsWithItsOpenFileLimitRaisedToTheHardOne) {
  rlimit inherited{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &inherited), 0);
  // With a hard limit of 64 or less, the lowered soft limit would not lie below it, and there
  // would be no raise to observe.
  ASSERT_GT(inherited.rlim_max, rlim_t{64}) << "no room to start the daemon below its hard limit";
  // The daemon starts with the small soft limit a service manager may give.
  const rlimit lowered{.rlim_cur = 64, .rlim_max = inherited.rlim_max};
  // Limits are inherited at spawn, so the test lowers its own just before starting the daemon.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::optional<DaemonRun> daemon;
  daemon.emplace(dir_, "daemon", std::vector<std::string>{"--socket-path", socket_.string()});
  // Restoring affects only the test process; the daemon already has its own copy with the soft
  // limit of 64.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &inherited), 0);

  ASSERT_TRUE(answers_ping(socket_));
  const auto [soft, hard] = open_file_limits(daemon->pid());
  EXPECT_EQ(hard, std::to_string(inherited.rlim_max));
  // A daemon that left its limit alone would still show 64 here.
  EXPECT_EQ(soft, hard);
}

TEST_F(ProgramRun, StdinModeAnswersThroughThePipeAndCreatesNoSocket) {
  Pipe input = make_pipe();
  Pipe output = make_pipe();
  DaemonRun daemon(dir_, "daemon", {"--stdin-mode", "--socket-path", socket_.string()},
                   {.input = input.read_end.get(), .output = output.write_end.get()});
  // The daemon now holds the only copies of these two ends. If it dies early, the read below then
  // reports end of output instead of blocking for good.
  input.read_end.reset();
  output.write_end.reset();

  const std::string request = request_frame(types::request::Ping{});
  ASSERT_EQ(::write(input.write_end.get(), request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  const std::string expected = reply_frame(types::success_reply());
  std::string reply(expected.size(), '\0');
  std::size_t got = 0;
  // A pipe may hand over fewer bytes than asked for, so each read continues at got. The starting
  // count of 1 only lets the loop begin; a read of 0 ends it with the reply still incomplete, and
  // the comparison fails.
  for (ssize_t count = 1; got < reply.size() && count > 0; got += static_cast<std::size_t>(count))
    count = ::read(output.read_end.get(), reply.data() + got, reply.size() - got);
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(read_file(pid_file_), std::to_string(daemon.pid()));

  input.write_end.reset();  // end of input ends the mode
  EXPECT_EQ(daemon.exit_status(), 0) << daemon.error_output();
  // A socket path was given on the command line, yet this mode must leave it unused.
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_FALSE(fs::exists(pid_file_));
}

TEST_F(ProgramRun, SecondInstanceOnTheSameSocketFailsAndLeavesTheFirstServing) {
  DaemonRun first(dir_, "first", {"--socket-path", socket_.string()});
  ASSERT_TRUE(answers_ping(socket_));

  DaemonRun second(dir_, "second", {"--socket-path", socket_.string()});
  EXPECT_EQ(second.exit_status(), 1);
  EXPECT_TRUE(second.error_output().find("Error: ") != std::string::npos) << second.error_output();

  // The failed start must not have removed or replaced the socket or the pid file of the first
  // daemon, which still owns both.
  EXPECT_TRUE(answers_ping(socket_));
  EXPECT_EQ(read_file(pid_file_), std::to_string(first.pid()));

  first.signal(SIGTERM);
  EXPECT_EQ(first.exit_status(), 0) << first.error_output();
  EXPECT_FALSE(fs::exists(pid_file_));
}

TEST_F(ProgramRun, LogDirectoryGetsJsonRecordsWhateverTheFormatOption) {
  const fs::path logs = dir_.path() / "chosen-logs";
  fs::create_directories(logs);
  DaemonRun daemon(
      dir_, "daemon",
      {"--socket-path", socket_.string(), "--log-dir", logs.string(), "--log-format", "plaintext"});
  ASSERT_TRUE(answers_ping(socket_));
  daemon.signal(SIGTERM);
  // The log is read only after the exit, when nothing more can be written to it.
  ASSERT_EQ(daemon.exit_status(), 0) << daemon.error_output();

  const std::string records = read_file(logs / "qv-fs-snapshots-daemon.log");
  ASSERT_FALSE(records.empty());
  // An opening brace is enough to tell a JSON record from the plaintext that was asked for on the
  // command line.
  EXPECT_EQ(records.front(), '{') << records;
  EXPECT_NE(records.find("Logging initialized to file"), std::string::npos);
}

TEST_F(ProgramRun, LogDirectoryFromTheEnvironmentAloneIsCreatedButLogsGoToTheConsole) {
  const fs::path logs = DaemonRun::log_directory(dir_);
  // The directory must be absent beforehand, or finding it later would not show that the daemon
  // made it.
  ASSERT_FALSE(fs::exists(logs));
  DaemonRun daemon(dir_, "daemon", {"--socket-path", socket_.string()});
  ASSERT_TRUE(answers_ping(socket_));
  daemon.signal(SIGTERM);
  ASSERT_EQ(daemon.exit_status(), 0) << daemon.error_output();

  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_TRUE(fs::is_empty(logs));
  const std::string console = daemon.error_output();
  EXPECT_NE(console.find("Starting QV filesystem snapshots daemon"), std::string::npos) << console;
  EXPECT_EQ(console.find("Logging initialized to file"), std::string::npos) << console;
}

// Records on a standard error that is a file, not a terminal, carry no
// colour sequences; a socket directory the daemon had to make is said.
TEST_F(ProgramRun, ConsoleRecordsToAFileAreUncolouredAndAMadeSocketDirectoryIsSaid) {
  // Two levels are missing, so making only the last directory would not be enough for the socket
  // to be bound.
  const fs::path socket = dir_.path() / "missing" / "deeper" / "daemon.sock";
  DaemonRun daemon(dir_, "daemon", {"--socket-path", socket.string()});
  ASSERT_TRUE(answers_ping(socket));
  daemon.signal(SIGTERM);
  ASSERT_EQ(daemon.exit_status(), 0) << daemon.error_output();

  const std::string console = daemon.error_output();
  EXPECT_NE(console.find("Starting QV filesystem snapshots daemon"), std::string::npos) << console;
  // 0x1b is the escape character that begins terminal colour sequences.
  EXPECT_EQ(console.find('\x1b'), std::string::npos) << console;
  EXPECT_NE(console.find("Made the missing socket directory"), std::string::npos) << console;
  EXPECT_NE(console.find((dir_.path() / "missing" / "deeper").string()), std::string::npos)
      << console;
}

// With a log file, standard error still tells a person in the foreground
// where the records go and how the daemon ends, and nothing else.
TEST_F(ProgramRun, WithALogFileTheConsoleIsToldWhereTheRecordsGoAndHowToStop) {
  const fs::path logs = dir_.path() / "chosen-logs";
  const fs::path socket = dir_.path() / "missing" / "daemon.sock";
  DaemonRun daemon(dir_, "daemon", {"--socket-path", socket.string(), "--log-dir", logs.string()});
  ASSERT_TRUE(answers_ping(socket));
  const std::string pid = std::to_string(daemon.pid());
  daemon.signal(SIGTERM);
  ASSERT_EQ(daemon.exit_status(), 0) << daemon.error_output();

  // The whole output is compared rather than searched, so one extra line on standard error fails
  // the test.
  EXPECT_EQ(daemon.error_output(),
            "qv-fs-snapshots-daemon: pid " + pid + " serves " + socket.string() +
                "; its records go to " + (logs / "qv-fs-snapshots-daemon.log").string() +
                " as JSON lines\n"
                "qv-fs-snapshots-daemon: made the missing socket directory " +
                socket.parent_path().string() +
                "\n"
                "qv-fs-snapshots-daemon: stop it with Ctrl-C or kill -TERM " +
                pid + "\n");
  EXPECT_NE(
      read_file(logs / "qv-fs-snapshots-daemon.log").find("Made the missing socket directory"),
      std::string::npos);
}

// Compared as one unbroken text with the daemon's output; a change of wording there needs the same
// change here, or the cases expecting a warning fail.
constexpr std::string_view kUnrestrictedWarning =
    "Daemon running UNRESTRICTED with no allowlist: snapshot/clone/destroy operations are "
    "permitted on any dataset/path. Only safe behind a trusted socket ACL (dev mode / explicit "
    "--unrestricted).";

TEST_F(ProgramRun, DevelopmentModeOffTheSystemSocketRunsUnrestrictedWithAWarning) {
  struct Case {
    std::string_view name;
    std::vector<std::string> environment;
    std::vector<std::string> extra_arguments;
    bool warns;
  };
  // An allowlist silences the warning even in development mode, and the last case shows that a
  // missing allowlist alone does not cause it.
  const std::vector<Case> cases{
      {"development mode, no allowlist", {"QV_DEV_MODE=1"}, {}, true},
      {"development mode spelled in capitals", {"QV_DEV_MODE=TRUE"}, {}, true},
      {"development mode with an allowlist",
       {"QV_DEV_MODE=1"},
       {"--allowed-btrfs-path", dir_.path().string()},
       false},
      {"no development mode", {}, {}, false},
  };
  for (const Case& run : cases) {
    SCOPED_TRACE(run.name);
    std::vector<std::string> arguments{"--socket-path", socket_.string()};
    arguments.insert(arguments.end(), run.extra_arguments.begin(), run.extra_arguments.end());
    // The case name gives each run its own error log, so a warning from an earlier case cannot be
    // found in a later one.
    DaemonRun daemon(dir_, std::string(run.name), arguments, {.environment = run.environment});
    ASSERT_TRUE(answers_ping(socket_));
    daemon.signal(SIGTERM);
    // The cases share one socket path, so each daemon must have ended before the next one starts.
    ASSERT_EQ(daemon.exit_status(), 0) << daemon.error_output();
    EXPECT_EQ(daemon.error_output().find(kUnrestrictedWarning) != std::string::npos, run.warns)
        << daemon.error_output();
  }
}

TEST_F(ProgramRun, ClonesABtrfsSubvolumeOnALoopDevice) {
  QV_SKIP_UNLESS_BTRFS();
  // Declared before the daemon and so destroyed after it: the volume goes away only once no daemon
  // process can be using it.
  const qv_testkit::LoopBtrfs volume;
  const fs::path source = volume.create_subvolume("source");
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the clone is requested.
  std::ofstream(source / "file") << "content";
  const fs::path clone = volume.mount_point() / "clone";
  // The allowlist entry's trailing slash must not keep the paths under it out.
  DaemonRun daemon(dir_, "daemon",
                   {"--socket-path", socket_.string(), "--allowed-btrfs-path",
                    volume.mount_point().string() + "/"});
  ASSERT_TRUE(answers_ping(socket_));

  EXPECT_EQ(BlockingClient(socket_).exchange(
                types::request::CloneBtrfs{{text(source.string()), text(clone.string())}}),
            reply_frame(types::response::BtrfsSubvolume{text(clone.string())}));
  EXPECT_EQ(read_file(clone / "file"), "content");
  // A plain copied directory would pass the content check as well; this command succeeds only on a
  // real subvolume.
  EXPECT_NO_THROW(volume.btrfs({"subvolume", "show", clone.string()}));

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.exit_status(), 0) << daemon.error_output();
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon
