/*
 * Checks terminal detection against a table of environments. Each case describes its variables
 * through CleanTerminalEnvironment, runs the detection and compares the list found, order
 * included, as text. Two further tests cover the single probes and the events that one detection
 * logs.
 */
#include "qv_mux/detection.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv_mux_testing/clean_terminal_environment.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_trace/capture.hpp"

namespace {

using qv_mux::detection::MultiplexerKind;
using qv_mux::detection::TerminalEnvironment;
using qv_mux::detection::TerminalKind;

// The variables are set on top of a cleared environment, so a row names just those it is about.
// The order of the detected list is part of the expectation.
struct DetectionCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<TerminalEnvironment> detected;
};

// Neither byte can occur in UTF-8, so a value containing them is invalid whatever surrounds it.
const std::string kNotUtf8 = "\xff\xfe";

// The rows settle the edge cases. An empty TMUX still counts, but one that is not UTF-8 is taken
// as absent, and TMUX_PANE then suffices. The path /opt/nvim/share alone proves no editor; with
// NVIM or NVIM_LISTEN_ADDRESS it means Neovim. "xterm-kitty-direct" is kitty, "xterm-kitt" is not.
// WezTerm comes before iTerm2 unless TERM_PROGRAM is "WezTerm", which puts iTerm2 first.
std::vector<DetectionCase> cases() {
  using M = MultiplexerKind;
  using T = TerminalKind;
  // The last row pins the full order, terminals before multiplexers. Its 14 variables give 12
  // entries, since TMUX with TMUX_PANE, and KITTY_PID with TERM, each report one environment once.
  return {
      {"nothing", {}, {}},
      {"empty TMUX counts", {{"TMUX", ""}}, {M::Tmux}},
      {"TMUX not UTF-8 is absent", {{"TMUX", kNotUtf8}}, {}},
      {"TMUX not UTF-8 but TMUX_PANE set", {{"TMUX", kNotUtf8}, {"TMUX_PANE", "%1"}}, {M::Tmux}},
      {"tmux inside kitty",
       {{"TMUX", "/tmp/s,1,0"}, {"KITTY_WINDOW_ID", "1"}},
       {T::Kitty, M::Tmux}},
      {"tmux and screen", {{"TMUX", "x"}, {"STY", "1.pts"}}, {M::Tmux, M::Screen}},
      {"zellij by session name", {{"ZELLIJ_SESSION_NAME", "s"}}, {M::Zellij}},
      {"screen by window", {{"WINDOW", "0"}}, {M::Screen}},
      {"neovim runtime", {{"VIMRUNTIME", "/usr/share/nvim/runtime"}}, {T::Neovim}},
      {"vim runtime", {{"VIMRUNTIME", "/usr/share/vim/vim91"}}, {T::Vim}},
      {"nvim dir without runtime", {{"VIMRUNTIME", "/opt/nvim/share"}}, {}},
      {"nvim dir with NVIM",
       {{"VIMRUNTIME", "/opt/nvim/share"}, {"NVIM", "/tmp/nvim.sock"}},
       {T::Neovim}},
      {"nvim dir with listen address",
       {{"VIMRUNTIME", "/opt/nvim/share"}, {"NVIM_LISTEN_ADDRESS", "/tmp/n"}},
       {T::Neovim}},
      {"VIMRUNTIME not UTF-8", {{"VIMRUNTIME", "/usr/share/vim" + kNotUtf8}}, {}},
      {"kitty TERM variant", {{"TERM", "xterm-kitty-direct"}}, {T::Kitty}},
      {"TERM one byte short of kitty", {{"TERM", "xterm-kitt"}}, {}},
      {"kitty pid", {{"KITTY_PID", "42"}}, {T::Kitty}},
      {"lower-case iterm.app", {{"TERM_PROGRAM", "iterm.app"}}, {}},
      {"iTerm.app", {{"TERM_PROGRAM", "iTerm.app"}}, {T::ITerm2}},
      {"LC_TERMINAL iTerm2", {{"LC_TERMINAL", "iTerm2"}}, {T::ITerm2}},
      {"wezterm by socket", {{"WEZTERM_SOCKET", "/tmp/w"}}, {T::WezTerm}},
      {"iTerm2 and WezTerm, TERM_PROGRAM WezTerm swaps",
       {{"ITERM_SESSION_ID", "w0t0p0"}, {"WEZTERM_PANE", "3"}, {"TERM_PROGRAM", "WezTerm"}},
       {T::ITerm2, T::WezTerm}},
      {"iTerm2 and WezTerm without TERM_PROGRAM",
       {{"ITERM_SESSION_ID", "w0t0p0"}, {"WEZTERM_PANE", "3"}},
       {T::WezTerm, T::ITerm2}},
      {"iTerm2 and WezTerm, TERM_PROGRAM iTerm",
       {{"TERM_PROGRAM", "iTerm.app"}, {"WEZTERM_PANE", "3"}},
       {T::WezTerm, T::ITerm2}},
      {"tilix alone", {{"TILIX_ID", "x"}}, {T::Tilix}},
      {"ghostty alone", {{"GHOSTTY_RESOURCES_DIR", "/g"}}, {T::Ghostty}},
      {"windows terminal profile", {{"WT_PROFILE_ID", "{x}"}}, {T::WindowsTerminal}},
      {"emacs", {{"INSIDE_EMACS", "29.1,vterm"}}, {T::Emacs}},
      {"everything once",
       {{"TMUX", "x"},
        {"TMUX_PANE", "%1"},
        {"ZELLIJ", "0"},
        {"STY", "s"},
        {"INSIDE_EMACS", "t"},
        {"NVIM", "/n"},
        {"VIMRUNTIME", "/usr/share/vim/vim91"},
        {"KITTY_PID", "1"},
        {"TERM", "xterm-kitty"},
        {"ITERM_SESSION_ID", "i"},
        {"WEZTERM_PANE", "1"},
        {"TILIX_ID", "t"},
        {"WT_SESSION", "w"},
        {"GHOSTTY_RESOURCES_DIR", "/g"}},
       {T::Ghostty, T::WindowsTerminal, T::Tilix, T::WezTerm, T::ITerm2, T::Kitty, T::Vim,
        T::Neovim, T::Emacs, M::Tmux, M::Zellij, M::Screen}},
  };
}

