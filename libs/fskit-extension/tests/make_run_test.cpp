// `make run` as a user runs it, with LOWER and MOUNT set: the commands it
// prints work on the volume it mounts, SIGINT to the mount program ends the
// run with status 0 and no mount left, and a second run on the same mount
// point works; the advice is printed only before a run that can mount, and
// a missing mount point is made; however the run ends (Ctrl-C in a
// terminal with or without a pipe, SIGTERM to make, Ctrl-Z, a closed
// terminal) the volume is unmounted with the status the README gives; a
// mount point left behind by a killed run is named with the command that
// clears it. It runs only from a ci build of this source tree and has
// `make run` serve that build (RUN_PRESET=ci), so the run rebuilds nothing
// and the program that serves is the one under test.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qv_testkit/eventually.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/skip.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hang guards only: `make run` configures the build (seconds), then mounts.
constexpr auto kRunLimit = 300s;

// The printed command line that contains `marker`, with the placeholders
// replaced.
std::string printed_command(const std::string& output, const std::string& marker,
                            const std::string& snapshot = "", const std::string& branch = "") {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(marker) == std::string::npos)
      continue;
    line = line.substr(0, line.find('#'));
    line = std::regex_replace(line, std::regex("SNAPSHOT_ID"), snapshot);
    return std::regex_replace(line, std::regex("BRANCH_ID"), branch);
  }
  ADD_FAILURE() << "no printed command with " << marker << " in:\n" << output;
  return "false";
}

// The nearest ancestor of `pid` (itself included) whose command is `name`;
// -1 when there is none.
pid_t ancestor_named(pid_t pid, std::string_view name) {
  while (pid > 1) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(stat_file), {}};
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      return -1;
    if (std::string_view(stat).substr(open + 1, close - open - 1) == name)
      return pid;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    rest >> state >> pid;
  }
  return -1;
}

// The advice on what to try, printed before a run that mounts.
constexpr std::string_view kAdvice = "Once it says \"mounted\", try";

class MakeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    if (fs::path(QV_BINARY_DIR) != fs::path(QV_SOURCE_DIR) / "build" / "ci")
      GTEST_SKIP() << "runs the make run of the source tree whose ci build holds it ("
                   << QV_SOURCE_DIR << "/build/ci); these tests were built in " << QV_BINARY_DIR;
    fs::create_directories(lower() / "docs");
    std::ofstream(lower() / "docs" / "a.txt") << "lower\n";
    fs::create_directory(mount_point());
  }
  [[nodiscard]] fs::path lower() const { return dir_.path() / "lower"; }
  [[nodiscard]] fs::path mount_point() const { return dir_.path() / "mnt"; }

  ProgramProcess start() const { return start(lower(), mount_point()); }
  static ProgramProcess start(const fs::path& lower, const fs::path& mount_point) {
    return ProgramProcess({"make", "-s", "-C", QV_SOURCE_DIR, "run", "RUN_PRESET=ci",
                           "LOWER=" + lower.string(), "MOUNT=" + mount_point.string()},
                          StandardError::with_output);
  }

  // The pid the mount program printed.
  static pid_t program_pid(const std::string& output) {
    std::smatch found;
    const std::regex pid_line("serving in the foreground as pid ([0-9]+)");
    if (!std::regex_search(output, found, pid_line))
      return -1;
    return static_cast<pid_t>(std::stol(found[1]));
  }

  void stop(ProgramProcess& run) const {
    const pid_t pid = program_pid(run.seen());
    ASSERT_GT(pid, 0) << run.seen();
    ::kill(pid, SIGINT);
    EXPECT_THAT(run.rest(), ::testing::HasSubstr("quorvelfs: unmounted"));
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.seen();
    EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point()), false);
  }

  // Whether the volume is mounted at the mount point now.
  [[nodiscard]] bool mounted() const {
    return qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point()) == true;
  }

  // The command line a user types for `make run` here.
  [[nodiscard]] std::string typed_make_run() const {
    return "make -s -C " + sh_quoted(QV_SOURCE_DIR) +
           " run RUN_PRESET=ci LOWER=" + sh_quoted(lower()) + " MOUNT=" + sh_quoted(mount_point());
  }

  // An interactive shell in a tmux pane of a private server: the terminal
  // a person types `make run` into.
  class Terminal {
   public:
    Terminal() {
      EXPECT_TRUE(tmux_
                      .tmux({"new-session", "-d", "-s", "run", "-x", "200", "-y", "50",
                             "bash --norc --noprofile -i"})
                      .ok());
    }
    void type(const std::string& line) const {
      EXPECT_TRUE(tmux_.tmux({"send-keys", "-t", "run", line, "Enter"}).ok());
    }
    void press(const std::string& key) const {
      EXPECT_TRUE(tmux_.tmux({"send-keys", "-t", "run", key}).ok());
    }
    [[nodiscard]] std::string screen() const {
      return tmux_.query({"capture-pane", "-p", "-J", "-t", "run"});
    }
    void close() { tmux_.kill_server(); }

   private:
    qv_testkit::PrivateTmux tmux_;
  };

  // `typed` followed by writing `status_words` (shell words such as `$?`)
  // to the status file once it has ended.
  [[nodiscard]] std::string then_status(const std::string& typed,
                                        const std::string& status_words) const {
    const std::string status = sh_quoted(status_file());
    return typed + "; echo " + status_words + " > " + status + ".partial; mv " + status +
           ".partial " + status;
  }
  [[nodiscard]] fs::path status_file() const { return dir_.path() / "status"; }

  qv_testkit::TempDir dir_{"quorvelfs-make-run"};
};

