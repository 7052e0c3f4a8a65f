/*
 * Runs real shell commands through the bounded-output functions and checks status, collected
 * output, time limits and error texts. Most cases use a fixture that also checks that no child
 * process is left over, so a case that orphans a grandchild must adopt and reap it before it ends.
 * The last groups check how errors and command lines are rendered.
 */
#include "qv_proc_contain/bounded_output.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <string_view>

#include <qv_testkit/process_census.hpp>
#include "qv_base/exit_status_text.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using qv_proc_contain::Command;
using qv_proc_contain::bounded_output::output_within;
using qv_proc_contain::bounded_output::probe_output;
using qv_proc_contain::bounded_output::ProbeError;
using qv_proc_contain::bounded_output::ProbeFailure;
using Kind = ProbeFailure::Kind;
using Clock = std::chrono::steady_clock;

// Arguments added after the script become $0, $1 and so on, which is why callers pass "sh" before
// a file path.
Command shell(const std::string& script) {
  return std::move(Command("sh").arg("-c").arg(script));
}

// The limit for a run whose shell must start a background child and write
// its pid before the limit kills the group: on a loaded machine that start
// alone can outlast half a second, leaving no grandchild to check.
constexpr auto kGrandchildStartLimit = 3s;

class BoundedOutput : public ::testing::Test {
 protected:
  // Runs after each fixture test, so a run that returns the right result but leaves its process
  // unreaped still fails.
  void TearDown() override {
    EXPECT_TRUE(qv_testkit::children_of_this_process().empty()) << "a run left a child behind";
  }
};

TEST_F(BoundedOutput, CollectsStatusAndBothStreams) {
  const auto output = probe_output(shell("printf out; printf err >&2; exit 3"), 15s);
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(qv_base::exit_status_text(output->status), "exit status: 3");
  EXPECT_EQ(output->standard_output, "out");
  EXPECT_EQ(output->standard_error, "err");
}

TEST_F(BoundedOutput, DrainsMoreThanAPipeHoldsOnBothStreams) {
  // Neither stream may block the other: each is several pipe capacities.
  const auto output =
      output_within(shell("yes out | head -c 300000; yes err | head -c 500000 >&2"), 15s);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status, 0);
  EXPECT_EQ(output->standard_output.size(), 300000u);
  EXPECT_EQ(output->standard_error.size(), 500000u);
  EXPECT_EQ(output->standard_error.substr(0, 8), "err\nerr\n");
}

TEST_F(BoundedOutput, TimeOutKillsTheWholeProcessGroup) {
  // Must be in place before the run: once the shell is killed, the grandchild becomes a child of
  // this process and can be reaped below.
  const qv_testkit::AdoptOrphans adopt;
  const qv_testkit::TempDir dir;
  const auto pid_file = dir.path() / "grandchild.pid";
  const auto started = Clock::now();
  // The shell waits for its background sleep, so only the limit can end this run early. The pid
  // file tells the test which process to look for afterwards.
  const auto output =
      probe_output(std::move(shell("sleep 30 & echo $! > \"$1\"; wait").arg("sh").arg(pid_file)),
                   kGrandchildStartLimit);
  // At most 8 seconds in all, well short of the 30 second sleep, so a run that waited for the
  // grandchild to finish by itself would fail here.
  EXPECT_LT(Clock::now() - started, kGrandchildStartLimit + 5s);

  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind, ProbeFailure::timed_out(kGrandchildStartLimit));
  EXPECT_EQ(output.error().to_string(), "`sh -c sleep 30 & echo $! > \"$1\"; wait sh " +
                                            pid_file.string() +
                                            "` did not answer within 3s and was killed");

  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  const auto status = qv_testkit::reap_child_within(grandchild, 5s);
  ASSERT_TRUE(status) << "grandchild " << grandchild << " survived the time-out";
  // Signal 9 shows that the grandchild was killed with the group and did not just end.
  EXPECT_EQ(qv_base::exit_status_text(*status), "signal: 9 (SIGKILL)");
}

TEST_F(BoundedOutput, ToolThatClosesItsStreamsIsStillBounded) {
  // Both pipes reach end of stream at once while the process lives on, so the end of output must
  // not be taken for the end of the tool.
  const auto output = output_within(shell("exec >&- 2>&-; sleep 30"), 300ms);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind, Kind::TimedOut);
}

TEST_F(BoundedOutput, ZeroLimitKillsAToolThatHasNotFinished) {
  const auto output = probe_output(shell("sleep 30"), 0s);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().to_string(), "`sh -c sleep 30` did not answer within 0s and was killed");
}

TEST_F(BoundedOutput, MissingProgramIsASpawnFailureOfKindNotFound) {
  // The name has no slash and PATH is not overridden, so spawn() uses posix_spawnp, and the failed
  // lookup comes back as a spawn error rather than as an exit status.
  const auto output =
      probe_output(Command("qv-no-such-tool").arg("--version").arg("two words"), 15s);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind.kind, Kind::Spawn);
  EXPECT_EQ(output.error().kind.os_error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(output.error().command_line, "qv-no-such-tool --version two words");
  EXPECT_EQ(output.error().to_string(),
            "`qv-no-such-tool --version two words` could not be started: No such file or "
            "directory");
}

// The largest resident set this process has had, in bytes.
std::int64_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. It is a high-water mark that never falls, so only the growth
  // between two readings says anything about one run.
  return std::int64_t{usage.ru_maxrss} * 1024;
}

