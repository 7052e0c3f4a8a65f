// Texts that mean something to tmux (formats, command separators) or to a
// shell reach tmux as they are through every operation of the backend that
// takes text, and read back from the real tmux unchanged; none runs as a
// command, and a text no command line can carry is refused before tmux runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_mux/tmux_command_line.hpp"
#include "qv_mux/tmux_env.hpp"
#include "qv_mux_testing/hostile_texts.hpp"
#include "qv_mux_testing/stdin_from_null.hpp"
#include "qv_testkit/scoped_current_dir.hpp"
#include "tmux_fixture.hpp"

namespace qv_mux_tmux_hostile_tests {
namespace {

namespace fs = std::filesystem;
using qv_mux::tmux::shell_single_quote;
using qv_mux::tmux::tmux_command_argument;
using qv_mux::tmux::tmux_format_literal;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::PaneLocation;
using qv_mux_core::SplitDirection;
using qv_mux_testing::HostileText;
using qv_mux_testing::HostileTextFiles;
using qv_mux_testing::kTextWithNul;
using qv_testkit::ScopedEnv;

TEST(TmuxText, FormatLiteralsDoubleEveryHashButThoseBeforeAStyle) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain; $HOME", "plain; $HOME"},
      {"#(touch P) #{session_name} ##", "##(touch P) ##{session_name} ####"},
      {"#", "##"},
      {"#[fg=red] ##[ ##x[", "#[fg=red] ##[ ####x["},
  };
  for (const auto& [text, literal] : cases)
    EXPECT_EQ(tmux_format_literal(text), literal) << text;
}

TEST(TmuxText, OnlyAFinalSeparatorGetsABackslash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"t;", "t\\;"}, {";", "\\;"},   {";;", ";\\;"}, {"\\;", "\\\\;"},
      {"a;b", "a;b"}, {"a\\", "a\\"}, {"", ""},       {"-t", "-t"},
  };
  for (const auto& [argument, written] : cases)
    EXPECT_EQ(tmux_command_argument(argument), written) << argument;
}

class TmuxHostileText : public qv_mux_tmux_tests::TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    if (IsSkipped())
      return;
    start_session();
    ASSERT_TRUE(server_.tmux({"set-option", "-g", "remain-on-exit", "on"}).ok());
  }

  // Had tmux read a text as a format, its "#(touch <marker>)" would have
  // started a job in the server; the texts reading back unchanged show that
  // tmux never read them so. This looks for the job's file as well, once
  // tmux has finished a shell command of its own.
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_TRUE(server_.tmux({"run-shell", "true"}).ok());
      EXPECT_FALSE(fs::exists(files_.marker())) << "a text ran as a tmux job";
    }
    TmuxTest::TearDown();
  }

  // A shell command that writes "<$QV_HOSTILE>|<$PWD>" to `out` once
  // complete, ending in ";" as a shell command may.
  [[nodiscard]] static std::string report_command(const fs::path& out) {
    return HostileTextFiles::report_command("\"$QV_HOSTILE\"", out) + ";";
  }

  // A window of its own whose pane copies what is typed into `out`.
  [[nodiscard]] std::string typing_window(const fs::path& out) const {
    return server_.query({"new-window", "-d", "-P", "-F", "#{session_name}:#{window_index}.0", "-t",
                          "qv:", HostileTextFiles::typing_command(out)});
  }

  [[nodiscard]] std::string new_window() const {
    return server_.query(
        {"new-window", "-d", "-P", "-F", "#{session_name}:#{window_index}", "-t", "qv:"});
  }

  HostileTextFiles files_;
};