TEST_F(MakeRun, ThePrintedCommandsWorkAndSigintEndsItCleanlyTwice) {
  const std::string in_source = "cd " + sh_quoted(QV_SOURCE_DIR) + " && ";
  {
    ProgramProcess run = start();
    ASSERT_TRUE(run.read_until(kServingLine)) << run.seen();
    const std::string printed = run.seen();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program_pid(printed)) + "/exe"),
              fs::path(QV_BINARY_DIR) / "apps" / "quorvelfs" / "quorvelfs");
    EXPECT_EQ(shell("cat " + sh_quoted(mount_point() / "docs" / "a.txt")).output, "lower\n");

    EXPECT_EQ(shell(in_source + printed_command(printed, "echo draft")).status, 0);
    const ShellResult snapshot = shell(in_source + printed_command(printed, "snapshot-create"));
    ASSERT_EQ(snapshot.status, 0) << snapshot.output;
    const std::string snapshot_id = snapshot.output.substr(0, 32);
    const ShellResult branch =
        shell(in_source + printed_command(printed, "branch-create", snapshot_id));
    ASSERT_EQ(branch.status, 0) << branch.output;
    const std::string branch_id = branch.output.substr(0, 16);
    EXPECT_THAT(shell(in_source + printed_command(printed, "branch-list")).output,
                ::testing::HasSubstr(branch_id + "\texperiment"));
    EXPECT_THAT(shell(in_source + printed_command(printed, "snapshot-list")).output,
                ::testing::HasSubstr(snapshot_id + "\tbefore"));
    EXPECT_THAT(
        shell(in_source + printed_command(printed, "/branches/BRANCH_ID", "", branch_id)).output,
        ::testing::HasSubstr("notes.txt"));
    EXPECT_EQ(shell(in_source + printed_command(printed, "branch-delete", "", branch_id)).status,
              0);
    stop(run);
  }
  EXPECT_EQ(shell("cat " + sh_quoted(lower() / "docs" / "a.txt")).output, "lower\n");
  EXPECT_FALSE(fs::exists(lower() / "notes.txt"));

  ProgramProcess second = start();
  ASSERT_TRUE(second.read_until(kServingLine)) << second.seen();
  stop(second);
}

// In a terminal, as a person runs it from an interactive shell: Ctrl-C
// unmounts and `make run` ends with status 0, without a word from make; and
// closing the terminal while it serves unmounts too.
TEST_F(MakeRun, InATerminalCtrlCEndsItWithStatus0AndClosingTheTerminalUnmounts) {
  if (!qv_testkit::find_program("tmux"))
    GTEST_SKIP() << "tmux is not on PATH; the terminal is a tmux pane";
  qv_testkit::PrivateTmux terminal;
  const fs::path status = dir_.path() / "status";
  const auto open_shell = [&] {
    ASSERT_TRUE(terminal
                    .tmux({"new-session", "-d", "-s", "run", "-x", "200", "-y", "50",
                           "bash --norc --noprofile -i"})
                    .ok());
  };
  const auto capture = [&] { return terminal.query({"capture-pane", "-p", "-t", "run"}); };

  open_shell();
  ASSERT_TRUE(terminal
                  .tmux({"send-keys", "-t", "run",
                         typed_make_run() + "; echo $? > " + sh_quoted(status) + ".partial; mv " +
                             sh_quoted(status) + ".partial " + sh_quoted(status),
                         "Enter"})
                  .ok());
  ASSERT_TRUE(qv_testkit::eventually([&] { return mounted(); }, kRunLimit)) << capture();
  ASSERT_TRUE(terminal.tmux({"send-keys", "-t", "run", "C-c"}).ok());
  EXPECT_EQ(qv_testkit::file_once_written(status, kRunLimit), "0\n") << capture();
  EXPECT_THAT(capture(), ::testing::HasSubstr("quorvelfs: unmounted"));
  EXPECT_THAT(capture(), ::testing::Not(::testing::HasSubstr("make: ***")));
  EXPECT_FALSE(mounted());
  terminal.kill_server();

  open_shell();
  ASSERT_TRUE(terminal.tmux({"send-keys", "-t", "run", typed_make_run(), "Enter"}).ok());
  ASSERT_TRUE(qv_testkit::eventually([&] { return mounted(); }, kRunLimit)) << capture();
  terminal.kill_server();
  // A program that ended without unmounting would leave its mount behind.
  const struct Detach {
    fs::path path;
    ~Detach() { ::umount2(path.c_str(), MNT_DETACH); }
  } detach{mount_point()};
  EXPECT_TRUE(qv_testkit::eventually([&] { return !mounted(); }, kRunLimit));
  std::error_code listing;
  fs::directory_iterator(mount_point(), listing);
  EXPECT_FALSE(listing) << listing.message();
}

