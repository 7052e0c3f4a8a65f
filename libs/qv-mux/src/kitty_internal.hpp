#pragma once
// What the kitty backend's source files share: its log target and id, and
// the "kitty" command before any remote-control arguments.

#include <initializer_list>
#include <string_view>

#include "qv_proc_contain/command.hpp"

namespace qv_mux::kitty::internal {

inline constexpr std::string_view kTarget = "qv_mux::kitty";
inline constexpr std::string_view kBackendId = "kitty";

// "kitty" with `arguments`; no working directory or environment of its own.
[[nodiscard]] inline qv_proc_contain::Command kitty_program(
    std::initializer_list<std::string_view> arguments) {
  qv_proc_contain::Command command("kitty");
  for (const std::string_view argument : arguments)
    command.arg(std::string(argument));
  return command;
}

}  // namespace qv_mux::kitty::internal
