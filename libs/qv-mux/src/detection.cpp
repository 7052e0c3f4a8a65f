/*
 * Works out from environment variables which multiplexers, editors and terminals surround this
 * process. Each environment has a list of clues, and one clue that holds is enough. The is_in_
 * functions and detect_terminal_environments() go through any_holds() with the same lists, so a
 * new clue reaches both. Detections are independent and several can hold at once; the detector
 * tables and the way their entries are inserted decide the order of the result.
 */
#include "qv_mux/detection.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "qv_mux/environment.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::detection {
namespace {

constexpr std::string_view kTarget = "qv_mux::detection";

// How a clue reads its variable.
enum class Test : std::uint8_t {
  Present,
  Equals,          // present and exactly `text`
  Contains,        // present and containing `text`
  DoesNotContain,  // present and not containing `text`
  StartsWith,      // present and beginning with `text`
};

// With only a variable named, the defaults make the clue a plain presence test.
struct Clue {
  std::string_view variable;
  Test test = Test::Present;
  std::string_view text = {};
};

// Each list reads as "this, or else that".
constexpr std::array<Clue, 2> kTmux{{{"TMUX"}, {"TMUX_PANE"}}};
constexpr std::array<Clue, 2> kZellij{{{"ZELLIJ"}, {"ZELLIJ_SESSION_NAME"}}};
constexpr std::array<Clue, 2> kScreen{{{"STY"}, {"WINDOW"}}};
constexpr std::array<Clue, 1> kEmacs{{{"INSIDE_EMACS"}}};
// VIMRUNTIME tells Neovim from Vim: "/usr/share/nvim/runtime" holds here and
// "/usr/share/vim/vim90" in kVim. No value satisfies both, but NVIM can still add Neovim next to
// Vim.
constexpr std::array<Clue, 3> kNeovim{{
    {"VIMRUNTIME", Test::Contains, "/nvim/runtime"},
    {"NVIM"},
    {"NVIM_LISTEN_ADDRESS"},
}};
constexpr std::array<Clue, 1> kVim{{{"VIMRUNTIME", Test::DoesNotContain, "/nvim/"}}};
constexpr std::array<Clue, 3> kKitty{{
    {"KITTY_PID"},
    {"KITTY_WINDOW_ID"},
    {"TERM", Test::StartsWith, "xterm-kitty"},
}};
constexpr std::array<Clue, 3> kITerm2{{
    {"TERM_PROGRAM", Test::Equals, "iTerm.app"},
    {"ITERM_SESSION_ID"},
    {"LC_TERMINAL", Test::Equals, "iTerm2"},
}};
// Has a name of its own because detect_terminal_environments() tests it again to order WezTerm and
// iTerm2; the other WezTerm clues do not tell which one is inner.
constexpr Clue kTermProgramWezTerm{"TERM_PROGRAM", Test::Equals, "WezTerm"};
constexpr std::array<Clue, 4> kWezTerm{{
    kTermProgramWezTerm,
    {"WEZTERM_PANE"},
    {"WEZTERM_EXECUTABLE"},
    {"WEZTERM_SOCKET"},
}};
constexpr std::array<Clue, 1> kTilix{{{"TILIX_ID"}}};
constexpr std::array<Clue, 2> kWindowsTerminal{{{"WT_SESSION"}, {"WT_PROFILE_ID"}}};
constexpr std::array<Clue, 1> kGhostty{{{"GHOSTTY_RESOURCES_DIR"}}};

// `clues` only refers to its list, so the list must outlive the detector; the arrays above have
// static storage.
struct Detector {
  TerminalEnvironment environment;
  std::span<const Clue> clues;
  std::string_view message;
};

// Appended to the list, in this order.
constexpr std::array<Detector, 3> kMultiplexers{{
    {MultiplexerKind::Tmux, kTmux, "Detected tmux environment"},
    {MultiplexerKind::Zellij, kZellij, "Detected zellij environment"},
    {MultiplexerKind::Screen, kScreen, "Detected screen environment"},
}};

// Put in front of the list, in this order.
constexpr std::array<Detector, 9> kEditorsAndTerminals{{
    {TerminalKind::Emacs, kEmacs, "Detected emacs environment"},
    {TerminalKind::Neovim, kNeovim, "Detected neovim environment"},
    {TerminalKind::Vim, kVim, "Detected vim environment"},
    {TerminalKind::Kitty, kKitty, "Detected kitty environment"},
    {TerminalKind::ITerm2, kITerm2, "Detected iTerm2 environment"},
    {TerminalKind::WezTerm, kWezTerm, "Detected WezTerm environment"},
    {TerminalKind::Tilix, kTilix, "Detected Tilix environment"},
    {TerminalKind::WindowsTerminal, kWindowsTerminal, "Detected Windows Terminal environment"},
    {TerminalKind::Ghostty, kGhostty, "Detected Ghostty environment"},
}};

// Both name arrays are indexed by the enumerator's numeric value, so they must follow the order of
// the enums, not that of the detector tables. An enumerator without a name here would index past
// the end.
constexpr std::array<std::string_view, 3> kMultiplexerNames{"Tmux", "Zellij", "Screen"};
constexpr std::array<std::string_view, 9> kTerminalNames{
    "Kitty", "ITerm2", "WezTerm", "Tilix", "WindowsTerminal", "Ghostty", "Neovim", "Vim", "Emacs"};

bool holds(const Clue& clue) {
  const auto value = utils::present_env(clue.variable);
  // An absent variable fails every test, DoesNotContain included; otherwise a missing VIMRUNTIME
  // would count as Vim.
  if (!value)
    return false;
  switch (clue.test) {
    case Test::Present:
      return true;
    case Test::Equals:
      return *value == clue.text;
    case Test::Contains:
      return value->find(clue.text) != std::string_view::npos;
    case Test::DoesNotContain:
      return value->find(clue.text) == std::string_view::npos;
    case Test::StartsWith:
      return value->starts_with(clue.text);
  }
  return false;
}

bool any_holds(std::span<const Clue> clues) {
  return std::ranges::any_of(clues, holds);
}

std::string list_form(const std::vector<TerminalEnvironment>& environments) {
  std::string form = "[";
  for (std::size_t i = 0; i < environments.size(); ++i)
    form += (i > 0 ? ", " : "") + debug_string(environments[i]);
  return form + "]";
}

}  // namespace

