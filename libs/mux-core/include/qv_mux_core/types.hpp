#pragma once
// Identifiers and options shared by every multiplexer backend.
//
// Window and pane identifiers are texts whose form each backend chooses (a
// tmux window is "<session>:<index>", a kitty window its number): callers
// keep them, pass them back and compare them, and never look inside.
//
// WindowOptions and CommandOptions are borrowed views: every text, path and
// list they name belongs to the caller and must outlive the call they are
// passed to. Their debug forms never show a command or an environment value,
// since both routinely carry credentials:
//
//   WindowOptions { title: Some("agents"), cwd: None, profile: None,
//                   init_command: Some(<12 bytes elided>), focus: true,
//                   env: Some(<2 vars: TOKEN, PATH (values elided)>) }

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qv_mux_core {

using WindowId = std::string;
using PaneId = std::string;

// A pane and the window that holds it.
struct PaneLocation {
  WindowId window;
  PaneId pane;

  friend bool operator==(const PaneLocation&, const PaneLocation&) = default;
};

// One environment variable for a pane's command: name, then value.
using EnvVar = std::pair<std::string, std::string>;

enum class SplitDirection : std::uint8_t {
  Horizontal,  // the new pane below
  Vertical,    // the new pane beside
  Auto,        // the backend chooses; each backend says which way it splits
};

// "Horizontal", "Vertical", "Auto".
[[nodiscard]] std::string_view split_direction_name(SplitDirection direction) noexcept;

// Options of a new window (and of a new session's first window).
struct WindowOptions {
  // The window's name.
  std::optional<std::string_view> title = std::nullopt;
  // Working directory of the first pane.
  const std::filesystem::path* cwd = nullptr;
  // A terminal profile, for backends that have profiles.
  std::optional<std::string_view> profile = std::nullopt;
  // The shell command the first pane runs instead of a plain shell.
  std::optional<std::string_view> init_command = std::nullopt;
  // Whether the new window becomes the active one.
  bool focus = false;
  // Environment of the first pane's command, in order.
  std::optional<std::span<const EnvVar>> env = std::nullopt;
};

// Options of a new or restarted pane, and of a command run in one.
struct CommandOptions {
  // Working directory of the pane.
  const std::filesystem::path* cwd = nullptr;
  // Environment of the pane's command, in order.
  std::optional<std::span<const EnvVar>> env = std::nullopt;
};

// The debug forms above: "WindowOptions { title: ..., env: ... }" and
// "CommandOptions { cwd: ..., env: ... }".
[[nodiscard]] std::string debug_string(const WindowOptions& options);
[[nodiscard]] std::string debug_string(const CommandOptions& options);

// How logs and debug forms show a shell command and an environment without
// what they carry: "<12 bytes elided>" and "<2 vars: TOKEN, PATH (values
// elided)>" (an empty list gives "<0 vars:  (values elided)>").
[[nodiscard]] std::string elided_command_form(std::string_view command);
[[nodiscard]] std::string elided_env_form(std::span<const EnvVar> env);

}  // namespace qv_mux_core
