// The Vim backend on the real editors: which editor it picks, what its
// scripts leave in the editor before it quits, that no value leaves its
// string literal, and that no script file outlives a call.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "editor_fixture.hpp"
#include "qv_mux/vim.hpp"
#include "qv_mux_core/multiplexer.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/scoped_current_dir.hpp"

namespace qv_mux_editor_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux::vim::VimMultiplexer;
using qv_mux::vim::VimProgram;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_platform::HostCall;
using qv_testkit::ScopedEnv;

// Runs the scripts in Neovim, which starts in a fraction of a second; plain
// Vim waits two seconds on its not-a-terminal warning at every start.
class VimBackend : public EditorTest {
 protected:
  // Skipping here keeps the test body from running, so the tests can rely on nvim. Those that
  // cannot do without plain Vim check for it themselves.
  void SetUp() override { QV_SKIP_UNLESS_PROGRAM("nvim"); }

  // Names the editor outright instead of going through create(), so these tests do not depend on
  // which editor the probe would choose.
  const VimMultiplexer vim_{VimProgram::Neovim};
};

TEST_F(VimBackend, PicksNeovimWhenItAnswersElseVim) {
  QV_SKIP_UNLESS_PROGRAM("vim");
  struct Case {
    std::vector<std::string> installed;
    // Empty when no editor is installed, in which case create() has to fail.
    std::optional<VimProgram> picked;
  };
  const Case cases[] = {
      {{"nvim", "vim"}, VimProgram::Neovim},
      {{"vim"}, VimProgram::Vim},
      {{"nvim"}, VimProgram::Neovim},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Limits the lookup to the listed programs for this round only. The skip check above has to
    // come first, while the real PATH is still in place.
    const ScopedEnv path("PATH", path_with_only(c.installed).string());
    // The quick check and create() have to agree in each case.
    EXPECT_EQ(VimMultiplexer::any_editor_available(), c.picked.has_value());
    const auto backend = VimMultiplexer::create();
    if (c.picked) {
      ASSERT_TRUE(backend) << backend.error().to_string();
      EXPECT_EQ(backend->use_neovim(), c.picked == VimProgram::Neovim);
    } else {
      EXPECT_EQ(backend.error(), MuxError::not_available("Vim/Neovim"));
    }
  }
}

TEST_F(VimBackend, NeovimFailingItsProbeLeavesVim) {
  QV_SKIP_UNLESS_PROGRAM("vim");
  // The fake is found on PATH but exits with 1, so being installed is not enough: the probe has to
  // succeed for Neovim to be picked.
  fake_tool("nvim").otherwise({.err = "broken\n", .exit_status = 1});
  const auto backend = VimMultiplexer::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  EXPECT_FALSE(backend->use_neovim());
  EXPECT_EQ(backend->program_name(), "vim");
}

TEST_F(VimBackend, OpensATabPageNamedAfterTheTitleInTheDirectory) {
  const fs::path dir = root() / "work dir";
  fs::create_directories(dir);
  // The directory is passed by pointer, so it has to outlive the call. The answer is "vim:"
  // followed by the title.
  EXPECT_EQ(vim_.open_window({.title = "agents", .cwd = &dir}), "vim:agents");
  // The path starts with this process's directory and not the requested one, although the editor
  // ends up in the latter.
  EXPECT_EQ(report("buffer"), fs::current_path().string() + "/agents");
  EXPECT_EQ(report("cwd"), dir.string());
  // The tab page the editor starts with counts too, so one new page makes two.
  EXPECT_EQ(report("layout"), "2 tabs, 1 windows one");

  // Without this, a report left by the previous editor run could satisfy the checks that follow.
  clear_reports();
  // The default title carries the process id: process 4321 would get "qv-task-4321" and the answer
  // "vim:qv-task-4321".
  const std::string title = "qv-task-" + std::to_string(::getpid());
  EXPECT_EQ(vim_.open_window({}), "vim:" + title);
  // The name is reported bare here, whereas the call with a directory reported a full path.
  EXPECT_EQ(report("buffer"), title);
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{});
}

TEST_F(VimBackend, SplitsStackedOrSideBySide) {
  // Horizontal means one above the other, and Auto gives the same result.
  const std::pair<SplitDirection, std::string> cases[] = {
      {SplitDirection::Horizontal, "1 tabs, 2 windows stacked"},
      {SplitDirection::Vertical, "1 tabs, 2 windows side by side"},
      {SplitDirection::Auto, "1 tabs, 2 windows stacked"},
  };
  for (const auto& [direction, layout] : cases) {
    clear_reports();
    // The returned id is the same for each direction, so only the reported layout tells the splits
    // apart.
    EXPECT_EQ(vim_.split_pane(std::nullopt, std::nullopt, direction, 50, {}, "ignored"),
              "vim:pane:1");
    EXPECT_EQ(report("layout"), layout);
  }
}