TEST_F(TmuxHostileText, NewWindowsTakeNamesDirectoriesEnvironmentsAndCommandsAsTheyAre) {
  const auto tmux = backend();
  std::size_t row = 0;
  for (const HostileText& hostile : files_.texts()) {
    SCOPED_TRACE(hostile.label);
    const fs::path dir = files_.directory_named(hostile, ++row);
    const fs::path out = files_.root() / ("window-" + std::to_string(row));
    const std::vector<EnvVar> env{{"QV_HOSTILE", hostile.text}};

    const auto window = tmux.open_window(
        {.title = hostile.text, .cwd = &dir, .init_command = report_command(out), .env = env});
    ASSERT_TRUE(window) << window.error().to_string();
    EXPECT_EQ(show(*window, "#{window_name}"), hostile.text);
    EXPECT_EQ(file_written_by_pane(out), hostile.text + "|" + dir.string());
  }
}

TEST_F(TmuxHostileText, SplitAndRespawnTakeDirectoriesEnvironmentsAndCommandsAsTheyAre) {
  const auto tmux = backend();
  std::size_t row = 0;
  for (const HostileText& hostile : files_.texts()) {
    SCOPED_TRACE(hostile.label);
    const fs::path dir = files_.directory_named(hostile, ++row);
    const std::vector<EnvVar> env{{"QV_HOSTILE", hostile.text}};
    const std::string window = new_window();

    const fs::path split_out = files_.root() / ("split-" + std::to_string(row));
    const auto pane = tmux.split_pane(window, std::nullopt, SplitDirection::Auto, std::nullopt,
                                      {.cwd = &dir, .env = env}, report_command(split_out));
    ASSERT_TRUE(pane) << pane.error().to_string();
    EXPECT_EQ(file_written_by_pane(split_out), hostile.text + "|" + dir.string());

    const fs::path respawn_out = files_.root() / ("respawn-" + std::to_string(row));
    ASSERT_TRUE(tmux.respawn_pane(*pane, report_command(respawn_out), {.cwd = &dir, .env = env}));
    EXPECT_EQ(file_written_by_pane(respawn_out), hostile.text + "|" + dir.string());
  }
}

TEST_F(TmuxHostileText, TypedTextArrivesAsWritten) {
  const auto tmux = backend();
  std::size_t row = 0;
  for (const HostileText& hostile : files_.texts()) {
    SCOPED_TRACE(hostile.label);
    const fs::path out = files_.root() / ("typed-" + std::to_string(++row));
    const std::string pane = typing_window(out);

    ASSERT_TRUE(tmux.run_command(pane, hostile.text, {}));
    ASSERT_TRUE(tmux.send_text(pane, hostile.text));
    ASSERT_TRUE(server_.tmux({"send-keys", "-t", pane, "Enter", "C-d"}).ok());
    EXPECT_EQ(file_written_by_pane(out), hostile.text + "\n" + hostile.text + "\n");
  }
}