// Comparing strings makes a failure show readable names and still catches a wrong order. An empty
// list gives an empty string.
std::string list_form(const std::vector<TerminalEnvironment>& environments) {
  std::string form;
  for (const auto& environment : environments)
    form += qv_mux::detection::debug_string(environment) + " ";
  return form;
}

class Detection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, FindsTheEnvironmentsInOrder) {
  const DetectionCase& c = GetParam();
  // This must be a named object: a temporary would end, and its settings with it, before the
  // detection runs.
  const qv_mux_testing::CleanTerminalEnvironment environment(c.environment);
  EXPECT_EQ(list_form(qv_mux::detection::detect_terminal_environments()), list_form(c.detected));
}

INSTANTIATE_TEST_SUITE_P(Cases, Detection, ::testing::ValuesIn(cases()),
                         qv_testkit::NameFromLabel{});

TEST(DetectionProbes, AnswerForTheirOwnVariablesOnly) {
  using namespace qv_mux::detection;
  // Of the detection variables only these two are set, so each positive answer has a single
  // source. The path needs no version directory such as vim91 to count as Vim.
  const qv_mux_testing::CleanTerminalEnvironment environment(
      {{"WT_SESSION", "x"}, {"VIMRUNTIME", "/usr/share/vim"}});
  EXPECT_TRUE(is_in_windows_terminal());
  EXPECT_TRUE(is_in_vim());
  EXPECT_FALSE(is_in_neovim());
  EXPECT_FALSE(is_in_tmux() || is_in_zellij() || is_in_screen() || is_in_kitty() ||
               is_in_iterm2() || is_in_wezterm());
}

TEST(DetectionLog, ReportsTheListFound) {
  // Two environments give two "Detected" events between the opening and closing ones, hence the
  // four expected below.
  const qv_mux_testing::CleanTerminalEnvironment environment({{"TMUX", "x"}, {"KITTY_PID", "1"}});
  qv_trace::CaptureSubscriber capture;
  // Declared after capture, so it is destroyed first and does not outlast the object it refers to.
  const qv_trace::ScopedSubscriber subscribed(capture);
  (void)qv_mux::detection::detect_terminal_environments();
  const auto events = capture.events();
  // An assertion rather than an expectation, because the indexing below would run past the end of
  // a shorter list.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "Starting terminal environment detection");
  // The events follow the order of the checks, tmux before kitty, whereas the final list has kitty
  // first. Both orders are pinned here.
  EXPECT_EQ(events[1].message, "Detected tmux environment");
  EXPECT_EQ(events[2].message, "Detected kitty environment");
  EXPECT_EQ(events[3].message, "Terminal environment detection completed");
  EXPECT_EQ(events[3].field("environments"), "[Terminal(Kitty), Multiplexer(Tmux)]");
  EXPECT_EQ(events[3].span_names(), std::vector<std::string>{"detect_terminal_environments"});
}

}  // namespace
