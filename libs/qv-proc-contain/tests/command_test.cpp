/*
 * Starts real child processes from a Command and checks what reaches them: environment, working
 * directory, program lookup, standard streams, session and open descriptors. Several tests have
 * the child print its own state and compare the text that stdout_of collects. The tests of refused
 * starts look at the error code that spawn returns. The session and descriptor tests read the
 * child's entries under /proc.
 */
#include "qv_proc_contain/command.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "qv_proc_contain/bounded_output.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using qv_proc_contain::Command;
using qv_proc_contain::Stdio;
using qv_proc_contain::bounded_output::output_within;

// The command comes by value because output_within takes it over by move. A failed run is recorded
// as a test failure and gives an empty string, so the caller's comparison still runs without
// touching a missing result.
std::string stdout_of(Command command) {
  auto output = output_within(std::move(command), 15s);
  EXPECT_TRUE(output);
  return output ? output->standard_output : std::string();
}

TEST(Command, AppliesEnvironmentChangesAndWorkingDirectory) {
  const qv_testkit::TempDir dir;
  Command command("sh");
  // The form `${NAME-unset}` prints "unset" only for a variable that does not exist. A HOME that
  // was merely emptied would print a blank line and fail the test.
  command.arg("-c")
      .arg("pwd; echo \"${QV_PROC_SET-unset}\"; echo \"${HOME-unset}\"")
      .env("QV_PROC_SET", "first")
      .env("QV_PROC_SET", "second")
      .env_remove("HOME")
      .current_dir(dir.path());
  // The shell prints the resolved path of its directory, which differs from dir.path() when that
  // leads through a symbolic link.
  EXPECT_EQ(stdout_of(command),
            std::filesystem::canonical(dir.path()).string() + "\nsecond\nunset\n");
}

TEST(Command, ClearedEnvironmentKeepsOnlyWhatIsSet) {
  Command command("/usr/bin/env");
  // Runs env directly, since a shell could add variables of its own to the list, and by its full
  // path, since the cleared environment has no PATH to search.
  command.env_clear().env("ONLY", "this");
  EXPECT_EQ(stdout_of(command), "ONLY=this\n");
}

TEST(Command, SearchesTheChildsPathWhenTheCommandSetsOne) {
  const qv_testkit::TempDir dir;
  const auto tool = dir.path() / "qv-proc-only-here";
  // The temporary stream closes at the end of this statement. Were the script still open for
  // writing, Linux would refuse to execute it.
  std::ofstream(tool) << "#!/bin/sh\necho found \"$@\"\n";
  ::chmod(tool.c_str(), 0755);
  Command command("qv-proc-only-here");
  command.arg("it").env("PATH", dir.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(stdout_of(command), "found it\n");

  // The same name without the temporary directory in PATH must not be found, which shows that the
  // start above relied on the command's own PATH. The failure comes back from spawn, not as a
  // child's exit status.
  const auto missing = Command("qv-proc-only-here").env("PATH", "/usr/bin:/bin").spawn();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(Command, MissingWorkingDirectoryFailsToStart) {
  const auto child = Command("true").current_dir("/nonexistent/qv-proc").spawn();
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

// A NUL byte would cut the text short at the C interface, and the child
// would run with something the caller never gave: nothing starts.
TEST(Command, ATextHoldingANulByteStartsNothing) {
  using namespace std::string_literals;
  const qv_testkit::TempDir dir;
  const std::string marker = (dir.path() / "ran").string();
  // The `s` suffix keeps the bytes after the NUL: a plain "a\0b" would become the one-character
  // string "a" and test nothing.
  const std::pair<const char*, void (*)(Command&)> cases[] = {
      {"argument", [](Command& c) { c.arg("extra\0argument"s); }},
      {"environment name", [](Command& c) { c.env("QV\0NAME"s, "value"); }},
      {"environment value", [](Command& c) { c.env("QV_VALUE", "a\0b"s); }},
      {"directory", [](Command& c) { c.current_dir("/\0tmp"s); }},
  };
  for (const auto& [where, add_nul] : cases) {
    SCOPED_TRACE(where);
    Command command("sh");
    // Any of these commands would create the marker if it ran, as sh ignores the extra argument
    // here.
    command.arg("-c").arg("touch '" + marker + "'");
    add_nul(command);
    const auto child = command.spawn();
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), std::errc::invalid_argument);
  }
  // Cut at the NUL, the name would be "true", a program that exists, so a missing check would show
  // up as a successful start.
  const auto cut_program = Command("true\0false"s).spawn();
  ASSERT_FALSE(cut_program);
  EXPECT_EQ(cut_program.error(), std::errc::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Command, PipedStdinReachesTheChildAndWaitClosesIt) {
  auto child = Command("cat").set_stdin(Stdio::Piped).set_stdout(Stdio::Piped).spawn();
  ASSERT_TRUE(child);
  // Five bytes fit into the pipe's buffer, so neither this write nor cat's output can block
  // although nobody reads until cat has ended.
  ASSERT_EQ(::write(child->stdin_pipe().get(), "hello", 5), 5);
  const auto status = child->wait();  // cat ends only once its input closes
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // The zeroed buffer ends the text after the five bytes read, as read adds no terminator.
  char buffer[16] = {};
  EXPECT_EQ(::read(child->stdout_pipe().get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "hello");
}

}  // namespace

namespace {

TEST(Command, RedirectsBothOutputStreamsIntoOneAppendedFile) {
  const qv_testkit::TempDir dir;
  const auto log = dir.path() / "host.log";
  { std::ofstream(log) << "earlier\n"; }
  // O_APPEND sends each write to the end of the file. Without it the child would start at offset 0
  // and overwrite "earlier". The descriptor itself is close-on-exec, so the child must get it as
  // its streams 1 and 2.
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const qv_base::UniqueFd file(fd);
  Command command("sh");
  command.arg("-c").arg("echo out; echo err >&2").redirect_stdout(fd).redirect_stderr(fd);
  auto child = command.spawn();
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait(), 0);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "earlier\nout\nerr\n");
}

}  // namespace

