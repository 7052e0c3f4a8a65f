/*
 * Runs CommandRunner against scripted zfs and sudo tools found through PATH, and checks which tool
 * was called, with what arguments, and how a failure reads. The uid the runner acts on is
 * injected, so the way through sudo can be tested whoever runs the tests. The last test calls
 * resolve_program directly, to pin which PATH entries count for root.
 */
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"

namespace {

using qv_fs_snapshots_daemon::operations::CommandResult;
using qv_fs_snapshots_daemon::operations::CommandRunner;
using Args = std::vector<std::string>;

// The uid comes from the callback, not from the process: runner_as(1000) takes the way through
// sudo even when the tests run as root.
CommandRunner runner_as(::uid_t uid) {
  return CommandRunner(qv_platform::posix_host_calls(), [uid] { return uid; });
}

class CommandRunnerTest : public ::testing::Test {
 protected:
  // Blocks until the command's result is there, so args outlives the coroutine that is given it.
  CommandResult run(const CommandRunner& runner, std::string program, Args args) {
    return qv_testkit::run_awaitable(io_, runner.run_privileged_command(std::move(program), args));
  }

  // Declaration order matters: bin_ must exist before the tools are added to it and before path_
  // asks for its directory, and path_ is destroyed before bin_.
  asio::io_context io_;
  qv_testkit::FakeBin bin_;
  qv_testkit::FakeTool& zfs_ = bin_.add("zfs");
  qv_testkit::FakeTool& sudo_ = bin_.add("sudo");
  qv_testkit::ScopedEnv path_{"PATH", bin_.path_with_system()};
};

TEST_F(CommandRunnerTest, AsRootAFailureRunsOnceAndIsTheTrimmedStandardError) {
  QV_SKIP_UNLESS_ROOT();
  // The error must hold only standard error, without its leading spaces and final newline;
  // "partial" from standard output must not appear in it.
  zfs_.otherwise({.out = "partial\n",
                  .err = "  cannot open 'p/x': dataset does not exist\n",
                  .exit_status = 1});
  const auto result = run(runner_as(0), "zfs", {"list", "p/x"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().with_causes(), "cannot open 'p/x': dataset does not exist");
  EXPECT_EQ(zfs_.calls().size(), 1U);
  EXPECT_TRUE(sudo_.calls().empty());
}

TEST_F(CommandRunnerTest, CapturesBothStreamsOfASuccess) {
  zfs_.otherwise({.out = "a\nb\n", .err = "note\n"});
  const auto result = run(runner_as(::geteuid()), "zfs", {"list"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->standard_output, "a\nb\n");
  EXPECT_EQ(result->standard_error, "note\n");
}

TEST_F(CommandRunnerTest, AToolKilledByASignalFailsDespiteItsAnswer) {
  // Output alone does not make a success: ended by signal 9, the run fails and its standard error,
  // trimmed, becomes the message.
  zfs_.otherwise({.out = "looks fine\n", .err = "dying\n", .signal = 9});
  const auto result = run(runner_as(::geteuid()), "zfs", {"list"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().with_causes(), "dying");
}

TEST_F(CommandRunnerTest, NotRootRetriesAFailureThroughSudoNonInteractively) {
  zfs_.otherwise({.err = "permission denied\n", .exit_status = 1});
  sudo_.otherwise({.out = "through sudo\n"});
  const auto retried = run(runner_as(1000), "zfs", {"list", "-H"});
  ASSERT_TRUE(retried.has_value()) << retried.error();
  EXPECT_EQ(retried->standard_output, "through sudo\n");
  ASSERT_EQ(sudo_.calls().size(), 1U);
  // With -n, sudo fails instead of asking for a password, which nobody could type here. The
  // program and its arguments follow unchanged.
  EXPECT_EQ(sudo_.calls()[0].args(), (Args{"-n", "zfs", "list", "-H"}));

  // When both attempts fail, the message keeps the first failure and appends sudo's, so the
  // original cause is not lost.
  sudo_.otherwise({.err = "sudo: a password is required\n", .exit_status = 1});
  const auto both_failed = run(runner_as(1000), "zfs", {"list"});
  ASSERT_FALSE(both_failed.has_value());
  EXPECT_EQ(both_failed.error().with_causes(),
            "permission denied; sudo fallback failed: sudo: a password is required");
}

TEST_F(CommandRunnerTest, NotRootASuccessIsNotRetried) {
  const auto result = run(runner_as(1000), "zfs", {"list"});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(sudo_.calls().empty());
}

TEST_F(CommandRunnerTest, AMissingProgramNamesItAndTheSystemError) {
  const auto result = run(runner_as(::geteuid()), "no-such-tool-here", {});
  ASSERT_FALSE(result.has_value());
  if (::geteuid() == 0) {
    // Error 2 is ENOENT. As root there is no second attempt, so the text ends here.
    EXPECT_EQ(result.error().with_causes(),
              "Failed to execute command 'no-such-tool-here': No such file or directory (os "
              "error 2)");
  } else {
    EXPECT_TRUE(result.error().with_causes().starts_with(
        "Failed to execute command 'no-such-tool-here': No such file or directory (os error 2); "
        "sudo fallback failed: "))
        << result.error();
  }
}

TEST_F(CommandRunnerTest, AsRootAToolInADirectoryOthersCanWriteIsNeverRun) {
  QV_SKIP_UNLESS_ROOT();
  qv_testkit::FakeBin planted;
  auto& planted_zfs = planted.add("zfs");
  // perms::all is mode 0777, so users other than the owner can write here. The directory comes
  // first on PATH, so the lookup has to pass over it to reach the zfs in bin_.
  std::filesystem::permissions(planted.dir(), std::filesystem::perms::all);
  const qv_testkit::ScopedEnv path("PATH", planted.dir().string() + ":" + bin_.path_with_system());
  zfs_.otherwise({.out = "trusted\n"});

  const auto result = run(runner_as(0), "zfs", {"list"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->standard_output, "trusted\n");
  EXPECT_TRUE(planted_zfs.calls().empty());
}

TEST(ResolveProgram, AsRootOnlyAbsoluteRootOwnedEntriesCount) {
  QV_SKIP_UNLESS_ROOT();
  auto& host = *qv_platform::posix_host_calls();
  using qv_fs_snapshots_daemon::operations::resolve_program;
  // The relative entry is passed over although it comes first, and /bin supplies the program.
  EXPECT_EQ(resolve_program("sh", true, "relative/bin:/bin", host).value(), "/bin/sh");
  // The trailing colon leaves an empty entry, which by convention means the current directory; it
  // does not count for root either.
  EXPECT_FALSE(resolve_program("sh", true, "relative/bin:", host).has_value());
  // A name containing a slash is returned as given, even for root and with an empty PATH.
  EXPECT_EQ(resolve_program("./tool", true, "", host).value(), "./tool");
  // When not root, a bare name is returned unresolved.
  EXPECT_EQ(resolve_program("sh", false, "", host).value(), "sh");
}

}  // namespace