// The run after one that was killed finds its mount left behind: it says
// so and gives the command that clears it.
TEST_F(MakeRun, AMountLeftByAKilledRunIsNamedWithTheCommandThatClearsIt) {
  ProgramProcess killed({QV_QUORVELFS_PROGRAM, "mount", mount_point().string()},
                        StandardError::with_output);
  ASSERT_TRUE(killed.read_until(kServingLine)) << killed.seen();
  killed.signal(SIGKILL);
  (void)killed.wait();
  const struct Detach {
    fs::path path;
    ~Detach() { ::umount2(path.c_str(), MNT_DETACH); }
  } detach{mount_point()};

  ProgramProcess refused = start();
  const std::string clear = "fusermount3 -u " + fs::canonical(dir_.path()).string() + "/mnt";
  EXPECT_THAT(refused.rest(),
              ::testing::HasSubstr("quorvelfs: mount point \"" + mount_point().string() +
                                   "\" holds a QuorvelFS volume whose program has ended "
                                   "(Transport endpoint is not connected); clear it with: " +
                                   clear + "\n"));
  const int status = refused.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;

  ASSERT_EQ(shell(clear).status, 0);
  EXPECT_FALSE(mounted());
  EXPECT_TRUE(fs::is_empty(mount_point())) << "a plain directory again, ready for the next run";
}

// A run that cannot mount says why without first advising what to try on
// the volume; a mount point that does not exist yet is made, named or not.
TEST_F(MakeRun, AdvisesOnlyARunThatCanMountAndMakesAMissingMountPoint) {
  const fs::path file = dir_.path() / "a-file";
  std::ofstream(file) << "not a directory\n";
  struct Start {
    std::string name;
    fs::path lower;
    fs::path mount_point;
    std::string refusal;  // empty: it mounts
  };
  const std::vector<Start> starts = {
      {"missing lower tree", dir_.path() / "no-such-lower", mount_point(), "lower tree"},
      {"mount point that is a file", lower(), file, "mount point"},
      {"missing mount point", lower(), dir_.path() / "new" / "mnt", ""},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    ProgramProcess run = MakeRun::start(start.lower, start.mount_point);
    if (start.refusal.empty()) {
      ASSERT_TRUE(run.read_until(kServingLine)) << run.seen();
      EXPECT_THAT(run.seen(), ::testing::HasSubstr(kAdvice));
      // The ci build these tests come from is configured already.
      EXPECT_THAT(run.seen(), ::testing::Not(::testing::HasSubstr("-- Configuring")));
      run.signal_group(SIGINT);
      EXPECT_THAT(run.rest(), ::testing::HasSubstr("quorvelfs: unmounted"));
      (void)run.wait();
      continue;
    }
    const std::string output = run.rest();
    EXPECT_THAT(output, ::testing::HasSubstr("quorvelfs: " + start.refusal));
    EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr(kAdvice)));
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  }
}

TEST_F(MakeRun, ASecondRunOnAServedMountPointIsRefusedWithoutAdvice) {
  const ServedVolume first(VolumeKind::in_memory);
  ASSERT_TRUE(first.serving()) << first.output();
  ProgramProcess second = MakeRun::start(lower(), first.mount_point());
  const std::string output = second.rest();
  EXPECT_THAT(output, ::testing::HasSubstr("already has a QuorvelFS volume mounted on it"));
  EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr(kAdvice)));
  const int status = second.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
}