TEST_F(VimBackend, RunsTheCommandInATerminalBuffer) {
  // On Vim's command line "%" stands for the current file name and "|" separates commands, so the
  // text arrives whole only if both are kept from being interpreted.
  const auto ran = vim_.run_command("vim:pane:1", "echo 50% done | cat", {});
  ASSERT_TRUE(ran) << ran.error().to_string();
  const auto buffer = report("buffer");
  // Fatal, because the lines below dereference the report.
  ASSERT_TRUE(buffer);
  // Neovim puts the directory and process id in the middle of a terminal buffer's name, so only
  // its two ends are compared.
  EXPECT_TRUE(buffer->starts_with("term://")) << *buffer;
  EXPECT_TRUE(buffer->ends_with(":echo 50% done | cat")) << *buffer;
}

TEST_F(VimBackend, NoValueLeavesItsStringLiteral) {
  for (const std::string& value : hostile_values()) {
    SCOPED_TRACE(value);
    clear_reports();
    std::string dir_name = value;
    // A slash would split the value into several path components. Only the directory name is
    // altered; the title and the command keep the value as it is.
    std::ranges::replace(dir_name, '/', '_');
    const fs::path dir = root() / "dirs" / dir_name;
    fs::create_directories(dir);

    // The buffer is named before the directory changes.
    EXPECT_EQ(vim_.open_window({.title = value, .cwd = &dir}), "vim:" + value);
    EXPECT_EQ(report("buffer"), fs::current_path().string() + "/" + value);
    EXPECT_EQ(report("cwd"), dir.string());
    // remove() answers true only if the marker existed, so this both detects that the value ran
    // and clears the marker for the next check.
    EXPECT_FALSE(fs::remove(marker())) << "open_window ran the value as code";
    clear_reports();
    const auto ran = vim_.run_command("vim:pane:1", value, {});
    EXPECT_TRUE(ran) << ran.error().to_string();
    // An absent report becomes an empty string, which cannot end with ":" and the value, so it
    // fails here instead of being dereferenced.
    EXPECT_TRUE(report("buffer").value_or("").ends_with(":" + value))
        << report("buffer").value_or("");
    EXPECT_FALSE(fs::remove(marker())) << "run_command ran the value as code";
    const auto sent = vim_.send_text("vim:pane:1", value);
    EXPECT_TRUE(sent) << sent.error().to_string();
    EXPECT_FALSE(fs::remove(marker())) << "send_text ran the value as code";
  }
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{});
}

TEST_F(VimBackend, DirectoriesAreEnteredAsNamed) {
  // What ":cd" and chdir() read their own way: "$NAME" and "${NAME}", which
  // they expand escaped or not; a relative name, which they look for along
  // 'cdpath' (from CDPATH) first; a leading "~".
  const fs::path base = root() / "base";
  const fs::path elsewhere = root() / "elsewhere";
  // A decoy: a lookup of "sub" through CDPATH would land here instead of in base.
  fs::create_directories(elsewhere / "sub");
  // Points away from base, so expanding $NAME would give a directory other than the expected one.
  const ScopedEnv name("NAME", elsewhere.string());
  const ScopedEnv cdpath("CDPATH", elsewhere.string());
  const std::vector<fs::path> dirs{
      base / "$NAME", base / "${NAME}", base / "$HOME and $NAME$", base / "$$ a$", "sub", "~x",
  };
  // Joining a path with an absolute one yields the absolute one, so base / dir is right for the
  // first four entries and for the relative "sub" and "~x" alike.
  for (const fs::path& dir : dirs)
    fs::create_directories(base / dir);
  // Relative names are resolved from here. It comes after the loop because base has to exist
  // before it can be entered.
  const qv_testkit::ScopedCurrentDir inside(base);

  // An ASSERT inside returns from this lambda only, so one failing directory does not stop the
  // others.
  const auto enters = [&](const VimMultiplexer& backend, const fs::path& dir) {
    SCOPED_TRACE(std::string(backend.program_name()) + " " + dir.string());
    clear_reports();
    ASSERT_TRUE(backend.open_window({.title = "agents", .cwd = &dir}));
    EXPECT_EQ(report("cwd"), (base / dir).string());
  };
  for (const fs::path& dir : dirs)
    enters(vim_, dir);
  // Plain Vim takes seconds to start: the two ways of reading a directory
  // once each.
  if (qv_testkit::find_program("vim")) {
    const VimMultiplexer plain(VimProgram::Vim);
    // Indices follow the order of dirs: 2 is the absolute name with variables in it, 4 is the
    // relative "sub".
    enters(plain, dirs.at(2));
    enters(plain, dirs.at(4));
  }
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{});
}

