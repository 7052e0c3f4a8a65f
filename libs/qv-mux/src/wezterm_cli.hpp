#pragma once
// How the WezTerm backend runs "wezterm": the fixed head of each command
// line, and a run to completion whose output is already decoded.

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_mux/run_to_completion.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::wezterm::internal {

inline constexpr std::string_view kTarget = "qv_mux::wezterm";
inline constexpr std::string_view kBackendId = "wezterm";

// The fixed arguments of every command, before the variable ones.
namespace heads {
using Head = std::span<const std::string_view>;
inline constexpr std::array<std::string_view, 1> kVersion{"--version"};
inline constexpr std::array<std::string_view, 3> kList{"cli", "--prefer-mux", "list"};
inline constexpr std::array<std::string_view, 5> kListJson{"cli", "--prefer-mux", "list",
                                                           "--format", "json"};
inline constexpr std::array<std::string_view, 4> kSetTabTitle{"cli", "--prefer-mux",
                                                              "set-tab-title", "--tab-id"};
inline constexpr std::array<std::string_view, 3> kSpawn{"cli", "--prefer-mux", "spawn"};
inline constexpr std::array<std::string_view, 4> kActivateTab{"cli", "--prefer-mux", "activate-tab",
                                                              "--tab-id"};
inline constexpr std::array<std::string_view, 3> kSplitPane{"cli", "--prefer-mux", "split-pane"};
inline constexpr std::array<std::string_view, 5> kSendTextNoPaste{
    "cli", "--prefer-mux", "send-text", "--no-paste", "--pane-id"};
inline constexpr std::array<std::string_view, 4> kSendText{"cli", "--prefer-mux", "send-text",
                                                           "--pane-id"};
inline constexpr std::array<std::string_view, 4> kActivatePane{"cli", "--prefer-mux",
                                                               "activate-pane", "--pane-id"};
}  // namespace heads

// wezterm_command() with `head` and then `rest` as its arguments.
[[nodiscard]] qv_proc_contain::Command cli_command(heads::Head head,
                                                   const std::vector<std::string>& rest = {});

// A run of "wezterm" waited for without a deadline (see run_to_completion.hpp).
using CliRun = utils::CompletedRun;
[[nodiscard]] inline std::expected<CliRun, qv_base::ErrorChain> run_cli(
    qv_proc_contain::Command command) {
  return utils::run_to_completion(std::move(command));
}

}  // namespace qv_mux::wezterm::internal
