// The launcher script that carries a long environment into a tmux pane.

#include "qv_mux/tmux_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv_base/exit_status_text.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_mux::tmux::shell_single_quote;
using qv_mux::tmux::write_env_launcher_script;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_testkit::ScopedEnv;

// Binary mode keeps each byte as written. A file that cannot be opened reads as an empty string.
std::string content_of(const fs::path& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

// A newline at the end of the text adds no empty last entry, so back() is the script's last real
// line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// Directory order is unspecified, so sort the result before comparing it with more than an empty
// list.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files.push_back(entry.path());
  return files;
}

// Each test writes its scripts into a temporary directory of its own.
class LauncherScript : public qv_mux_testing::FakeToolTest {
 protected:
  // The space, apostrophe and dollar sign end up in each script's path, so a path left unquoted in
  // the script would break. It is declared first because TMPDIR below is set from it.
  qv_testkit::TempDir tmp_{"qv-env it's $HOME"};
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  // A fixed shell keeps the expected exec line independent of the user running the tests.
  ScopedEnv shell_{"SHELL", "/bin/zsh"};
};

TEST(ShellSingleQuote, KeepsEveryByteInsideOneWord) {
  EXPECT_EQ(shell_single_quote(""), "''");
  // A single quote cannot appear inside single quotes, so the word is closed, an escaped quote is
  // added, and the word is opened again.
  EXPECT_EQ(shell_single_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_single_quote("$HOME \"x\"\n"), "'$HOME \"x\"\n'");
}

TEST_F(LauncherScript, ExportsQuotedValuesAndExecsTheShellWithTheCommand) {
  const std::vector<EnvVar> env{{"A", "it's"}, {"B", "two words"}};
  const auto script = write_env_launcher_script(env, "run-agent --fast");
  ASSERT_TRUE(script) << script.error().to_string();

  EXPECT_EQ(script->parent_path(), tmp_.path());
  const std::string name = script->filename().string();
  EXPECT_TRUE(name.starts_with("qv-env-") && name.ends_with(".sh")) << name;
  struct ::stat status {};
  ASSERT_EQ(::lstat(script->c_str(), &status), 0);
  // The script holds the environment's values, so only its owner may read it. The mask also covers
  // the set-id and sticky bits, and lstat would show a symbolic link as itself.
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // The removal appears twice in the script. The trap covers an early exit, while the plain line
  // is needed because exec replaces the shell and its EXIT trap then does not run. Inside the trap
  // the path is quoted a second time, as part of the trap's argument.
  const std::string remove_self = "rm -f " + shell_single_quote(script->string());
  EXPECT_EQ(lines_of(content_of(*script)),
            (std::vector<std::string>{
                "#!/bin/sh",
                "# Quorvel environment launcher (auto-generated)",
                "trap " + shell_single_quote(remove_self) + " EXIT",
                "export A='it'\\''s'",
                "export B='two words'",
                remove_self,
                "tmux set-option -p -t \"$TMUX_PANE\" remain-on-exit on",
                "exec '/bin/zsh' -lc 'run-agent --fast'",
            }));
}

TEST_F(LauncherScript, TheShellComesFromTheListThenTheProcessThenSh) {
  // The first SHELL in the list wins over a later one and over the process's own. Without a
  // command the shell is started with no -lc.
  const struct {
    std::vector<EnvVar> env;
    const char* process_shell;
    std::string last_line;
  } cases[] = {
      {{{"SHELL", "/bin/bash"}, {"SHELL", "/bin/ksh"}}, "/bin/zsh", "exec '/bin/bash'"},
      {{{"A", "1"}}, "/bin/zsh", "exec '/bin/zsh'"},
      {{{"A", "1"}}, nullptr, "exec '/bin/sh'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    // A null pointer removes SHELL for this case and hides the fixture's value until the end of
    // the iteration.
    const ScopedEnv shell("SHELL", c.process_shell);
    const auto script = write_env_launcher_script(c.env, std::nullopt);
    ASSERT_TRUE(script);
    EXPECT_EQ(lines_of(content_of(*script)).back(), c.last_line);
  }
}

TEST_F(LauncherScript, ANameThatIsNotAShellIdentifierIsRefusedBeforeAnythingIsWritten) {
  for (const std::string name : {"A B", "1A", "A;rm", "", "A=B"}) {
    // The valid entry comes first, so a writer that checked names while writing would already have
    // left a file behind for the check after the loop.
    const auto script = write_env_launcher_script({{{"OK", "1"}, {name, "v"}}}, std::nullopt);
    ASSERT_FALSE(script) << name;
    EXPECT_EQ(script.error().kind(), MuxError::Kind::ConfigurationError);
    EXPECT_NE(script.error().text().find("environment variable name"), std::string::npos);
  }
  EXPECT_EQ(files_in(tmp_.path()), std::vector<fs::path>{});
}

TEST_F(LauncherScript, RunsTheCommandWithExactValuesAndRemovesItself) {
  // This script is really run, so it needs a shell that is sure to exist, unlike the fixture's
  // zsh.
  const ScopedEnv shell("SHELL", "/bin/sh");
  // Holds both kinds of quote, a dollar sign, a backslash, a newline and multi-byte characters,
  // each of which a quoting mistake would alter.
  const std::string value = "quote ' double \" dollar $HOME back \\ line\nfeed é✓";
  const auto out = tmp_.path() / "out";
  // $VALUE is expanded by the shell that the script finally execs, so the output proves that the
  // export survived that exec.
  const auto script = write_env_launcher_script(
      {{{"VALUE", value}}}, "printf %s \"$VALUE\" > " + shell_single_quote(out.string()));
  ASSERT_TRUE(script);

  // Outside tmux the remain-on-exit line fails and the script goes on.
  const auto ran = qv_proc_contain::bounded_output::probe_output(
      std::move(qv_proc_contain::Command("sh").arg(script->string())), std::chrono::seconds(10));
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(qv_base::exit_status_text(ran->status), "exit status: 0") << ran->standard_error;
  EXPECT_EQ(content_of(out), value);
  EXPECT_FALSE(fs::exists(*script)) << "the script outlived its run";
}

TEST_F(LauncherScript, AnUnusableTemporaryDirectoryIsAnIoError) {
  // Overrides the fixture's TMPDIR with a directory that was not created, so making the script
  // fails. The kind is Io, distinct from the ConfigurationError given for a bad name.
  const ScopedEnv tmpdir("TMPDIR", (tmp_.path() / "missing").string());
  const auto script = write_env_launcher_script({{{"A", "1"}}}, std::nullopt);
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().kind(), MuxError::Kind::Io);
}

}  // namespace
