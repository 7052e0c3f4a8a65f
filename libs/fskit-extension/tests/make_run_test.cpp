// `make run` as a user runs it, with LOWER and MOUNT set: the commands it
// prints work on the volume it mounts, SIGINT to the mount program ends the
// run with status 0 and no mount left, and a second run on the same mount
// point works; in a terminal, Ctrl-C ends it with status 0 and closing the
// terminal unmounts; a mount point left behind by a killed run is named with
// the command that clears it. It runs only from a ci build of this source
// tree and has `make run` serve that build (RUN_PRESET=ci), so the run
// rebuilds nothing and the program that serves is the one under test.

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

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

  ProgramProcess start() const {
    return ProgramProcess({"make", "-s", "-C", QV_SOURCE_DIR, "run", "RUN_PRESET=ci",
                           "LOWER=" + lower().string(), "MOUNT=" + mount_point().string()},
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

}  // namespace
}  // namespace quorvelfs_fskit::testing