// `kill <make pid>` without a terminal: make passes the SIGTERM on to the
// program it started, which unmounts before make ends with the signal.
TEST_F(MakeRun, SigtermToMakeUnmountsTheVolume) {
  ProgramProcess run = start();
  ASSERT_TRUE(run.read_until(kServingLine)) << run.seen();
  run.signal(SIGTERM);
  ASSERT_TRUE(qv_testkit::eventually([&] { return !mounted(); }, kRunLimit)) << run.seen();
  EXPECT_THAT(run.rest(), ::testing::HasSubstr("quorvelfs: unmounted"));
  const int status = run.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A reader that has gone (`make run | tee run.log` with tee ended) loses
// the mount program's lines, not its mount: the program keeps serving and
// still unmounts and ends with status 0 on a Ctrl-C.
TEST_F(MakeRun, AnOutputWhoseReaderHasGoneLeavesNoMountBehind) {
  const struct Detach {
    fs::path path;
    ~Detach() { ::umount2(path.c_str(), MNT_DETACH); }
  } detach{mount_point()};
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);  // before the program starts: its every line fails
  const std::string where = mount_point().string();
  const pid_t program = ::fork();
  if (program == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execl(QV_QUORVELFS_PROGRAM, QV_QUORVELFS_PROGRAM, "mount", where.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ASSERT_GT(program, 0);
  ASSERT_TRUE(qv_testkit::eventually([&] { return mounted(); }, kRunLimit));
  ::kill(program, SIGINT);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_FALSE(mounted());
}

// How a run in a terminal is ended, and the status the shell then shows.
enum class Ending : std::uint8_t { ctrl_c, ctrl_z, sigterm_to_make };
struct TerminalEnding {
  std::string name;
  std::string after;         // what follows `make run` on the typed line
  std::string status_words;  // the shell words that give its status
  Ending ending;
  std::string status;  // as the README gives it
};

class MakeRunEnding : public MakeRun, public ::testing::WithParamInterface<TerminalEnding> {};

// Typed into an interactive shell, whichever way the run ends, the volume is
// unmounted, the mount program says so and ends, and the status is the
// README's: 0 for a Ctrl-C, even through `tee` (make never sees it, and tee
// lives to write the last line); 2 for a Ctrl-Z, which cannot leave a
// volume stopped (make reports "Error 148"); 143 for a SIGTERM to make.
TEST_P(MakeRunEnding, UnmountsAndEndsWithTheStatusTheReadmeGives) {
  if (!qv_testkit::find_program("tmux"))
    GTEST_SKIP() << "tmux is not on PATH; the terminal is a tmux pane";
  const TerminalEnding& ending = GetParam();
  const fs::path log = dir_.path() / "run.log";
  const struct Detach {
    fs::path path;
    ~Detach() { ::umount2(path.c_str(), MNT_DETACH); }
  } detach{mount_point()};
  Terminal terminal;
  terminal.type(then_status(
      typed_make_run() + std::regex_replace(ending.after, std::regex("LOG"), sh_quoted(log)),
      ending.status_words));
  pid_t program = -1;
  ASSERT_TRUE(qv_testkit::eventually([&] { return (program = program_pid(terminal.screen())) > 0; },
                                     kRunLimit))
      << terminal.screen();
  switch (ending.ending) {
    case Ending::ctrl_c:
      terminal.press("C-c");
      break;
    case Ending::ctrl_z:
      terminal.press("C-z");
      break;
    case Ending::sigterm_to_make: {
      const pid_t make = ancestor_named(program, "make");
      ASSERT_GT(make, 0) << "no make above the mount program " << program;
      ::kill(make, SIGTERM);
      break;
    }
  }
  EXPECT_EQ(qv_testkit::file_once_written(status_file(), kRunLimit), ending.status + "\n")
      << terminal.screen();
  EXPECT_TRUE(qv_testkit::eventually([&] { return !mounted(); }, kRunLimit)) << terminal.screen();
  EXPECT_TRUE(qv_testkit::eventually(
      [&] { return terminal.screen().find("quorvelfs: unmounted") != std::string::npos; },
      kRunLimit))
      << terminal.screen();
  EXPECT_TRUE(qv_testkit::eventually([&] { return ::kill(program, 0) != 0; }, kRunLimit))
      << "the mount program " << program << " still runs";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, MakeRunEnding,
    ::testing::Values(TerminalEnding{"CtrlCThroughTee", " 2>&1 | tee LOG", "${PIPESTATUS[*]}",
                                     Ending::ctrl_c, "0 0"},
                      TerminalEnding{"CtrlZ", "", "$?", Ending::ctrl_z, "2"},
                      TerminalEnding{"SigtermToMake", "", "$?", Ending::sigterm_to_make, "143"}),
    [](const ::testing::TestParamInfo<TerminalEnding>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvelfs_fskit::testing