TEST_F(BoundedOutput, AFloodKeepsItsHeadAndTailAndSaysHowMuchWasDropped) {
  using qv_proc_contain::bounded_output::kKeptBytesPerStream;
  constexpr std::uint64_t kFlood = std::uint64_t{1} << 30;
  const std::int64_t peak_before = peak_resident_bytes();
  const auto output = output_within(shell("printf head; head -c " + std::to_string(kFlood) +
                                          " /dev/zero; printf tail; "
                                          "printf err >&2"),
                                    15s);
  ASSERT_TRUE(output) << static_cast<int>(output.error().kind);
  EXPECT_EQ(output->status, 0);
  EXPECT_TRUE(output->truncated());
  EXPECT_EQ(output->standard_output.size(), kKeptBytesPerStream);
  // The stream is 4 bytes of "head", 2^30 zero bytes and 4 bytes of "tail", so kFlood + 8 in
  // total; what was not kept must be counted as dropped.
  EXPECT_EQ(output->standard_output_dropped, kFlood + 8 - kKeptBytesPerStream);
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded NUL. As a plain C string "\0tail" would be empty, and the
  // check below would pass for any output.
  EXPECT_TRUE(output->standard_output.starts_with("head\0"sv));
  EXPECT_TRUE(output->standard_output.ends_with("\0tail"sv));
  EXPECT_EQ(output->standard_error, "err");
  EXPECT_EQ(output->standard_error_dropped, 0u);
  // The allowance is 64 MiB against a 1 GiB stream, so holding the whole output before trimming it
  // would fail.
  EXPECT_LT(peak_resident_bytes() - peak_before, std::int64_t{64} << 20);
}

TEST_F(BoundedOutput, StatusRunGivesTheStatusWithStandardInputOnTheNullDevice) {
  using qv_proc_contain::bounded_output::status_within;
  // If the link is not /dev/null the test command fails and the shell exits with 1, so 4 proves
  // where standard input points.
  const auto status =
      status_within(shell("[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] && exit 4"), 15s);
  ASSERT_TRUE(status);
  EXPECT_EQ(qv_base::exit_status_text(*status), "exit status: 4");
}

TEST_F(BoundedOutput, StatusRunKillsTheWholeProcessGroupAtTheLimit) {
  using qv_proc_contain::bounded_output::status_within;
  // Adoption is needed here too, both to reap the grandchild and to leave no child for TearDown to
  // find.
  const qv_testkit::AdoptOrphans adopt;
  const qv_testkit::TempDir dir;
  const auto pid_file = dir.path() / "grandchild.pid";
  const auto status =
      status_within(std::move(shell("sleep 30 & echo $! > \"$1\"; wait").arg("sh").arg(pid_file)),
                    kGrandchildStartLimit);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), ProbeFailure::timed_out(kGrandchildStartLimit));

  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(qv_testkit::reap_child_within(grandchild, 5s)) << "the grandchild survived";
}

TEST(ProbeErrorText, EveryKind) {
  const std::error_code denied(EACCES, std::system_category());
  EXPECT_EQ((ProbeError{"tmux -V", ProbeFailure::timed_out(15s)}).to_string(),
            "`tmux -V` did not answer within 15s and was killed");
  // A limit that is not a whole number of seconds is shown as a decimal fraction.
  EXPECT_EQ((ProbeError{"tmux -V", ProbeFailure::timed_out(2500ms)}).to_string(),
            "`tmux -V` did not answer within 2.5s and was killed");
  EXPECT_EQ((ProbeError{"tmux -V", ProbeFailure::spawn(denied)}).to_string(),
            "`tmux -V` could not be started: Permission denied");
  EXPECT_EQ((ProbeError{"tmux -V", ProbeFailure::wait(denied)}).to_string(),
            "waiting for `tmux -V` failed: Permission denied");
}

TEST(RenderCommandLine, JoinsWithoutQuotingAndReplacesInvalidUtf8) {
  using qv_proc_contain::bounded_output::render_command_line;
  EXPECT_EQ(render_command_line(Command("tool")), "tool");
  // The empty argument leaves two spaces in a row. FF is no lead byte, and C3 lacks its
  // continuation byte, so each gives one U+FFFD and the "(" survives.
  EXPECT_EQ(render_command_line(std::move(Command("tool").arg("a b").arg("").arg("x\xff\xc3(y"))),
            "tool a b  x\uFFFD\uFFFD(y");
  // ED allows a second byte only up to 9F, so the encoded surrogate ED A0 80 breaks after its
  // first byte and gives three replacements. The valid four-byte sequence passes unchanged.
  EXPECT_EQ(render_command_line(std::move(Command("t\xed\xa0\x80").arg("\xf0\x9f\x98\x80"))),
            "t\uFFFD\uFFFD\uFFFD \U0001F600");
}

TEST_F(BoundedOutput, KillAndReapEndsARunningChild) {
  // Group 0 makes the child lead a new group numbered by its own pid, the one that
  // Child::kill_process_group signals.
  auto child = Command("sleep").arg("30").process_group(0).spawn();
  ASSERT_TRUE(child);
  qv_proc_contain::bounded_output::kill_and_reap(*child);
  // A stored status means the child was reaped, not only signalled.
  ASSERT_TRUE(child->status());
  EXPECT_EQ(qv_base::exit_status_text(*child->status()), "signal: 9 (SIGKILL)");
  qv_proc_contain::bounded_output::kill_and_reap(*child);  // a second call changes nothing
  EXPECT_EQ(qv_base::exit_status_text(*child->status()), "signal: 9 (SIGKILL)");
}

}  // namespace