std::string debug_string(TerminalEnvironment environment) {
  if (const auto* multiplexer = std::get_if<MultiplexerKind>(&environment))
    return "Multiplexer(" + std::string(kMultiplexerNames[static_cast<std::size_t>(*multiplexer)]) +
           ")";
  // Whatever is not a MultiplexerKind is taken for a TerminalKind; std::get would throw for a
  // further alternative.
  return "Terminal(" +
         std::string(
             kTerminalNames[static_cast<std::size_t>(std::get<TerminalKind>(environment))]) +
         ")";
}

bool is_in_tmux() {
  return any_holds(kTmux);
}
bool is_in_zellij() {
  return any_holds(kZellij);
}
bool is_in_screen() {
  return any_holds(kScreen);
}
bool is_in_neovim() {
  return any_holds(kNeovim);
}
bool is_in_vim() {
  return any_holds(kVim);
}
bool is_in_kitty() {
  return any_holds(kKitty);
}
bool is_in_iterm2() {
  return any_holds(kITerm2);
}
bool is_in_wezterm() {
  return any_holds(kWezTerm);
}
bool is_in_windows_terminal() {
  return any_holds(kWindowsTerminal);
}

std::vector<TerminalEnvironment> detect_terminal_environments() {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "detect_terminal_environments");
  QV_INFO(kTarget, "Starting terminal environment detection");

  std::vector<TerminalEnvironment> environments;
  for (const Detector& detector : kMultiplexers) {
    if (any_holds(detector.clues)) {
      environments.push_back(detector.environment);
      QV_DEBUG(kTarget, detector.message);
    }
  }
  // Inserting at the front reverses this table in the result. With TMUX, NVIM and KITTY_PID set,
  // the list grows from [Tmux] to [Neovim, Tmux] to [Kitty, Neovim, Tmux].
  for (const Detector& detector : kEditorsAndTerminals) {
    if (any_holds(detector.clues)) {
      environments.insert(environments.begin(), detector.environment);
      QV_DEBUG(kTarget, detector.message);
    }
  }

  // Inside WezTerm started from iTerm2 both are detected; TERM_PROGRAM tells
  // which is the inner one, and the consumer meets the later entry first.
  const auto wezterm = std::ranges::find(environments, TerminalEnvironment(TerminalKind::WezTerm));
  const auto iterm2 = std::ranges::find(environments, TerminalEnvironment(TerminalKind::ITerm2));
  // The insertions leave WezTerm ahead of iTerm2, which is right when iTerm2 is the inner one. If
  // TERM_PROGRAM is "WezTerm", the swap turns [WezTerm, ITerm2] into [ITerm2, WezTerm] and leaves
  // other entries in place. Both iterators are taken after the last insertion, since inserting
  // would invalidate them.
  if (wezterm != environments.end() && iterm2 != environments.end() && holds(kTermProgramWezTerm))
    std::iter_swap(wezterm, iterm2);

  QV_INFO(kTarget, "Terminal environment detection completed",
          {"environments", list_form(environments)});
  return environments;
}

}  // namespace qv_mux::detection