TEST_F(VimBackend, PlainVimRunsTheSameScripts) {
  QV_SKIP_UNLESS_PROGRAM("vim");
  const VimMultiplexer plain(VimProgram::Vim);
  // Two hostile values joined by a newline, so a single slow start tries both and a line break
  // inside the title.
  const std::string title = hostile_values().at(0) + "\n" + hostile_values().at(2);
  const fs::path dir = root() / "work dir";
  fs::create_directories(dir);
  EXPECT_EQ(plain.open_window({.title = title, .cwd = &dir}), "vim:" + title);
  EXPECT_EQ(report("buffer"), fs::current_path().string() + "/" + title);
  EXPECT_EQ(report("cwd"), dir.string());
  EXPECT_FALSE(fs::exists(marker())) << "the title ran as code";
  EXPECT_TRUE(plain.run_command("vim:pane:1", hostile_values().at(1), {}));
  EXPECT_FALSE(fs::exists(marker())) << "the command ran as Vimscript";
  // Plain Vim refuses to send text, while the Neovim backend above accepts it.
  EXPECT_EQ(plain.send_text("vim:pane:1", "text"),
            std::unexpected(MuxError::not_available(
                "Vim text sending requires buffer-specific implementation")));
  EXPECT_EQ(plain.version(), "9.0");
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{});
}

TEST_F(VimBackend, RefusalsRunNothing) {
  // The fakes record their calls, so the checks at the end can show that neither editor was
  // started.
  fake_tool("nvim");
  fake_tool("vim");
  for (const VimMultiplexer& backend :
       {VimMultiplexer(VimProgram::Neovim), VimMultiplexer(VimProgram::Vim)}) {
    EXPECT_EQ(backend.focus_window("vim:a").error(),
              MuxError::not_available("Vim tab focusing requires session-specific implementation"));
    EXPECT_EQ(backend.focus_pane("vim:pane:1").error(),
              MuxError::not_available("Vim pane focusing requires window-specific implementation"));
    EXPECT_EQ(backend.list_windows("a").error(),
              MuxError::not_available("Vim window listing requires advanced RPC integration"));
    EXPECT_EQ(backend.list_panes("vim:a").error(),
              MuxError::not_available("Vim pane listing requires advanced RPC integration"));
    // The error names "vim" even when the backend drives Neovim.
    EXPECT_EQ(backend.tag_pane("vim:pane:1", "k", "v").error(), MuxError::not_available("vim"));
    // Balancing succeeds without doing anything, unlike the operations above it.
    EXPECT_TRUE(backend.balance_panes("vim:a"));
  }
  // Checked for plain Vim alone, because sending text is supported with Neovim.
  EXPECT_EQ(VimMultiplexer(VimProgram::Vim).send_text("vim:pane:1", "x").error().kind(),
            MuxError::Kind::NotAvailable);
  EXPECT_TRUE(fake_tool("nvim").calls().empty());
  EXPECT_TRUE(fake_tool("vim").calls().empty());
}

TEST_F(VimBackend, ReportsTheEditorsOutputAndFailure) {
  // Output is answered without the blanks and newlines around it.
  EXPECT_EQ(vim_.run_vim_command(
                {"--headless", "-c", "lua io.stdout:write('  said\\n\\n')", "-c", "qall!"}),
            "said");
  // "cquit 3" makes the editor exit with 3. Standard error is quoted untrimmed, hence the two
  // spaces after the colon and the newline at the end.
  EXPECT_EQ(vim_.run_vim_command(
                {"--headless", "-c", "lua io.stderr:write(' refused \\n') vim.cmd('cquit 3')"}),
            std::unexpected(MuxError::command_failed("nvim command failed:  refused \n")));
}

TEST_F(VimBackend, NoScriptFileOutlivesACall) {
  // The editor fails.
  const auto failed = vim_.execute_vimscript("cquit 2\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), MuxError::Kind::CommandFailed);
  EXPECT_TRUE(failed.error().text().starts_with("nvim command failed: "));
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{});

  // The editor is missing.
  {
    // Hides the editors for this block only.
    const ScopedEnv path("PATH", path_with_only({}).string());
    const auto missing = VimMultiplexer(VimProgram::Vim).execute_vimscript("");
    EXPECT_EQ(missing, std::unexpected(MuxError::other(
                           "Failed to execute vim: No such file or directory (os error 2)")));
    EXPECT_EQ(temporary_entries(), std::vector<std::string>{});
  }

  // The script cannot be written, or the file cannot be created.
  const auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  const VimMultiplexer twin_backed(VimProgram::Neovim, host);
  // The file has already been created when a write fails, so this is a case where there is
  // something to remove.
  host->fail_next(HostCall::Write, ENOSPC);
  const auto unwritten = twin_backed.execute_vimscript("tabnew\n");
  ASSERT_FALSE(unwritten);
  // Other, not CommandFailed: the failure came before an editor could run.
  EXPECT_EQ(unwritten.error().kind(), MuxError::Kind::Other);
  EXPECT_TRUE(unwritten.error().text().find("No space left on device") != std::string::npos)
      << unwritten.error().text();
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{});

  host->fail_next(HostCall::Openat, EACCES, "/.tmp");
  const auto uncreated = twin_backed.execute_vimscript("tabnew\n");
  ASSERT_FALSE(uncreated);
  // Only the start of the file name is compared, because the rest is not fixed by the test.
  EXPECT_TRUE(uncreated.error().text().find(temporary_dir().string() + "/.tmp") !=
              std::string::npos)
      << uncreated.error().text();
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qv_mux_editor_tests