TEST_F(TmuxHostileText, ShellCommandsEndingInASeparatorRunAsWritten) {
  const auto tmux = backend();
  const fs::path ok = files_.root() / "ok";
  const fs::path found = files_.root() / "found";
  const std::string found_part = shell_single_quote(found.string() + ".part");
  const struct {
    std::string command;
    fs::path out;
    std::string written;
  } cases[] = {
      {"printf ok > " + shell_single_quote(ok.string()) + ";", ok, "ok"},
      // find's own terminator, which reaches find only when tmux keeps the
      // backslash.
      {"find " + shell_single_quote(files_.root().string()) + " -maxdepth 0 -exec sh -c " +
           shell_single_quote("printf found > " + found_part + " && mv " + found_part + " " +
                              shell_single_quote(found.string())) +
           " \\;",
       found, "found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(tmux.run_command("qv:0.0", c.command, {}));
    EXPECT_EQ(file_written_by_pane(c.out), c.written);
  }
}

TEST_F(TmuxHostileText, MarkersKeepTheirValues) {
  const auto tmux = backend();
  const std::string pane = "qv:0.0";
  const std::string pane_id = show(pane, "#{pane_id}");
  for (const HostileText& hostile : files_.texts()) {
    SCOPED_TRACE(hostile.label);
    ASSERT_TRUE(tmux.tag_pane(pane, "qv_hostile", hostile.text));
    EXPECT_EQ(server_.query({"show-options", "-p", "-v", "-t", pane, "@qv_hostile"}), hostile.text);
    // The listing that finds markers has a line per pane.
    if (hostile.text.find('\n') == std::string::npos) {
      EXPECT_EQ(tmux.find_tagged_panes("qv_hostile", hostile.text),
                (std::vector<PaneLocation>{{"qv:0", pane_id}}));
    }
  }
}

TEST_F(TmuxHostileText, SessionNamesAndTheirDirectoriesAreTakenAsTheyAre) {
  const qv_mux_testing::StdinFromNull no_terminal;
  const std::vector<HostileText> all = files_.texts();
  const HostileText& hostile = all.front();
  const fs::path dir = files_.directory_named(hostile, 0);

  // The backend's own session, made in the process's directory.
  {
    const ScopedEnv session("TMUX_TEST_SESSION", "own #{session_name} ##");
    const qv_testkit::ScopedCurrentDir inside(dir);
    ASSERT_TRUE(backend().open_window({}));
  }
  // The pane's shell enters its directory in its own time.
  EXPECT_TRUE(qv_testkit::eventually([&] {
    return show("own #{session_name} ##:0.0", "#{session_name}|#{pane_current_path}") ==
           "own #{session_name} ##|" + dir.string();
  }));

  const fs::path out = files_.root() / "started";
  ASSERT_TRUE(backend().start_session(
      "started #(x) ##", "export QV_HOSTILE=x; " + report_command(out), {.cwd = &dir}));
  EXPECT_EQ(file_written_by_pane(out), "x|" + dir.string());
  EXPECT_EQ(show("started #(x) ##:0.0", "#{session_name}"), "started #(x) ##");
}

TEST_F(TmuxHostileText, ATextHoldingANulByteIsRefusedAndNothingRuns) {
  const auto tmux = backend();
  const std::string nul(kTextWithNul);
  const std::vector<EnvVar> env{{"QV_HOSTILE", nul}};
  // Windows and their pane counts, not their names: tmux renames a window
  // after its program in its own time.
  const std::vector<std::string> list_windows{"list-windows", "-a", "-F",
                                              "#{window_id} #{window_panes}"};
  const std::string windows_before = server_.query(list_windows);
  const auto error_of = [](const auto& result) -> std::optional<MuxError> {
    if (result)
      return std::nullopt;
    return result.error();
  };
  const std::vector<std::optional<MuxError>> errors{
      error_of(tmux.open_window({.title = nul})),
      error_of(tmux.open_window({.env = env})),
      error_of(tmux.split_pane("qv:0", std::nullopt, SplitDirection::Auto, std::nullopt, {}, nul)),
      error_of(tmux.respawn_pane("qv:0.0", "true", {.env = env})),
      error_of(tmux.run_command("qv:0.0", nul, {})),
      error_of(tmux.send_text("qv:0.0", nul)),
      error_of(tmux.tag_pane("qv:0.0", "qv_hostile", nul)),
  };
  for (const auto& error : errors) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MuxError::Kind::ConfigurationError);
    EXPECT_TRUE(error->text().starts_with("tmux cannot take ")) << error->text();
    EXPECT_TRUE(error->text().ends_with(": a command-line argument ends at its first NUL byte"))
        << error->text();
  }
  // An environment value is no more shown in the refusal than in a log.
  EXPECT_EQ(errors[1]->text().find("before"), std::string::npos);
  EXPECT_EQ(server_.query(list_windows), windows_before);
  EXPECT_EQ(server_.tmux({"show-options", "-p", "-v", "-t", "qv:0.0", "@qv_hostile"}).out, "");

  const qv_mux_testing::StdinFromNull no_terminal;
  EXPECT_EQ(backend().start_session(nul, std::nullopt, {}).error().kind(),
            MuxError::Kind::ConfigurationError);
  EXPECT_EQ(server_.query({"list-sessions", "-F", "#{session_name}"}), "qv");
}

}  // namespace
}  // namespace qv_mux_tmux_hostile_tests