namespace {

// Field `index` (1-based, as proc(5) numbers them) of /proc/<pid>/stat as
// the process itself printed it.
std::string stat_field(const std::string& stat, int index) {
  // The command name may itself hold spaces or parentheses, so counting starts after the last ')'.
  // In "7 (sh) S 1 7 7 0" that is at offset 5, and field 3, "S", starts at 7. For index 5 the loop
  // steps over two spaces to offset 11 and returns "7".
  std::size_t at = stat.rfind(')') + 2;  // past the command name
  for (int field = 3; field < index; ++field)
    at = stat.find(' ', at) + 1;
  return stat.substr(at, stat.find(' ', at) - at);
}

TEST(Command, NewSessionMakesTheChildItsOwnSessionLeader) {
  Command command("sh");
  // `$$` stays the shell's own id even in the arguments of cat, so the line read describes the
  // session leader and not cat.
  command.arg("-c").arg("echo $$; cat /proc/$$/stat").new_session();
  const std::string output = stdout_of(command);
  const std::string pid = output.substr(0, output.find('\n'));
  const std::string stat = output.substr(output.find('\n') + 1);
  EXPECT_EQ(stat_field(stat, 6), pid) << "session id";
  EXPECT_EQ(stat_field(stat, 5), pid) << "process group";
  EXPECT_EQ(stat_field(stat, 7), "0") << "controlling terminal";
}

TEST(Command, InheritOnlyPassesExactlyTheNamedDescriptors) {
  // The kept descriptor is close-on-exec and must reach the child all the same. The two strays
  // lack that flag, so a plain exec would pass them on.
  const qv_base::UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const qv_base::UniqueFd stray(::open("/dev/null", O_RDONLY));
  const qv_base::UniqueFd stray_above(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(kept && stray && stray_above);
  const auto name = [](const qv_base::UniqueFd& fd) { return std::to_string(fd.get()); };
  Command command("sh");
  // The "sh" after the script becomes `$0`, so that `"$@"` holds just the three descriptor
  // numbers.
  command.arg("-c")
      .arg("for fd in 0 1 2 \"$@\"; do [ -e /proc/$$/fd/$fd ] && echo $fd; done")
      .arg("sh")
      .args({name(kept), name(stray), name(stray_above)})
      .inherit_only({kept.get()});
  EXPECT_EQ(stdout_of(command), "0\n1\n2\n" + name(kept) + "\n");
}

}  // namespace
