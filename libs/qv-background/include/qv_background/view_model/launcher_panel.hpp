#pragma once
// The side panels of the launcher; several may be open as a stack, and each
// shows a list of rows (panel_rows.hpp).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include "qv_base/error_chain.hpp"

namespace qv_background::view_model {

enum class LauncherPanel : std::uint8_t {
  Workspace,
  Manager,
  TaskOptions,
  Agents,
  Repository,
  Branch,
  Services,
  ChatOptions,
  Profile,
};

// The key that names a panel in the window: "workspace", "manager",
// "task-options", "agents", "repository", "branch", "services",
// "chat-options", "profile".
[[nodiscard]] std::string_view panel_key(LauncherPanel panel);

// The panel a key names, matched exactly; any other text is refused with a
// message that quotes it.
[[nodiscard]] std::expected<LauncherPanel, qv_base::ErrorChain> launcher_panel_from_str(
    std::string_view key);

}  // namespace qv_background::view_model
