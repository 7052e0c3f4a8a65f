// The first agent of a task on every backend the factory builds, except the
// one-shot Vim and Neovim, whose editor quits with its script: the task
// layout opens a window whose pane runs the agent's command (with its
// environment on the backends that pass one), and the backend keeps the
// contract the layout relies on: open_window answers the new window,
// list_panes lists that window's agent pane first or refuses with
// NotAvailable, and split_pane answers a new pane of its own.
//
// tmux, GNU Screen, kitty (under Xvfb) and Emacs run for real, each command
// writing a marker file; the tools that cannot run here are fakes whose
// recorded calls carry the command.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_mux_testing/clean_terminal_environment.hpp"
#include "qv_mux_testing/fake_tool_scripts.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/output_into.hpp"
#include "qv_mux_testing/private_emacs.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/private_kitty.hpp"
#include "qv_testkit/private_screen.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_tui_multiplexer/task_layout.hpp"
#include "qv_tui_multiplexer/task_manager_init.hpp"

namespace qv_tui_multiplexer_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_testkit::ScopedEnv;
using qv_tui_multiplexer::AwMultiplexer;
using qv_tui_multiplexer::SplitMode;
using qv_tui_multiplexer::TaskLayoutSpec;
using qv_tui_multiplexer::task_manager_init::build_multiplexer;
using qv_tui_multiplexer::task_manager_init::MultiplexerType;

constexpr const char* kKittyConfig =
    "allow_remote_control yes\nlisten_on unix:/tmp/kitty-qv.sock\nenabled_layouts splits\n";
const std::vector<EnvVar> kAgentEnv = {{"QV_FIRST_AGENT", "agent-one"}};

// What brings the tool up for the check.
enum class Tool : std::uint8_t {
  Tmux,
  Screen,
  Kitty,
  Emacs,
  Zellij,
  WezTerm,
  ITerm2,
  WindowsTerminal,
  Ghostty,
};

// What a split of the agent pane does.
enum class Split : std::uint8_t {
  RunsTheCommand,
  // The new pane stays empty: the command is the caller's to run.
  StartsNothing,
  // A fixed refusal.
  Refused,
};

struct FirstAgentCase {
  std::string label;
  MultiplexerType kind;
  Tool tool;
  // The tool that cannot run here and is faked; none: the real tool runs.
  std::optional<std::string> fake = std::nullopt;
  // Whether the agent's command sees the layout's environment.
  bool passes_env = false;
  Split split = Split::RunsTheCommand;
};

