/*
 * Holds one ScopedEnv for each change to the environment: an unset for each listed variable, then
 * a set for each given pair.
 */
#include "qv_mux_testing/clean_terminal_environment.hpp"

#include <string_view>

namespace qv_mux_testing {
namespace {

// A variable missing here would leak from the machine running the tests into what a test detects.
constexpr std::string_view kDetectionVariables[] = {
    "TMUX",
    "TMUX_PANE",
    "ZELLIJ",
    "ZELLIJ_SESSION_NAME",
    "STY",
    "WINDOW",
    "VIMRUNTIME",
    "NVIM",
    "NVIM_LISTEN_ADDRESS",
    "KITTY_PID",
    "KITTY_WINDOW_ID",
    "TERM",
    "TERM_PROGRAM",
    "ITERM_SESSION_ID",
    "LC_TERMINAL",
    "WEZTERM_PANE",
    "WEZTERM_EXECUTABLE",
    "WEZTERM_SOCKET",
    "WT_SESSION",
    "WT_PROFILE_ID",
    "INSIDE_EMACS",
    "TILIX_ID",
    "GHOSTTY_RESOURCES_DIR",
};

}  // namespace

CleanTerminalEnvironment::CleanTerminalEnvironment(const Variables& set) {
  for (const std::string_view name : kDetectionVariables)
    scopes_.push_back(std::make_unique<qv_testkit::ScopedEnv>(std::string(name), nullptr));
  // This loop comes second because an unset after it would wipe the values just given.
  for (const auto& [name, value] : set)
    scopes_.push_back(std::make_unique<qv_testkit::ScopedEnv>(name, value));
}

}  // namespace qv_mux_testing
