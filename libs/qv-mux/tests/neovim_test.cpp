// The Neovim backend on the real editor: what its chunks leave in Neovim
// before it quits, that no value leaves its Lua string, and its errors.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor_fixture.hpp"
#include "qv_mux/neovim.hpp"

namespace qv_mux_editor_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux::neovim::NeovimMultiplexer;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_testkit::ScopedEnv;

// The cases take their evidence from the files the editor leaves behind: report() reads one of
// them, and clear_reports() drops them between two runs in one test.
class NeovimBackend : public EditorTest {
 protected:
  void SetUp() override { QV_SKIP_UNLESS_PROGRAM("nvim"); }

  const NeovimMultiplexer nvim_;
};

TEST_F(NeovimBackend, IsAvailableOnlyWithNeovim) {
  EXPECT_TRUE(NeovimMultiplexer::create());
  EXPECT_EQ(nvim_.version(), "0.7.2");
  // With vim but no nvim on PATH the backend must say no, so a related editor does not count as
  // Neovim.
  const ScopedEnv path("PATH", path_with_only({"vim"}).string());
  EXPECT_FALSE(nvim_.is_available());
  EXPECT_EQ(NeovimMultiplexer::create().error(), MuxError::not_available("Neovim"));
}

TEST_F(NeovimBackend, OpensATabPageNamedAfterTheTitle) {
  // The directory passed as cwd must leave no trace: the reported cwd is still that of the test
  // process.
  const fs::path dir = root() / "unused";
  EXPECT_EQ(nvim_.open_window({.title = "agents", .cwd = &dir}), "neovim:agents");
  EXPECT_EQ(report("buffer"), "agents");
  EXPECT_EQ(report("cwd"), fs::current_path().string());
  EXPECT_EQ(report("layout"), "2 tabs, 1 windows one");

  // Without this the checks below could read what the first call left.
  clear_reports();
  // An empty title falls back to the calling process's id, so process 4321 expects
  // "neovim:qv-task-4321".
  const std::string title = "qv-task-" + std::to_string(::getpid());
  EXPECT_EQ(nvim_.open_window({}), "neovim:" + title);
  EXPECT_EQ(report("buffer"), title);
}

TEST_F(NeovimBackend, SplitsStackedOrSideBySide) {
  // Horizontal puts one window above the other and Vertical puts them side by side; Auto gives the
  // same layout as Horizontal.
  const std::pair<SplitDirection, std::string> cases[] = {
      {SplitDirection::Horizontal, "1 tabs, 2 windows stacked"},
      {SplitDirection::Vertical, "1 tabs, 2 windows side by side"},
      {SplitDirection::Auto, "1 tabs, 2 windows stacked"},
  };
  for (const auto& [direction, layout] : cases) {
    clear_reports();
    EXPECT_EQ(nvim_.split_pane("neovim:a", std::nullopt, direction, 30, {}, "ignored"),
              "neovim:pane:1");
    EXPECT_EQ(report("layout"), layout);
  }
}

TEST_F(NeovimBackend, NoValueLeavesItsLuaString) {
  for (const std::string& value : hostile_values()) {
    SCOPED_TRACE(value);
    clear_reports();
    EXPECT_EQ(nvim_.open_window({.title = value}), "neovim:" + value);
    EXPECT_EQ(report("buffer"), value);
    // fs::remove returns true only if the marker existed, so the check also clears it and a hit
    // here cannot fail the next check too.
    EXPECT_FALSE(fs::remove(marker())) << "open_window ran the value as code";
    clear_reports();
    EXPECT_TRUE(nvim_.run_command("neovim:pane:1", value, {}));
    const std::string buffer = report("buffer").value_or("");
    EXPECT_TRUE(buffer.starts_with("term://") && buffer.ends_with(":" + value)) << buffer;
    EXPECT_FALSE(fs::remove(marker())) << "run_command ran the value as code";
    EXPECT_TRUE(nvim_.send_text("neovim:pane:1", value));
    EXPECT_FALSE(fs::remove(marker())) << "send_text ran the value as code";
  }
}

TEST_F(NeovimBackend, AChunkOfSeveralLinesReachesNeovimWhole) {
  const fs::path out = root() / "out";
  // After C++ unescaping, Lua reads "say \"hi\"" and holds say "hi". The line breaks around and
  // between the statements must survive the trip, and writefile ends its one list item with a
  // newline.
  const std::string chunk =
      "\nlocal said = \"say \\\"hi\\\"\"\nvim.fn.writefile({said}, '" + out.string() + "')\n";
  ASSERT_TRUE(nvim_.execute_lua(chunk));
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "say \"hi\"\n");
}

TEST_F(NeovimBackend, ReportsFailures) {
  // cquit 3 makes Neovim exit with a failure, and its stderr goes into the message untrimmed, both
  // spaces and the newline included.
  EXPECT_EQ(nvim_.execute_lua("io.stderr:write(' refused \\n') vim.cmd('cquit 3')"),
            std::unexpected(MuxError::command_failed("nvim command failed:  refused \n")));
  // Here the program cannot even be started, which execute_lua reports as an "other" error
  // carrying the system's text, unlike create(), which answers not_available.
  const ScopedEnv path("PATH", path_with_only({}).string());
  EXPECT_EQ(nvim_.execute_lua(""),
            std::unexpected(
                MuxError::other("Failed to execute nvim: No such file or directory (os error 2)")));
}

TEST_F(NeovimBackend, RefusalsRunNothing) {
  // The fake records its calls, so the empty list at the end proves that each refusal came without
  // starting nvim.
  fake_tool("nvim");
  EXPECT_EQ(
      nvim_.focus_window("neovim:a").error(),
      MuxError::not_available("Neovim tab focusing requires session-specific implementation"));
  EXPECT_EQ(
      nvim_.focus_pane("neovim:pane:1").error(),
      MuxError::not_available("Neovim pane focusing requires window-specific implementation"));
  EXPECT_EQ(nvim_.list_windows(std::nullopt).error(),
            MuxError::not_available("Neovim window listing requires RPC integration"));
  EXPECT_EQ(nvim_.list_panes("neovim:a").error(),
            MuxError::not_available("Neovim pane listing requires RPC integration"));
  EXPECT_EQ(nvim_.start_session("s", std::nullopt, {}).error(), MuxError::not_available("neovim"));
  EXPECT_TRUE(fake_tool("nvim").calls().empty());
}

}  // namespace
}  // namespace qv_mux_editor_tests
