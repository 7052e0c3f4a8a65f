#pragma once
// The side panels of the launcher; several may be open as a stack.

#include <cstdint>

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

}  // namespace qv_background::view_model
