/*
 * Lists tracked files with the real git, hg, bzr and fossil, and with shell scripts that take
 * their place on PATH. The repository object spawns the tool in its root; the stream then gives
 * one path per next() and judges the exit status once the output has ended. drain() folds the
 * paths and a final error into one list, so that a test compares both at once. The fixture changes
 * the environment of the test process, which the tools inherit, and checks after each test that no
 * child process is left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qv_testkit/process_census.hpp>
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_repo/repo.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_repo::error::VcsError;
using qv_repo::repo::VcsRepo;
using qv_repo::repo::VcsType;
using qv_repo::tracked_files::TrackedFilesStream;
using Clock = std::chrono::steady_clock;

// Every path up to the end, or the first error's display text as last item.
std::vector<std::string> drain(TrackedFilesStream& stream) {
  std::vector<std::string> items;
  while (true) {
    // There are three outcomes: an error, an empty optional at the end, or a path. An error also
    // ends the stream, so nothing is lost by stopping there.
    auto path = stream.next();
    if (!path) {
      items.push_back("error: " + path.error().to_string());
      break;
    }
    if (!*path)
      break;
    items.push_back(**path);
  }
  return items;
}

// A tool that cannot start yields a single error item, in the same form as one that fails later.
std::vector<std::string> list(const VcsRepo& repo) {
  auto stream = repo.stream_tracked_files();
  if (!stream)
    return {"error: " + stream.error().to_string()};
  return drain(*stream);
}

// Missing parent directories are created, which is also how bin_ comes to exist. An existing file
// is overwritten, so a test can replace its fake tool halfway.
void write_file(const fs::path& path, const std::string& text = "x\n") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Runs a set-up command of a test in `dir` and insists that it succeeds.
void run(const fs::path& dir, std::vector<std::string> argv) {
  qv_proc_contain::Command command(argv.front());
  command.args({argv.begin() + 1, argv.end()}).current_dir(dir);
  const auto output = qv_proc_contain::bounded_output::output_within(command, 60s);
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  ASSERT_TRUE(output) << argv.front();
  ASSERT_EQ(output->status, 0) << argv.front() << ": " << output->standard_error;
}

class TrackedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tools must not read or write the user's own configuration.
    fs::create_directories(home_ / "cfg");
    write_file(home_ / "cfg" / "git" / "config", "");
    fs::create_directories(work());
  }
  void TearDown() override {
    // This runs after the locals of the test body are gone, so streams still open at its end have
    // already killed and reaped their tools.
    EXPECT_TRUE(qv_testkit::children_of_this_process().empty()) << "a tool was left behind";
  }

  // A fresh working-copy directory.
  fs::path work() const { return fs::canonical(dir_.path()) / "work"; }

  // Puts `script` on PATH as the tool `name`, in front of the real tools.
  void fake_tool(const std::string& name, const std::string& script) {
    const fs::path tool = bin_ / name;
    // The first line lets the script be executed directly by name. The mode is set afterwards
    // because a newly written file is not executable.
    write_file(tool, "#!/bin/sh\n" + script);
    ::chmod(tool.c_str(), 0755);
  }

  // The order of these members matters: home_ and bin_ are built from dir_, and the environment
  // guards from those two. Destruction runs in reverse, so the guards go before the directory they
  // point into.
  qv_testkit::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path bin_ = dir_.path() / "bin";
  qv_testkit::ScopedEnv home_env_{"HOME", home_.string()};
  qv_testkit::ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_ / "cfg").string()};
  qv_testkit::ScopedEnv user_env_{"USER", "qv-test"};
  // The previous PATH stays behind bin_, so a test that installs no fake tool reaches the real
  // one.
  qv_testkit::ScopedEnv path_env_{"PATH", bin_.string() + ":" + std::getenv("PATH")};
};

TEST_F(TrackedFiles, GitListsItsIndex) {
  run(work(), {"git", "init", "-q"});
  write_file(work() / "top.txt");
  write_file(work() / "sub dir" / "inner.txt");
  write_file(work() / "untracked.txt");
  run(work(), {"git", "add", "top.txt", "sub dir/inner.txt"});
  // Opened from a subdirectory, the listing still covers the whole working copy, because the tool
  // runs in the root. Run in "sub dir", git would leave out top.txt. The expected order is git's
  // own sorting by path, not the order of adding.
  const auto repo = VcsRepo::open(work() / "sub dir");
  ASSERT_TRUE(repo);
  EXPECT_EQ(list(*repo), (std::vector<std::string>{"sub dir/inner.txt", "top.txt"}));
}

TEST_F(TrackedFiles, MercurialListsAddedFiles) {
  run(work(), {"hg", "init"});
  write_file(work() / "a.txt");
  write_file(work() / "d" / "b.txt");
  // No commit is made: added files already count as tracked.
  run(work(), {"hg", "add", "-q", "a.txt", "d/b.txt"});
  const auto repo = VcsRepo::open(work());
  ASSERT_TRUE(repo);
  ASSERT_EQ(repo->vcs_type(), VcsType::Mercurial);
  EXPECT_EQ(list(*repo), (std::vector<std::string>{"a.txt", "d/b.txt"}));
}

// Debian's brz package installs the `bzr` command; the listing runs it by
// that name.
TEST_F(TrackedFiles, BazaarListsVersionedFilesAtEveryDepth) {
  run(work(), {"bzr", "init", "-q"});
  write_file(work() / "a.txt");
  write_file(work() / "d" / "b.txt");
  write_file(work() / "untracked.txt");
  // Adding "d" versions the directory as well. The expected list has no "d" entry because the
  // listing asks for files only, and it has d/b.txt because the listing is recursive.
  run(work(), {"bzr", "add", "-q", "a.txt", "d"});
  const auto repo = VcsRepo::open(work());
  ASSERT_TRUE(repo);
  ASSERT_EQ(repo->vcs_type(), VcsType::Bazaar);
  EXPECT_EQ(list(*repo), (std::vector<std::string>{"a.txt", "d/b.txt"}));
}

TEST_F(TrackedFiles, FossilListsManagedFiles) {
  // The repository database is kept beside the working directory; opening it there is what leaves
  // the marker that open() finds.
  run(dir_.path(), {"fossil", "init", "repo.fossil"});
  run(work(), {"fossil", "open", "../repo.fossil"});
  write_file(work() / "a.txt");
  run(work(), {"fossil", "add", "a.txt"});
  const auto repo = VcsRepo::open(work());
  ASSERT_TRUE(repo);
  ASSERT_EQ(repo->vcs_type(), VcsType::Fossil);
  EXPECT_EQ(list(*repo), (std::vector<std::string>{"a.txt"}));
}

TEST_F(TrackedFiles, LinesAreTrimmedAndBlankLinesSkipped) {
  // The octal bytes are U+00A0 before "c" and U+3000 after it, both trimmed as white space, while
  // the space inside "a file" stays. "last" has no line feed and is delivered once the output has
  // closed.
  fake_tool("git", "printf '\\n   a file  \\n\\t\\nb\\r\\n\\302\\240c\\343\\200\\200\\n  last'\n");
  EXPECT_EQ(list(VcsRepo(work(), VcsType::Git)),
            (std::vector<std::string>{"a file", "b", "c", "last"}));
}

TEST_F(TrackedFiles, RunsTheToolInTheRoot) {
  // One run shows both the directory and the arguments. work() is resolved, so a link in the
  // temporary path does not upset the comparison.
  fake_tool("hg", "pwd; echo \"$@\"\n");
  EXPECT_EQ(list(VcsRepo(work(), VcsType::Mercurial)),
            (std::vector<std::string>{work().string(), "files"}));
}

TEST_F(TrackedFiles, AFailingToolEndsTheStreamWithItsError) {
  // A ".git" file that points nowhere: git refuses to list anything.
  write_file(work() / ".git", "not a gitdir line\n");
  // Opening succeeds because only the marker's existence is tested; the bad content comes to light
  // when git runs.
  const auto repo = VcsRepo::open(work());
  ASSERT_TRUE(repo);
  auto stream = repo->stream_tracked_files();
  ASSERT_TRUE(stream);
  const auto first = stream->next();
  ASSERT_FALSE(first);
  const auto* failed = first.error().get_if<VcsError::CommandFailed>();
  ASSERT_NE(failed, nullptr) << first.error().debug_string();
  EXPECT_EQ(failed->command, "git ls-files");
  EXPECT_EQ(failed->exit_code, 128);
  EXPECT_NE(failed->stderr_text.find("fatal: "), std::string::npos) << failed->stderr_text;
  // The error is reported once. Later calls find the stream finished and return the plain end.
  EXPECT_EQ(stream->next().value(), std::nullopt);  // the stream has ended
}

TEST_F(TrackedFiles, FailureAfterSomeFilesIsReportedAfterThem) {
  // Nothing is written to standard error, so the text of the exit status serves as the
  // explanation.
  fake_tool("fossil", "echo one; echo two; exit 3\n");
  EXPECT_EQ(list(VcsRepo(work(), VcsType::Fossil)),
            (std::vector<std::string>{
                "one", "two",
                "error: Command execution failed: fossil ls (exit code: 3): exit status: 3"}));

  // The shell kills itself by signal, so there is no exit code and -1 stands in. This time
  // standard error has text, which takes the place of the status text.
  fake_tool("fossil", "echo one; echo 'it broke' >&2; kill -9 $$\n");
  EXPECT_EQ(list(VcsRepo(work(), VcsType::Fossil)),
            (std::vector<std::string>{
                "one", "error: Command execution failed: fossil ls (exit code: -1): it broke"}));
}

TEST_F(TrackedFiles, ABusyStandardErrorDoesNotBlockTheListing) {
  // A million bytes overfill a pipe, so the script would never reach "echo done" if standard error
  // were left unread. Only the last 65536 bytes are kept, and none of them is white space to trim,
  // hence the exact size expected below.
  fake_tool("git", "head -c 1000000 /dev/zero | tr '\\0' e >&2; echo done; exit 1\n");
  const auto items = list(VcsRepo(work(), VcsType::Git));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "done");
  EXPECT_EQ(
      items[1].size(),
      std::string("error: Command execution failed: git ls-files (exit code: 1): ").size() + 65536);
}

TEST_F(TrackedFiles, OutputThatIsNotUtf8IsAnIoError) {
  // The byte \377 cannot occur in UTF-8. Lines are checked one at a time, so "good" has been
  // delivered by then, while "after" is dropped with the tool.
  fake_tool("bzr", "echo good; printf 'bad\\377\\n'; echo after\n");
  EXPECT_EQ(
      list(VcsRepo(work(), VcsType::Bazaar)),
      (std::vector<std::string>{"good", "error: IO error: stream did not contain valid UTF-8"}));
}

TEST_F(TrackedFiles, AMissingToolCannotStartTheListing) {
  const qv_testkit::ScopedEnv no_tools("PATH", bin_.string());
  // With only the fake directory on PATH and no git in it, the spawn itself fails. The error
  // therefore comes from this call and not from a later next().
  const auto stream = VcsRepo(work(), VcsType::Git).stream_tracked_files();
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().to_string(),
            "Command execution failed: git ls-files (exit code: -1): No such file or directory");
}

TEST_F(TrackedFiles, DroppingTheStreamEarlyKillsAndReapsTheTool) {
  // exec makes the sleep take over the shell's process, so the kill hits it directly instead of
  // leaving it behind as a grandchild. The time limit below is far under 30 seconds, which shows
  // that the sleep was not waited out.
  fake_tool("git", "echo first; exec sleep 30\n");
  const auto started = Clock::now();
  {
    auto stream = VcsRepo(work(), VcsType::Git).stream_tracked_files();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->next().value(), std::optional<std::string>("first"));
    ASSERT_EQ(qv_testkit::children_of_this_process().size(), 1u);
  }
  EXPECT_TRUE(qv_testkit::children_of_this_process().empty());
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST_F(TrackedFiles, AStreamMovedAwayIsOwnedByItsNewHolder) {
  fake_tool("git", "echo first; exec sleep 30\n");
  auto stream = VcsRepo(work(), VcsType::Git).stream_tracked_files();
  ASSERT_TRUE(stream);
  // The source of the move keeps no state, so its destructor does not stop the tool.
  TrackedFilesStream moved = std::move(*stream);
  EXPECT_EQ(moved.next().value(), std::optional<std::string>("first"));
  // The right side is evaluated first, so two tools run for a moment; the assignment then stops
  // the first and takes over the second. Exactly one child must remain.
  moved = std::move(*VcsRepo(work(), VcsType::Git).stream_tracked_files());
  ASSERT_EQ(qv_testkit::children_of_this_process().size(), 1u);
}

TEST_F(TrackedFiles, AToolThatClosesItsOutputButKeepsRunningIsKilledAtTheExitLimit) {
  // With and without standard error still open.
  for (const std::string script :
       {"echo one; exec >&- 2>&-; exec sleep 30\n", "echo one; exec >&-; exec sleep 30\n"}) {
    // With both outputs closed, the stream goes straight to waiting for the exit; with standard
    // error open, it keeps polling that pipe until the 200 ms are over. Both ways must end in the
    // same error.
    SCOPED_TRACE(script);
    fake_tool("git", script);
    const auto started = Clock::now();
    auto stream = VcsRepo(work(), VcsType::Git).stream_tracked_files(200ms);
    ASSERT_TRUE(stream);
    EXPECT_EQ(drain(*stream),
              (std::vector<std::string>{"one",
                                        "error: Command execution failed: git ls-files (exit code: "
                                        "-1): did not exit within 0.2s after its output ended and "
                                        "was killed"}));
    EXPECT_LT(Clock::now() - started, 5s);
    // The stream is still alive here: the tool was reaped by the next() that reported the error,
    // not by the destructor.
    EXPECT_TRUE(qv_testkit::children_of_this_process().empty());
    EXPECT_EQ(stream->next().value(), std::nullopt);  // the stream has ended
  }
}

}  // namespace