class FirstAgent : public qv_mux_testing::FakeToolTest,
                   public ::testing::WithParamInterface<FirstAgentCase> {
 protected:
  void TearDown() override {
    emacs_.reset();
    kitty_.reset();
    if (screen_)
      screen_->quit_sessions();
    screen_.reset();
    if (tmux_)
      tmux_->kill_server();
    tmux_.reset();
    FakeToolTest::TearDown();
  }

  // Brings up `tool`; answers why it cannot come up here.
  [[nodiscard]] std::optional<std::string> bring_up(Tool tool) {
    switch (tool) {
      case Tool::Tmux:
        if (!qv_testkit::find_program("tmux"))
          return "needs tmux on PATH";
        tmux_ = std::make_unique<qv_testkit::PrivateTmux>();
        return std::nullopt;
      case Tool::Screen:
        if (!qv_testkit::find_program("screen"))
          return "needs GNU Screen on PATH";
        screen_ = std::make_unique<qv_testkit::PrivateScreen>();
        if (screen_->start_session().empty())
          return "GNU Screen did not start a session";
        return std::nullopt;
      case Tool::Kitty: {
        if (!qv_testkit::find_program("kitty"))
          return "needs kitty on PATH";
        auto started = qv_testkit::PrivateKitty::start(kKittyConfig);
        if (!started)
          return started.error().with_causes();
        kitty_ = std::move(*started);
        set_env("KITTY_LISTEN_ON", kitty_->address());
        set_env("HOME", kitty_->home().string());
        // Each "kitty @" is a Python start of its own, which on a busy
        // machine can outlast the backend's ten-second default.
        set_env("QV_KITTY_COMMAND_TIMEOUT_SECS", "120");
        return std::nullopt;
      }
      case Tool::Emacs: {
        auto started = qv_mux_testing::PrivateEmacs::start(dir_.path());
        if (!started)
          return started.error().with_causes();
        emacs_ = std::move(*started);
        if (!emacs_->has_vterm())
          return std::string(qv_mux_testing::PrivateEmacs::kNeedsVterm);
        return std::nullopt;
      }
      case Tool::Zellij:
        fake_tool("zellij").run(qv_mux_testing::kFakeZellij);
        set_env("ZELLIJ_TEST_SOCKET_DIR", (dir_.path() / "zellij").string());
        return std::nullopt;
      case Tool::WezTerm:
        fake_tool("wezterm").run(qv_mux_testing::kFakeWezTerm);
        return std::nullopt;
      case Tool::ITerm2:
        fake_tool("osascript");
        return std::nullopt;
      case Tool::WindowsTerminal:
        fake_tool("wt");
        return std::nullopt;
      case Tool::Ghostty:
        fake_tool("ghostty");
        return std::nullopt;
    }
    return "no such tool";
  }

  // The command of an agent: for a real tool one that writes what it saw
  // of its environment into `marker`; for a fake a plain one whose text
  // shows unchanged in the recorded call.
  [[nodiscard]] static std::string agent_command(const FirstAgentCase& c, const fs::path& marker,
                                                 const std::string& agent) {
    if (c.fake)
      return "exec " + agent + " --task 61";
    return qv_mux_testing::output_into(marker, "printf '" + agent + " %s\\n' \"$QV_FIRST_AGENT\"");
  }

  // Checks that the real tool ran `command`, or that the fake was handed
  // it (with the environment, when the backend passes one).
  void expect_ran(const FirstAgentCase& c, const std::string& command, const fs::path& marker,
                  const std::string& agent, bool with_env) {
    const std::string seen = with_env ? kAgentEnv[0].second : "";
    if (!c.fake) {
      EXPECT_EQ(qv_testkit::file_once_written(marker, std::chrono::seconds(30)),
                agent + " " + seen + "\n");
      return;
    }
    for (const qv_testkit::Call& call : fake_tool(*c.fake).calls()) {
      std::string joined;
      for (const std::string& argument : call.args())
        joined += argument + " ";
      if (joined.find(command) == std::string::npos)
        continue;
      if (with_env) {
        const std::string* value = call.env_value(kAgentEnv[0].first);
        const bool in_env = value != nullptr && *value == seen;
        EXPECT_TRUE(in_env || joined.find(kAgentEnv[0].first + "=" + seen) != std::string::npos)
            << "the environment did not reach " << *c.fake << ": " << joined;
      }
      return;
    }
    ADD_FAILURE() << *c.fake << " was never handed " << command;
  }

  void set_env(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  qv_testkit::TempDir dir_{"qv-first-agent"};

 private:
  qv_mux_testing::CleanTerminalEnvironment outside_any_tool_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<qv_testkit::PrivateTmux> tmux_;
  std::unique_ptr<qv_testkit::PrivateScreen> screen_;
  std::unique_ptr<qv_testkit::PrivateKitty> kitty_;
  std::unique_ptr<qv_mux_testing::PrivateEmacs> emacs_;
};

TEST_P(FirstAgent, RunsInTheWindowTheLayoutOpens) {
  const FirstAgentCase& c = GetParam();
  if (const auto missing = bring_up(c.tool))
    GTEST_SKIP() << *missing;
  const auto built = build_multiplexer(c.kind);
  ASSERT_TRUE(built) << built.error();
  const qv_mux_core::Multiplexer& backend = **built;

  const fs::path work = dir_.path() / "work";
  fs::create_directories(work);
  const fs::path first_marker = dir_.path() / "first-agent";
  const std::string first = agent_command(c, first_marker, "first-agent");
  const auto layout = AwMultiplexer(backend).place_task_layout({.environment = kAgentEnv,
                                                                .task_id = "61",
                                                                .working_directory = &work,
                                                                .agent_command = first,
                                                                .focus = false,
                                                                .split = SplitMode::None});
  ASSERT_TRUE(layout) << layout.error().to_string();
  expect_ran(c, first, first_marker, "first-agent", c.passes_env);

  // The window open_window answered is one the backend can list the panes
  // of, the agent's first; or the backend cannot list panes at all.
  const auto panes = backend.list_panes(layout->window);
  if (panes && !panes->empty()) {
    EXPECT_EQ(panes->front(), layout->agent_pane);
  } else {
    ASSERT_FALSE(panes) << "the new window " << layout->window << " lists no pane";
    EXPECT_EQ(panes.error().kind(), MuxError::Kind::NotAvailable) << panes.error().to_string();
    EXPECT_EQ(layout->agent_pane, layout->window);
  }

  const fs::path second_marker = dir_.path() / "second-agent";
  const std::string second = agent_command(c, second_marker, "second-agent");
  const auto split =
      backend.split_pane(layout->window, layout->agent_pane, SplitDirection::Vertical, 50,
                         {.cwd = &work, .env = kAgentEnv}, second);
  if (c.split == Split::Refused) {
    ASSERT_FALSE(split) << "split answered " << *split;
    EXPECT_EQ(split.error().kind(), MuxError::Kind::NotAvailable);
    return;
  }
  ASSERT_TRUE(split) << split.error().to_string();
  EXPECT_FALSE(split->empty());
  EXPECT_NE(*split, layout->agent_pane);
  if (c.split == Split::RunsTheCommand)
    expect_ran(c, second, second_marker, "second-agent", c.passes_env);
}

std::vector<FirstAgentCase> first_agent_cases() {
  return {
      {.label = "tmux", .kind = MultiplexerType::Tmux, .tool = Tool::Tmux, .passes_env = true},
      {.label = "GNU Screen", .kind = MultiplexerType::Screen, .tool = Tool::Screen},
      {.label = "kitty", .kind = MultiplexerType::Kitty, .tool = Tool::Kitty, .passes_env = true},
      {.label = "Emacs",
       .kind = MultiplexerType::Emacs,
       .tool = Tool::Emacs,
       .split = Split::StartsNothing},
      {.label = "zellij",
       .kind = MultiplexerType::Zellij,
       .tool = Tool::Zellij,
       .fake = "zellij",
       .passes_env = true},
      {.label = "WezTerm",
       .kind = MultiplexerType::WezTerm,
       .tool = Tool::WezTerm,
       .fake = "wezterm",
       .passes_env = true},
      {.label = "iTerm2",
       .kind = MultiplexerType::ITerm2,
       .tool = Tool::ITerm2,
       .fake = "osascript"},
      {.label = "Windows Terminal",
       .kind = MultiplexerType::WindowsTerminal,
       .tool = Tool::WindowsTerminal,
       .fake = "wt"},
      {.label = "Ghostty",
       .kind = MultiplexerType::Ghostty,
       .tool = Tool::Ghostty,
       .fake = "ghostty",
       .split = Split::Refused},
  };
}

INSTANTIATE_TEST_SUITE_P(Backends, FirstAgent, ::testing::ValuesIn(first_agent_cases()),
                         qv_testkit::NameFromLabel{});

}  // namespace
}  // namespace qv_tui_multiplexer_tests
